#include "ui/common/Dialogs.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "devices/ReaderLock.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace quorvel::ui {

namespace {

std::atomic<Dialogs*> g_dialogs { nullptr };

QMessageBox::Icon qtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString buttonText(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    QString text = box.button(which) ? box.button(which)->text() : QString();
    text.remove(QLatin1Char('&'));
    return text;
}

} // namespace

QString DisplayedText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool StationLockHeldHere()
{
    const TDataModule1* module = DataModule1;
    return (module && module->LockHeldByThisThread()) || ReaderLockMutex().depthHeldByThisThread() > 0;
}

QString Dialogs::chooseFolder(QWidget* parent, const QString& title)
{
    return QFileDialog::getExistingDirectory(parent, title);
}

int QtDialogs::message(QWidget* parent, MsgIcon icon, const QString& caption, const QString& text, int buttons)
{
    QMessageBox box(qtIcon(icon), caption, DisplayedText(text), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    struct Pair {
        int ours;
        QMessageBox::StandardButton qt;
    };
    const Pair pairs[] = { { MsgOk, QMessageBox::Ok }, { MsgYes, QMessageBox::Yes }, { MsgNo, QMessageBox::No },
        { MsgCancel, QMessageBox::Cancel } };
    for (const Pair& p : pairs) {
        if (buttons & p.ours)
            box.addButton(p.qt);
    }
    if (buttons == 0)
        box.addButton(QMessageBox::Ok);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    for (const Pair& p : pairs) {
        if (clicked && box.standardButton(const_cast<QAbstractButton*>(clicked)) == p.qt)
            return p.ours;
    }
    for (const int fallback : { MsgCancel, MsgNo, MsgOk }) {
        if (buttons & fallback)
            return fallback;
    }
    return MsgOk;
}

QString QtDialogs::saveFileName(QWidget* parent, const SaveFileRequest& request)
{
    QFileDialog dialog(parent, request.title, request.folder, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.fileName);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtDialogs::showException(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, Msg("defaultcaption"), DisplayedText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Dialogs& dialogs()
{
    static QtDialogs qtDialogs;
    Dialogs* d = g_dialogs.load();
    return d ? *d : qtDialogs;
}

void setDialogs(Dialogs* d)
{
    g_dialogs.store(d);
}

QString OkButtonCaption()
{
    return buttonText(QDialogButtonBox::Ok);
}

QString CancelButtonCaption()
{
    return buttonText(QDialogButtonBox::Cancel);
}

int ShowMessage(QWidget* parent, MsgIcon icon, const QString& text, int buttons)
{
    return dialogs().message(parent, icon, Msg("defaultcaption"), ExpandLineBreaks(text), buttons);
}

} // namespace quorvel::ui
