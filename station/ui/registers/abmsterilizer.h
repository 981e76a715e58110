#pragma once

#include "ui/registers/MachineWindows.h"

namespace quorvel::ui {

// The edit window of a sterilizer.
class TfrmABMsterilizer final : public TfrmABMBase {
    Q_OBJECT
public:
    explicit TfrmABMsterilizer(QWidget* parent = nullptr);
};

} // namespace quorvel::ui
