#pragma once

#include <QString>

class QWidget;

namespace quorvel::platform {

// The user's documents folder; empty when it cannot be found or does not exist.
[[nodiscard]] QString DocumentsFolder();

// Opens a file with the desktop's viewer for its type; false when nothing could open it.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual bool open(const QString& file) = 0;
};

class DesktopDocumentOpener final : public DocumentOpener {
public:
    bool open(const QString& file) override;
};

DocumentOpener& documentOpener();
void setDocumentOpener(DocumentOpener* opener);

// Draws the user's attention to a window that is not active (the taskbar entry flashes).
void AlertWindow(QWidget* window);

} // namespace quorvel::platform
