#pragma once

#include "data/store/Database.h"

#include <QByteArray>
#include <QString>

namespace quorvel::db {

// How a copy of a database that a station goes on writing is made (CopyWhileInUse).
struct LiveCopyOptions {
    // The longest the last pass may keep writers out. A station's write waits its busy
    // time-out (5 s) before it gives up, so this stays well below it.
    int holdLimitMs = 2000;
    // Passes under the hold before the copy gives up, and the pause between two of them,
    // in which waiting writers go first.
    int holdTries = 6;
    int pauseMs = 500;
};

// What a copy took.
struct LiveCopyReport {
    qint64 bytes = 0; // the copy's size
    int holdPasses = 0; // passes made under the hold, the last one complete
    qint64 longestHoldMs = 0; // the longest time writers were kept out
    qint64 bytesRewritten = 0; // written again because they changed while the copy was made
};

// Copies the encrypted database file that `connection` (opened with the key) reads into the
// empty file open for writing as `target`, while other programs may go on writing the
// database. The bytes are copied first without any lock; then, holding the database as a
// reader (writers wait, nobody writes the file), the file is read once more and every part
// that changed meanwhile is written again, so the copy is the file as it stood at one moment
// between two transactions. A last pass that would hold the database longer than
// `holdLimitMs` lets it go and is made again after a pause. A database in WAL mode is
// returned to the rollback journal first (LeaveWalMode). The target is flushed to the disk.
// Throws DatabaseError; the target then holds no usable copy.
[[nodiscard]] LiveCopyReport CopyWhileInUse(Connection& connection, int target, const LiveCopyOptions& options = {});

// What a copy holds, once it has passed VerifyCopy.
struct CopyContents {
    qint64 results = -1; // rows of RESULTS; -1 where the table is missing
    qint64 proResults = -1; // PRO_RESULTS
    qint64 readings = -1; // IND_QUIMICOS_RESULTS
};

// Checks a copy of the database: encrypted, opens with `key`, and PRAGMA integrity_check
// finds nothing wrong. Throws DatabaseError naming what is wrong; returns what it holds.
CopyContents VerifyCopy(const QString& fileName, const QByteArray& key);

} // namespace quorvel::db
