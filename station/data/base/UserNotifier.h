#pragma once

#include <QString>

namespace quorvel {

// How the data layer tells the user something without knowing about windows. The
// GUI installs a notifier that shows message boxes (posting to the GUI thread when
// called from another one); until then every notice goes to the log.
class UserNotifier {
public:
    enum class Severity { Information, Warning, Error };

    virtual ~UserNotifier() = default;
    // `text` is ready to show: its "#" line breaks are already expanded.
    virtual void notify(Severity severity, const QString& caption, const QString& text) = 0;
};

class LogNotifier final : public UserNotifier {
public:
    void notify(Severity severity, const QString& caption, const QString& text) override;
};

// A notice kept until it can be shown: the data module shows its notices once it holds no
// lock, since a message box may wait for the user.
struct UserNotice {
    UserNotifier::Severity severity;
    QString text; // with "#" line breaks
};

// The process-wide notifier; never null. Setting nullptr restores the log notifier.
UserNotifier& userNotifier();
void setUserNotifier(UserNotifier* notifier);

} // namespace quorvel
