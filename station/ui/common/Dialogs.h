#pragma once

#include <QString>

class QWidget;

namespace quorvel::ui {

enum class MsgIcon { None, Information, Warning, Error, Question };

// Buttons of a message box, combined with "|" as ints.
enum MsgButton : int { MsgOk = 0x1, MsgCancel = 0x2, MsgYes = 0x4, MsgNo = 0x8 };

struct SaveFileRequest {
    QString title;
    QString filter; // "PNG Image (*.png)"
    QString defaultSuffix; // "png"
    QString fileName;
    QString folder;
};

// Every box and file dialog of the station goes through here, so tests can answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a modal box and returns the button pressed (a MsgButton); closing the box
    // without a button gives MsgCancel, or MsgNo, or MsgOk, whichever it offers first.
    virtual int message(QWidget* parent, MsgIcon icon, const QString& caption, const QString& text, int buttons) = 0;
    // The chosen file; empty when the dialog was cancelled.
    virtual QString saveFileName(QWidget* parent, const SaveFileRequest& request) = 0;
    // The error display of the application for an exception's text.
    virtual void showException(QWidget* parent, const QString& text) = 0;
    // The chosen folder; empty when the dialog was cancelled. By default the platform's.
    virtual QString chooseFolder(QWidget* parent, const QString& title);
};

class QtDialogs final : public Dialogs {
public:
    int message(QWidget* parent, MsgIcon icon, const QString& caption, const QString& text, int buttons) override;
    QString saveFileName(QWidget* parent, const SaveFileRequest& request) override;
    void showException(QWidget* parent, const QString& text) override;
};

// Whether the calling thread holds the data-module lock or the reader lock. No box, dialog
// or nested event loop may run then: the other thread would wait for the user too.
[[nodiscard]] bool StationLockHeldHere();

// The station's dialogs; tests may install their own (nullptr restores Qt's).
Dialogs& dialogs();
void setDialogs(Dialogs* dialogs);

// The platform's captions of the OK and Cancel buttons, without their accelerator marks.
QString OkButtonCaption();
QString CancelButtonCaption();

// A text as a widget is to show it: the carriage returns that ExpandLineBreaks makes of a
// message's "#" (and a CR LF) become line feeds, the only line break Qt's widgets know.
[[nodiscard]] QString DisplayedText(QString text);

// Shorthands for a box titled with the program's default caption; "#" in `text` is a
// line break.
int ShowMessage(QWidget* parent, MsgIcon icon, const QString& text, int buttons = MsgOk);

} // namespace quorvel::ui
