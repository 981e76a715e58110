#pragma once

#include "devices/Incubator.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

// True after a non-empty reply of the discovery service, false after an empty one
// (true at start-up). Read by the main window's painting.
extern std::atomic<bool> DiscoveryAnswered;

// The discovery client thread as its owners see it: it runs from its creation, and
// destroying it stops the thread and waits for it.
class TDiscoveryThread {
public:
    virtual ~TDiscoveryThread() = default;
};

// The discovery client: a thread that asks the discovery service for the connected
// readers, keeps one reader object per listed reader and polls them. It owns the
// reader list the main window chooses from.
//
// The list and the readers are guarded by the reader lock (ReaderLock.h), which the
// thread takes for each list change and each poll but never across an exchange or a
// sleep. Readers are shared pointers: one that is removed from the list lives on
// until its last holder lets it go.
class TTCPEchoDaemon : public QThread, public TDiscoveryThread {
public:
    using ReaderFactory
        = std::function<std::shared_ptr<TIncubator>(const QString& address, const QString& name, const QString& id)>;

    struct Options {
        // Empty: the installation's discovery endpoint.
        QString host;
        QString port;
        // Negative: the installation's protocol waits.
        int pauseMs = -1;
        int replyTimeoutMs = -1;
        // Empty: TFactoryIncubator::CreateIncubator.
        ReaderFactory createIncubator;
        // False leaves the thread unstarted (tests drive the operations themselves).
        bool start = true;
    };

    // Creates the empty list and starts the thread (4 MiB stack).
    TTCPEchoDaemon();
    explicit TTCPEchoDaemon(Options options);
    // Stops the thread, waits for it and frees the list with every reader in it.
    ~TTCPEchoDaemon() override;

    // Asks the thread to end: its waits end at once, the pass in progress stops before
    // the next reader. Destruction does this itself.
    void Stop();
    [[nodiscard]] bool StopRequested() const { return m_stop.load(); }

    // The longest reply of the discovery service taken (a thousand readers and more fit);
    // a longer reply is an error and changes nothing. The discovery service Sondarix
    // leaves out the readers past it.
    static constexpr qsizetype kMaxReplyBytes = 64 * 1024;

    // One exchange with the discovery service.
    void RefreshIncubators(const QString& Host, const QString& Port);
    // Applies one non-empty reply.
    void UpdateIncubatorList(const QString& Reply);
    // One polling pass over the list.
    void Updatenonactive();
    void AddIncubator(std::shared_ptr<TIncubator> Reader);
    void RemoveIncubator(const std::shared_ptr<TIncubator>& Reader);

    // Whether the station takes no reader from a reply line, or from any part of one: a
    // line that holds "0.0.0.0" anywhere names a reader without a usable link.
    [[nodiscard]] static bool NamesNoUsableLink(const QString& Line);
    // Field 0, field 2 and the last field of a reply line.
    [[nodiscard]] static QString GetLineName(const QString& Line);
    [[nodiscard]] static QString GetLineAddress(const QString& Line);
    [[nodiscard]] static QString GetLineId(const QString& Line);

    // The selector lines of the listed readers; readers marked for removal are freed.
    [[nodiscard]] QStringList GetIncubatorStrings();
    // The reader at a list position (from 0), null when there is none.
    [[nodiscard]] std::shared_ptr<TIncubator> GetIncubator(int Index);
    // The listed reader of a key, null when it is gone (the main window's way back to
    // its selected reader).
    [[nodiscard]] std::shared_ptr<TIncubator> FindIncubator(const QString& DeviceId);
    [[nodiscard]] int IncubatorCount();

    [[nodiscard]] int EmptyReplies() const { return m_emptyReplies.load(); }

protected:
    // The thread body: refresh, pause, poll, pause, until stopped.
    void run() override;

private:
    // Waits `ms` unless a stop is requested; false when stopped.
    bool pause(int ms);
    // The service's reply; `connected` tells whether it was reached, `tooLong` whether it
    // sent more than kMaxReplyBytes (the reply is then empty).
    [[nodiscard]] QString requestReply(const QString& host, const QString& port, bool& connected, bool& tooLong);

    Options m_options;
    std::vector<std::shared_ptr<TIncubator>> IncubatorList; // guarded by the reader lock
    std::atomic<int> m_emptyReplies { 0 };
    std::atomic<bool> m_stop { false };
    std::mutex m_pauseMutex;
    std::condition_variable m_wake;
};

} // namespace quorvel
