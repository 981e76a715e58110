/*
 * Builds the about window and the texts it shows for the selected reader, and owns the tray icon
 * used for notices. Texts that depend on the reader are computed by a free function and put in the
 * labels each time the window is shown, while the picture, title and icons are set once at
 * construction. A notice asked for on another thread is posted to the application's thread and
 * shown there.
 */
#include "ui/mainwindow/about.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "data/store/SiteSettings.h"
#include "platform/gui/TrayIcon.h"
#include "ui/common/Pictures.h"
#include "ui/common/SelectedReader.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace quorvel::ui {

// A part that does not apply stays an empty string, and FormShow still writes it to its label,
// which clears what an earlier reader left there.
AboutLines AboutLinesFor(const QString& model, const std::array<std::uint8_t, 4>& firmware, int loteNumber, int serial)
{
    AboutLines lines;
    if (!model.isEmpty())
        lines.product = Msg("rsproductcode") + QStringLiteral(": ") + model;
    lines.version = Msg("txtversion") + QStringLiteral(": ") + QString::fromLatin1(kReleaseText);
    lines.info = QStringLiteral("R") + QString::number(kInternalVersion);
    if (firmware[0] != 0)
        lines.info
            += QStringLiteral(" / F%1.%2.%3.%4").arg(firmware[0]).arg(firmware[1]).arg(firmware[2]).arg(firmware[3]);
    // Numbers are padded with zeros but not cut: lot 12 and serial 7 end the line in "0012 007",
    // and lot 12345 keeps its five digits. The four texts go to a single arg call, so a percent
    // sign in one of them is not taken as a place marker.
    if (serial != 0)
        lines.serial = QStringLiteral("%1 / %2: %3 %4")
                           .arg(Msg("rsloteshort"), Msg("rsserialshort"), QString::asprintf("%.4d", loteNumber),
                               QString::asprintf("%.3d", serial));
    return lines;
}

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , Image1(new QLabel(this))
    , lblTitle(new QLabel(this))
    , lblProduct(new QLabel(this))
    , lblVersion(new QLabel(this))
    , lblInfo(new QLabel(this))
    , lblSerial(new QLabel(this))
    , btnClose(new QPushButton(this))
{
    setObjectName(QStringLiteral("frmAbout"));
    for (QLabel* label : { lblTitle, lblProduct, lblVersion, lblInfo, lblSerial })
        label->setAlignment(Qt::AlignCenter);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    // Relative to the default font, so a 10 point font gives a 13 point title.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblTitle->setFont(bold);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Image1, 0, Qt::AlignHCenter);
    layout->addWidget(lblTitle);
    layout->addWidget(lblProduct);
    layout->addWidget(lblVersion);
    layout->addWidget(lblInfo);
    layout->addWidget(lblSerial);
    layout->addLayout(buttons);
    // The dialog follows its layout's size hint, so it adapts when FormShow changes the lines, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    // FormCreate
    TrayIcon = std::make_unique<platform::TrayIcon>(ResourceIcon(QStringLiteral("icono")), false);
    Image1->setPixmap(ResourcePicture(QStringLiteral("about")));
    setWindowTitle(Msg("rsabout") + QLatin1Char(' ') + Msg("shorttitle"));
    lblTitle->setText(Msg("apptitle"));
    setWindowIcon(ResourceIcon(QStringLiteral("icono")));
}

// Defined here because the header merely declares platform::TrayIcon, and unique_ptr needs the
// complete type to delete it.
TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::showEvent(QShowEvent* event)
{
    // Fills the labels before the base class handles the event, so the window does not appear with
    // old texts.
    FormShow();
    QDialog::showEvent(event);
}

void TfrmAbout::FormShow()
{
    btnClose->setText(Msg("rscloseshortcut"));
    const AboutLines lines = AboutLinesFor(
        ActiveIncubatorModel, ActiveIncubatorFirmware, ActiveIncubatorLoteNumber, ActiveIncubatorSerial);
    lblProduct->setText(lines.product);
    lblVersion->setText(lines.version);
    lblInfo->setText(lines.info);
    lblSerial->setText(lines.serial);
}

void TfrmAbout::ShowTrayBalloon(const QString& text, int timeoutMs) noexcept
{
    try {
        QCoreApplication* app = QCoreApplication::instance();
        // Widgets may be used on the GUI thread alone, so a call from elsewhere is queued to the
        // application's thread and returns at once. The text is captured by value because the
        // caller's string may be gone by then.
        if (app && QThread::currentThread() != app->thread()) {
            QPointer<TfrmAbout> self(this);
            QMetaObject::invokeMethod(
                app,
                [self, text, timeoutMs] {
                    // The window may have been destroyed between posting and running; the QPointer
                    // is then null and the notice is dropped.
                    if (self)
                        self->ShowTrayBalloon(text, timeoutMs);
                },
                Qt::QueuedConnection);
            return;
        }
        if (TrayIcon)
            TrayIcon->showBalloon(QString(), text, timeoutMs == 0 ? 5000 : timeoutMs);
    } catch (const std::exception& e) {
        // The function is noexcept, so an exception leaving it would end the program; a lost
        // notice is logged instead.
        Log(2, QStringLiteral("* Warning: tray balloon: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Log(2, QStringLiteral("* Warning: tray balloon failed"));
    }
}

} // namespace quorvel::ui
