#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// SHA-256 of the text's UTF-8 bytes: the stored passwords and the database key.
QByteArray Sha256Digest(const QString& text);
QString Sha256Hex(const QString& text); // 64 lower-case hex digits

} // namespace quorvel
