/*
 * Wraps Qt's desktop services for the station: it finds the documents folder, opens files in their
 * viewer through a replaceable opener, and flashes windows.
 */
#include "platform/gui/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include <atomic>

namespace quorvel::platform {

namespace {
std::atomic<DocumentOpener*> g_opener { nullptr };
} // namespace

QString DocumentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    return QDir::cleanPath(folder);
}

bool DesktopDocumentOpener::open(const QString& file)
{
    if (!QFileInfo::exists(file))
        return false;
    // The path is made absolute because a file URL has no working directory to resolve it against.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
}

DocumentOpener& documentOpener()
{
    static DesktopDocumentOpener desktop;
    DocumentOpener* opener = g_opener.load();
    return opener ? *opener : desktop;
}

void setDocumentOpener(DocumentOpener* opener)
{
    // The pointer is not owned: the caller keeps the opener alive while it is installed, and
    // nullptr brings the built-in one back.
    g_opener.store(opener);
}

void AlertWindow(QWidget* window)
{
    if (window)
        QApplication::alert(window->window(), 0);
}

} // namespace quorvel::platform
