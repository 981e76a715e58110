#pragma once

#include "data/base/UserNotifier.h"

namespace quorvel::ui {

// Shows the data layer's notices in message boxes. A notice from another thread, or from
// a caller holding the data-module or reader lock, is handed to the GUI thread's queue and
// shown there; the caller does not wait for it.
class MessageBoxNotifier final : public UserNotifier {
public:
    void notify(Severity severity, const QString& caption, const QString& text) override;
};

} // namespace quorvel::ui
