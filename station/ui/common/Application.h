#pragma once

#include <QApplication>

#include <functional>

namespace quorvel::ui {

// The handler of every exception that reaches the event loop; by default the text goes
// to the log and to the error display.
std::function<void(const QString&)>& ApplicationExceptionHandler();
// The handler in force before the main window installs its own.
void DefaultApplicationException(const QString& text);

// The station's application object: an exception thrown by a handler is shown and the
// program goes on, instead of ending it.
class TQuorvelApplication final : public QApplication {
public:
    TQuorvelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quorvel::ui
