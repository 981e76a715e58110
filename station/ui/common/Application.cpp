#include "ui/common/Application.h"

#include "data/base/Log.h"
#include "ui/common/Dialogs.h"

namespace quorvel::ui {

void DefaultApplicationException(const QString& text)
{
    Log(2, QStringLiteral("* Exception: ") + text);
    dialogs().showException(nullptr, text);
}

std::function<void(const QString&)>& ApplicationExceptionHandler()
{
    static std::function<void(const QString&)> handler = DefaultApplicationException;
    return handler;
}

TQuorvelApplication::TQuorvelApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TQuorvelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ApplicationExceptionHandler()(QString::fromUtf8(e.what()));
    } catch (...) {
        ApplicationExceptionHandler()(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace quorvel::ui
