#include "chemical/ImageVerif.h"

#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "ui/common/ScreenFit.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace quorvel::chemical {

namespace {

QPointer<TfmImageVerif>& current()
{
    static QPointer<TfmImageVerif> window;
    return window;
}

} // namespace

QSize ImageVerifClientSize(QSize picture, bool zoomed)
{
    return zoomed ? picture : QSize(picture.width() / 2, picture.height() / 2);
}

QPixmap StoredReadingPicture(TDataModule1& dataModule, qint64 slot)
{
    QByteArray bytes;
    {
        auto lock = dataModule.Lock();
        const std::optional<QVariant> value = dataModule.db1().queryValue(
            QStringLiteral("SELECT ImageSave FROM IND_QUIMICOS_RESULTS WHERE Slot = ?1"), slot);
        if (!value || value->isNull())
            return {};
        bytes = value->toByteArray();
    }
    QPixmap picture;
    if (bytes.isEmpty() || !picture.loadFromData(bytes, "JPG"))
        return {};
    return picture;
}

TfmImageVerif::TfmImageVerif(qint64 slot, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_slot(slot)
{
    setObjectName(QStringLiteral("fmImageVerif"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(510, 288);
    imgVerifQuimico = new QLabel(this);
    imgVerifQuimico->setObjectName(QStringLiteral("imgVerifQuimico"));
    imgVerifQuimico->setAlignment(Qt::AlignCenter);
    imgVerifQuimico->setScaledContents(false);
    imgVerifQuimico->installEventFilter(this);
    // FormCreate
    setWindowTitle(Msg("rsimage"));
    Zoomed = false;
}

void TfmImageVerif::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            FormActivate();
        else if (isVisible())
            FormDeactivate();
    }
}

bool TfmImageVerif::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgVerifQuimico && event->type() == QEvent::MouseButtonRelease) {
        imgVerifQuimicoClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfmImageVerif::FormActivate()
{
    Zoomed = false;
    if (!imgVerifQuimico)
        return;
    QPixmap picture;
    try {
        if (DataModule1)
            picture = StoredReadingPicture(*DataModule1, m_slot);
    } catch (const std::exception&) {
        picture = QPixmap();
    }
    if (picture.isNull()) {
        // Nothing to show: the window goes, silently.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    m_picture = picture;
    imgVerifQuimicoPictureChanged();
}

void TfmImageVerif::imgVerifQuimicoPictureChanged()
{
    fit(false);
}

void TfmImageVerif::fit(bool zoomed)
{
    Zoomed = zoomed;
    // A picture larger than the screen shows as large as the screen has room for, in
    // proportion.
    const QSize wanted = ImageVerifClientSize(m_picture.size(), zoomed);
    const QSize room = ui::SizeWithinScreen(*this, wanted);
    const QSize client = room == wanted ? wanted : wanted.scaled(room, Qt::KeepAspectRatio);
    setFixedSize(client);
    if (imgVerifQuimico) {
        imgVerifQuimico->setGeometry(0, 0, client.width(), client.height());
        imgVerifQuimico->setPixmap(m_picture.scaled(client, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    ui::KeepOnScreen(*this);
}

void TfmImageVerif::imgVerifQuimicoClick()
{
    if (m_picture.isNull())
        return;
    fit(!Zoomed);
}

void TfmImageVerif::FormDeactivate()
{
    if (imgVerifQuimico) {
        imgVerifQuimico->removeEventFilter(this);
        delete imgVerifQuimico;
        imgVerifQuimico = nullptr;
    }
    close();
}

TfmImageVerif* OpenImageVerifForm(qint64 slot, QWidget* parent)
{
    QPointer<TfmImageVerif>& window = current();
    delete window.data();
    window = new TfmImageVerif(slot, parent);
    window->show();
    window->activateWindow();
    return window.data();
}

TfmImageVerif* fmImageVerif()
{
    return current().data();
}

} // namespace quorvel::chemical
