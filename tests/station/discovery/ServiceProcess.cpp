/*
 * Runs a service executable as a child process for tests and talks to it over loopback TCP. Both
 * constructors end in start(), which forks, sends standard error to the log file and polls that
 * file for the listening line. Tests then exchange data through ask() or connectClient() and
 * follow the effects in the log. The recorded exit code decides whether there is still a process
 * to signal, so running(), stop() and the destructor all go through exitCode(). ClientFlood adds
 * load from a thread of its own, driving many non-blocking sockets with one poll loop until it is
 * destroyed.
 */
#include "ServiceProcess.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace discoverytest {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without __has_feature could not parse the call within a
// single combined condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// Far more than the service takes (some hundred MiB with its threads' stacks and arenas).
constexpr rlim_t kAddressSpace = rlim_t(2) << 30;

// A socket bound to `source`, port 0 (any).
bool bindTo(int fd, const char* source)
{
    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
}

// The socket is non-blocking, so connect() returns before the handshake ends. The outcome reaches
// the poll loop in run(): POLLOUT once connected, POLLERR or POLLHUP when refused.
int connectNow(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)bindTo(fd, ServiceProcess::kFloodSource);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return fd;
}

} // namespace

int ServiceProcess::connectClient(int port, int receiveBuffer, int segment, const char* source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source && !bindTo(fd, source)) {
        ::close(fd);
        return -1;
    }
    // Both options must be set before connect(), because the handshake already announces the
    // segment size and the window scale.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (segment > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed so that the service can bind the port itself; nothing reserves it after that.
int ServiceProcess::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

ServiceProcess::ServiceProcess(
    const std::filesystem::path& folder, const std::string& settings, const std::string& program)
    : m_log(folder / "sondarix.log")
{
    const std::filesystem::path file = folder / "sondarix.ini";
    testsupport::writeFile(file, settings);
    // The match holds iterators into `settings`, which outlives it here. The first hit in the text
    // counts: "DiscoveryPort = 14000" gives 14000, and no hit gives 13013.
    const std::smatch port = [&] {
        std::smatch m;
        static const std::regex re(R"(DiscoveryPort\s*=\s*(\d+))");
        std::regex_search(settings, m, re);
        return m;
    }();
    m_port = port.empty() ? 13013 : std::stoi(port[1]);
    start(file, program);
}

// The file is neither written nor read here, so `port` has to agree with what the service will
// really use.
ServiceProcess::ServiceProcess(const std::filesystem::path& folder, const SettingsAt& settings)
    : m_log(folder / "sondarix.log")
    , m_port(settings.port)
{
    start(settings.file, {});
}

