#pragma once

#include "ui/registers/MachineWindows.h"

namespace quorvel::ui {

// Sterilizers; the window keeps the position it was designed with.
class TFormSearchGroupSte final : public TFormSearchGroupBase {
    Q_OBJECT
public:
    explicit TFormSearchGroupSte(QWidget* parent = nullptr)
        : TFormSearchGroupBase(MachineKind::Sterilizer, parent)
    {
    }
};

} // namespace quorvel::ui
