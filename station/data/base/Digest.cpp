#include "data/base/Digest.h"

#include <QCryptographicHash>

namespace quorvel {

QByteArray Sha256Digest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QString Sha256Hex(const QString& text)
{
    return QString::fromLatin1(Sha256Digest(text).toHex());
}

} // namespace quorvel