void ServiceProcess::start(const std::filesystem::path& file, const std::string& program)
{
    // Built before the fork: other threads may be running, and the child should not allocate
    // memory between fork() and exec.
    const std::string executable = program.empty() ? std::string(SONDARIX) : program;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal will come, and the
        // changed parent id shows it. Linux ties that signal to the thread that forked, so the
        // constructing thread must outlive the service.
        if (::getppid() != parent)
            ::_exit(1);
        // Appending keeps what an earlier process logged in the same folder, so logCount()
        // includes it. dup2() clears close-on-exec on descriptor 2, so the log survives the exec
        // there.
        const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(log, 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        // A service that reads a file without a bound fails its test instead of taking
        // the machine's memory; the sanitizers' shadow memory needs the whole space.
        if (!kSanitized) {
            // The hard limit is lowered too, so an unprivileged service cannot raise it again. The
            // limit carries over the exec.
            const rlimit space { kAddressSpace, kAddressSpace };
            ::setrlimit(RLIMIT_AS, &space);
        }
        ::execl(executable.c_str(), executable.c_str(), "--config", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A child that ends early, for instance with 127 after a failed exec, stops the wait at once.
    // Neither that nor the timeout throws, so callers check running().
    while (std::chrono::steady_clock::now() < deadline && running()) {
        if (log().find("Sondarix listening on") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServiceProcess::~ServiceProcess()
{
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ServiceProcess::running()
{
    return exitCode() < 0;
}

// waitpid() can collect a child only once, so the result is kept in m_exit and later calls return
// it. Death by SIGKILL, for example, gives 128 + 9 = 137.
int ServiceProcess::exitCode()
{
    if (m_exit >= 0 || m_pid <= 0)
        return m_exit;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exit;
}

std::string ServiceProcess::log() const
{
    return std::filesystem::exists(m_log) ? testsupport::readFile(m_log) : std::string();
}

int ServiceProcess::logCount(const std::string& fragment) const
{
    const std::string text = log();
    int n = 0;
    // The search resumes one character further on, so overlapping hits count: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

bool ServiceProcess::waitForLog(const std::string& fragment, int timeoutMs, int times) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (logCount(fragment) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look catches a line written during the final sleep, and makes a timeout of 0 a
    // single check.
    return logCount(fragment) >= times;
}

std::string ServiceProcess::ask(const std::string& request, int delayMs) const
{
    const int fd = connectClient(m_port);
    if (fd < 0)
        throw std::runtime_error("the service does not take connections");
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (!request.empty())
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    // The ten seconds apply to each wait, not to the whole reply. A timeout, an error and a close
    // all end the loop, and whatever arrived so far is returned.
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

void ServiceProcess::reload() const
{
    ::kill(m_pid, SIGHUP);
}

int ServiceProcess::stop()
{
    if (!running())
        return m_exit;
    ::kill(m_pid, SIGTERM);
    // 1500 rounds of 10 ms allow about 15 seconds for an orderly end.
    for (int i = 0; i < 1500 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) { // it did not stop: the test fails on its exit code
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // Set by hand because the waitpid() above bypasses exitCode(), which could no longer
        // collect the child.
        m_exit = 128 + SIGKILL;
    }
    return m_exit;
}

// m_thread is declared last in the class, so the members run() uses are initialised before the
// thread starts. Keep it last.
ClientFlood::ClientFlood(int port, int count, std::string request, int holdMs)
    : m_request(std::move(request))
    , m_holdMs(holdMs)
    , m_thread([this, port, count] { run(port, count); })
{
}

// run() sees the flag within about one 10 ms poll and closes its sockets. The join keeps the
// members alive until then.
ClientFlood::~ClientFlood()
{
    m_stop = true;
    m_thread.join();
}

void ClientFlood::run(int port, int count)
{
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        Clock::time_point since;
        // Starts out true for idle connections, which have nothing to send.
        bool asked = false;
    };
    std::vector<Connection> connections(static_cast<std::size_t>(count));
    std::vector<pollfd> fds(connections.size());
    for (Connection& c : connections)
        c = { connectNow(port), Clock::now(), m_request.empty() };
    const auto again = [&](Connection& c) {
        ::close(c.fd);
        c = { connectNow(port), Clock::now(), m_request.empty() };
        ++m_reconnections;
    };
    while (!m_stop.load()) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // An asker looks at nothing that comes: only at whether it may send, and at a reset.
            const short events = !connections[i].asked ? POLLOUT : m_request.empty() ? POLLRDHUP : 0;
            // Even with no events requested, poll() reports POLLERR and POLLHUP, so an asker that
            // has sent still notices a reset.
            fds[i] = { connections[i].fd, events, 0 };
        }
        (void)::poll(fds.data(), fds.size(), 10);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            // Exactly one branch runs per connection: after again() the descriptor is new, and
            // revents still describes the old one.
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                again(c);
            } else if (!c.asked && (fds[i].revents & POLLOUT)) {
                (void)!::send(c.fd, m_request.data(), m_request.size(), MSG_NOSIGNAL);
                // Set whatever send() returned; otherwise POLLOUT would trigger another request in
                // the next round.
                c.asked = true;
            } else if (!m_request.empty() && now - c.since >= std::chrono::milliseconds(m_holdMs)) {
                // The hold time runs from the connection attempt, not from the send, so an attempt
                // that never completes is replaced as well.
                again(c);
            }
        }
    }
    for (const Connection& c : connections)
        ::close(c.fd);
}

} // namespace discoverytest
