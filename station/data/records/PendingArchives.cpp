#include "data/records/PendingArchives.h"

#include "data/base/GuiPost.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/UserNotifier.h"
#include "data/records/BufferFields.h"
#include "data/records/MemDataset.h"
#include "data/records/TestKey.h"
#include "data/store/DataStore.h"

#include <algorithm>

namespace quorvel {

void PostArchiveError(const QString& cause)
{
    const QString caption = Msg("defaultcaption");
    QString text = ExpandLineBreaks(Msg("rsarchiveerror"));
    if (!cause.isEmpty())
        text += ExpandLineBreaks(QStringLiteral("##")) + FormatMsg(Msg("rsarchivecause"), { cause });
    PostToGui([caption, text] { userNotifier().notify(UserNotifier::Severity::Warning, caption, text); });
}

PendingArchiveList::PendingArchiveList(DataStore& store, const std::function<void()>& changed)
    : m_store(store)
    , m_changed(changed)
{
}

std::vector<PendingArchive> PendingArchiveList::PendingArchives() const
{
    auto lock = m_store.Lock();
    std::vector<const PendingEntry*> entries;
    for (const auto& [key, entry] : m_pendingArchives)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    std::vector<PendingArchive> out;
    for (const PendingEntry* entry : entries)
        out.push_back(entry->archive);
    return out;
}

void PendingArchiveList::notifyChanged()
{
    auto lock = m_store.Lock();
    if (const auto handler = m_changed)
        PostToGui([handler] { handler(); });
}

void PendingArchiveList::noteFailure(const QString& key, const QString& test, const QString& cause, bool boxOnce)
{
    auto lock = m_store.Lock();
    const auto it = m_pendingArchives.find(key);
    const bool known = it != m_pendingArchives.end();
    if (known && it->second.archive.cause == cause)
        return; // logged and shown already: the retries stay quiet
    Log(0, QStringLiteral("* Warning: ") + test + QStringLiteral(" not stored: ") + cause);
    if (known) {
        it->second.archive.cause = cause;
    } else {
        m_pendingArchives[key] = PendingEntry { PendingArchive { test, cause }, ++m_pendingOrder };
        if (boxOnce)
            PostArchiveError();
    }
    notifyChanged();
}

void PendingArchiveList::noteStored(const QString& key)
{
    auto lock = m_store.Lock();
    const auto it = m_pendingArchives.find(key);
    if (it == m_pendingArchives.end())
        return;
    Log(0, it->second.archive.test + QStringLiteral(" stored after all"));
    m_pendingArchives.erase(it);
    notifyChanged();
}

bool PendingArchiveList::pending(const QString& key) const
{
    auto lock = m_store.Lock();
    return m_pendingArchives.count(key) != 0;
}

void PendingArchiveList::ForgetPendingArchives(const QString& readerName, int serial, int slot, bool pro)
{
    auto lock = m_store.Lock();
    const QString prefix = PendingPrefix(pro, readerName, serial, slot);
    bool changed = false;
    for (auto it = m_pendingArchives.begin(); it != m_pendingArchives.end();) {
        if (it->first.startsWith(prefix)) {
            Log(0, it->second.archive.test + QStringLiteral(" given up by the operator"));
            it = m_pendingArchives.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        notifyChanged();
}

void PendingArchiveList::NoteResultWaiting(const TMemDataset& ds, int slot)
{
    auto lock = m_store.Lock();
    const int row = ds.locate(ds.field(bufds::kSlot), slot);
    if (row < 0 || ds.asInteger(row, ds.field(bufds::kStatus)) < bufds::kFinished)
        return;
    const QString lote = ds.asString(row, ds.field(bufds::kLote));
    const qint64 serial = ds.asInteger(row, ds.field(bufds::kIncuSerial));
    const qint64 ticket = ds.asInteger(row, ds.field(bufds::kTicketId));
    const double start = ds.asDateTime(row, ds.field(bufds::kStartTime));
    const QString key = PendingKey(false, lote, serial, slot, start, ticket);
    // A failure already shown says it; the new test only adds, once, why it is not taken in.
    const auto it = m_pendingArchives.find(key);
    if (it != m_pendingArchives.end() && it->second.archive.cause.endsWith(Msg("rsresultwaiting")))
        return;
    noteFailure(key, TestText(false, lote, serial, slot, ticket),
        it != m_pendingArchives.end() ? it->second.archive.cause + QStringLiteral("; ") + Msg("rsresultwaiting")
                                      : Msg("rsresultwaiting"),
        false);
}

} // namespace quorvel
