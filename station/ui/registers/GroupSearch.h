#pragma once

#include "ui/registers/MachineWindows.h"

namespace quorvel::ui {

// Washers; the window is centred on its owner.
class TFormSearchGroup final : public TFormSearchGroupBase {
    Q_OBJECT
public:
    explicit TFormSearchGroup(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace quorvel::ui
