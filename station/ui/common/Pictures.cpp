#include "ui/common/Pictures.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace quorvel::ui {

namespace {

// The product mark: a ring with a tick, in the station's steel blue and green.
void drawMark(QPainter& p, const QRectF& box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    QPen ring(QColor(70, 130, 180), w * 0.11);
    p.setPen(ring);
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    QPainterPath tick;
    tick.moveTo(box.left() + w * 0.30, box.top() + w * 0.52);
    tick.lineTo(box.left() + w * 0.45, box.top() + w * 0.67);
    tick.lineTo(box.left() + w * 0.72, box.top() + w * 0.36);
    p.setPen(QPen(QColor(43, 168, 90), w * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

QPixmap drawBanner(const QSize& size, bool withSubtitle)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(245, 250, 255));
    sky.setColorAt(0.55, QColor(214, 239, 252));
    sky.setColorAt(1.0, QColor(70, 130, 180));
    p.fillRect(pixmap.rect(), sky);
    QRadialGradient glow(size.width() * 0.78, size.height() * 0.25, size.width() * 0.5);
    glow.setColorAt(0.0, QColor(255, 255, 255, 160));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(pixmap.rect(), glow);

    const qreal mark = size.height() * 0.34;
    drawMark(p, QRectF(size.width() * 0.08, size.height() * 0.22, mark, mark));

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(static_cast<int>(size.height() * 0.13));
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(30, 60, 100));
    const QRectF text(size.width() * 0.08 + mark * 1.15, size.height() * 0.22, size.width(), mark);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QUORVEL\u00AE"));
    if (withSubtitle) {
        QFont sub = title;
        sub.setBold(false);
        sub.setPixelSize(static_cast<int>(size.height() * 0.05));
        p.setFont(sub);
        p.setPen(QColor(255, 255, 255));
        p.drawText(QRectF(0, size.height() * 0.72, size.width(), size.height() * 0.1), Qt::AlignCenter,
            QStringLiteral("Sterilization process monitoring"));
    }
    return pixmap;
}

QPixmap drawIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawMark(p, QRectF(0, 0, 64, 64));
    return pixmap;
}

} // namespace

QPixmap ResourcePicture(const QString& name)
{
    static QHash<QString, QPixmap> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return it.value();
    QPixmap picture;
    if (name == QLatin1String("splash"))
        picture = drawBanner(QSize(600, 400), true);
    else if (name == QLatin1String("about"))
        picture = drawBanner(QSize(420, 220), false);
    else if (name == QLatin1String("icono"))
        picture = drawIcon();
    cache.insert(name, picture);
    return picture;
}

QIcon ResourceIcon(const QString& name)
{
    return QIcon(ResourcePicture(name));
}

} // namespace quorvel::ui
