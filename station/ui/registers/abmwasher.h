#pragma once

#include "ui/registers/MachineWindows.h"

namespace quorvel::ui {

// The edit window of a washer.
class TfrmABMwasher final : public TfrmABMBase {
    Q_OBJECT
public:
    explicit TfrmABMwasher(QWidget* parent = nullptr);
};

} // namespace quorvel::ui
