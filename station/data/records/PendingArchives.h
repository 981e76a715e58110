#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <vector>

namespace quorvel {

class DataStore;
class TMemDataset;

// A finished test whose archive failed, as the operator is told of it.
struct PendingArchive {
    QString test; // which test, for the operator: reader, position, ticket
    QString cause;
};

// The message box of a failed archive, shown by the GUI thread when it gets to it: the
// caller may hold the data-module lock or run on the discovery thread. `cause`, when
// given, says in plain words what kept the result from its folder.
void PostArchiveError(const QString& cause = {});

// The finished tests that wait to be stored. A finished test whose archive failed stays
// here until an archive of it succeeds or the operator gives it up; its failure is logged
// once (again only when the cause changes), however often the archive is tried. Tests are
// named by their keys (TestKey.h). Every operation takes the data-module lock itself.
class PendingArchiveList {
public:
    // `changed` runs on the GUI thread (through a queued call) when the list changed; it
    // is set and cleared under the data-module lock.
    PendingArchiveList(DataStore& store, const std::function<void()>& changed);
    PendingArchiveList(const PendingArchiveList&) = delete;
    PendingArchiveList& operator=(const PendingArchiveList&) = delete;

    // In the order the tests first failed.
    [[nodiscard]] std::vector<PendingArchive> PendingArchives() const;
    // A failure is logged when it is new or its cause changed; with `boxOnce` the operator
    // also gets one message box per test.
    void noteFailure(const QString& key, const QString& test, const QString& cause, bool boxOnce);
    void noteStored(const QString& key);
    [[nodiscard]] bool pending(const QString& key) const;
    // The operator gave up the tests of a position (cleared or discarded them).
    void ForgetPendingArchives(const QString& readerName, int serial, int slot, bool pro);
    // A new test on a position whose buffer row still holds an unstored result is not
    // taken in; the operator is told which test waits.
    void NoteResultWaiting(const TMemDataset& ds, int slot);

private:
    void notifyChanged();

    struct PendingEntry {
        PendingArchive archive;
        quint64 order = 0;
    };
    DataStore& m_store;
    const std::function<void()>& m_changed;
    std::map<QString, PendingEntry> m_pendingArchives;
    quint64 m_pendingOrder = 0;
};

} // namespace quorvel
