#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quorvel {

// The most seconds an archive moves a test's start to free the table's key (Archive.h).
inline constexpr int kMaxStartShiftSeconds = 60;

// One finished test as the archives, the list of tests that wait to be stored and the export
// journal name it: "BI|<reader>|<serial>|<slot>|<start in whole seconds>|<ticket>" (PRO for
// a protein test). `reader` is the model and the four-digit lote.
struct TestKey {
    bool pro = false;
    QString reader; // model and four-digit lote
    qint64 serial = 0;
    qint64 slot = 0;
    double start = 0;
    qint64 ticket = 0;
};

[[nodiscard]] QString PendingKey(
    bool pro, const QString& readerName, qint64 serial, qint64 slot, double start, qint64 ticket);
// What the keys of every test of one position begin with.
[[nodiscard]] QString PendingPrefix(bool pro, const QString& readerName, qint64 serial, qint64 slot);
// A key read back; nothing for any other text.
[[nodiscard]] std::optional<TestKey> ParseTestKey(const QString& test);

// The reader as the operator and the export folders name it: lote and three-digit serial.
[[nodiscard]] QString ReaderFolder(const QString& lote, qint64 serial);
// Which test, for the operator: reader, position, ticket.
[[nodiscard]] QString TestText(bool pro, const QString& readerName, qint64 serial, qint64 slot, qint64 ticket);

} // namespace quorvel
