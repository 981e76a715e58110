/*
 * Starts Python helper scripts as child processes and drives them over a loopback TCP connection
 * that carries one JSON object per line. A script first prints a JSON line on its standard output
 * giving its control port; the constructor connects there, and from then on each command is sent
 * and its answer awaited in turn. The simulator and discovery classes only choose script and
 * arguments, and the simulator's calls are wrappers over the same exchange. Shutdown asks first
 * and kills later.
 */
#include "SimClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::testdoubles {

namespace {

constexpr int kReadyTimeoutMs = 20000;
constexpr int kControlTimeoutMs = 30000;

// Bytes read past the newline stay in `pending` for the next call: "a\nb" returns "a" and keeps
// "b". The caller must therefore pass the same buffer for as long as it reads one stream.
std::string readLine(int fd, std::string& pending, int timeoutMs)
{
    // One deadline covers the whole line, so a peer that trickles bytes cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            throw std::runtime_error("no answer from the test double in time");
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A poll that timed out goes round again, and the check of the time left then throws.
        if (r <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("the test double closed its output");
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

PythonService::PythonService(const std::string& script, const std::vector<std::string>& args)
{
    ::signal(SIGPIPE, SIG_IGN);
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // The double goes away with the test that started it, even after a crash.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would ever come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> argv { "/usr/bin/python3", "-u", script };
        argv.insert(argv.end(), args.begin(), args.end());
        // The pointers are taken only once `argv` is complete, since a later insertion could move
        // the strings they point into.
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        // Reached only when execv fails. The pipe then closes without a line, which ends the
        // parent's wait for the ready line at once.
        std::fprintf(stderr, "exec %s: %s\n", raw[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string pending;
    try {
        m_ready = nlohmann::json::parse(readLine(out[0], pending, kReadyTimeoutMs));
    } catch (const std::exception&) {
        ::close(out[0]);
        // A constructor that throws gets no destructor call, so the child has to be ended and
        // reaped here.
        stop();
        throw;
    }
    ::close(out[0]);

    m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(m_ready.value("control_port", 0)));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(m_control, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        stop();
        throw std::runtime_error("cannot reach the control port of the test double");
    }
    const int one = 1;
    ::setsockopt(m_control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

PythonService::~PythonService()
{
    stop();
}

// Throws unless the answer holds "ok": true; an answer without "ok" counts as a refusal.
nlohmann::json PythonService::control(const nlohmann::json& command)
{
    if (m_control < 0)
        throw std::runtime_error("the test double is not running");
    const std::string line = command.dump() + "\n";
    if (::send(m_control, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot send to the test double");
    auto answer = nlohmann::json::parse(readLine(m_control, m_pending, kControlTimeoutMs));
    if (!answer.value("ok", false))
        throw std::runtime_error("test double refused " + command.dump() + ": " + answer.value("error", std::string()));
    return answer;
}

// May be called repeatedly: both members go back to -1 once released. The child gets about 3 s (60
// waits of 50 ms) to exit before SIGKILL, and waitpid reaps it either way.
void PythonService::stop()
{
    if (m_control >= 0) {
        const std::string quit = "{\"cmd\":\"quit\"}\n";
        (void)::send(m_control, quit.data(), quit.size(), MSG_NOSIGNAL);
        ::close(m_control);
        m_control = -1;
    }
    if (m_pid <= 0)
        return;
    for (int i = 0; i < 60; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

ReaderSimulator::ReaderSimulator(const std::vector<std::string>& args, const std::string& host)
    : PythonService(readerSimScript(), [&] {
        // Built in a lambda because the base needs the full list before this constructor's body
        // runs; the caller's arguments follow the defaults.
        std::vector<std::string> all { "--host", host, "--port", "0" };
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }())
{
}

void ReaderSimulator::fault(nlohmann::json request)
{
    // Replaces any "cmd" the caller put in; `request` is a copy, so the caller's object is
    // unchanged.
    request["cmd"] = "fault";
    control(request);
}

nlohmann::json ReaderSimulator::stats()
{
    return control({ { "cmd", "stats" } })["stats"];
}

// `since` is passed on to the double, while `kind` is filtered here; an empty `kind` keeps every
// entry returned.
std::vector<nlohmann::json> ReaderSimulator::log(const std::string& kind, int since)
{
    std::vector<nlohmann::json> out;
    const nlohmann::json answer = control({ { "cmd", "log" }, { "since", since } });
    for (const auto& e : answer["entries"]) {
        if (kind.empty() || e.value("kind", std::string()) == kind)
            out.push_back(e);
    }
    return out;
}

FakeDiscovery::FakeDiscovery(const std::vector<std::string>& args)
    : PythonService(fakeDiscoveryScript(), [&] {
        std::vector<std::string> all { "--port", "0" };
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }())
{
}

std::string readerSimScript()
{
    return QUORVEL_TOOLS_DIR "/reader_sim/reader_sim.py";
}

std::string fakeDiscoveryScript()
{
    return QUORVEL_TOOLS_DIR "/fake_discovery/fake_discovery.py";
}

std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give valid indices: 0xAF yields 10 and 15, hence "af".
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace quorvel::testdoubles
