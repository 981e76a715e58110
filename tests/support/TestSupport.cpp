#include "TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ClosedPort::ClosedPort()
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        const std::string why = std::strerror(errno);
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("no loopback port: " + why);
    }
    m_port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort()
{
    ::close(m_fd);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CommandResult run(const std::vector<std::string>& argv, const std::string& input)
{
    // A program that exits before reading its input must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe(inPipe) || ::pipe(outPipe) || ::pipe(errPipe))
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        for (int fd : { inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1] })
            ::close(fd);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    CommandResult result;
    std::size_t written = 0;
    bool inOpen = true;
    if (input.empty()) {
        ::close(inPipe[1]);
        inOpen = false;
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = { outPipe[0], POLLIN, 0 };
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = { errPipe[0], POLLIN, 0 };
            errIdx = n++;
        }
        if (inOpen) {
            fds[n] = { inPipe[1], POLLOUT, 0 };
            inIdx = n++;
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<std::size_t>(w);
            if (w < 0 || written == input.size()) {
                ::close(inPipe[1]);
                inOpen = false;
            }
        }
        auto drain = [&](int idx, int fd, bool& open, std::string& sink) {
            if (idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r > 0)
                    sink.append(buf, static_cast<std::size_t>(r));
                else {
                    ::close(fd);
                    open = false;
                }
            }
        };
        drain(outIdx, outPipe[0], outOpen, result.out);
        drain(errIdx, errPipe[0], errOpen, result.err);
    }
    if (inOpen)
        ::close(inPipe[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string withoutLeakCheckAtExit()
{
    const char* given = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : std::string())
        + "detect_leaks=0";
}

std::string systemPython()
{
    return QUORVEL_SYSTEM_PYTHON;
}

std::filesystem::path folderClosedToOthers(const std::filesystem::path& file)
{
    for (std::filesystem::path folder = std::filesystem::absolute(file).parent_path();; folder = folder.parent_path()) {
        struct stat st { };
        if (::stat(folder.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
            return folder;
        if (folder == folder.root_path())
            return {};
    }
}

CommandResult runPython(const std::string& script, const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv { systemPython(), "-c", script };
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    // Closed on exec: a process that another thread of the test starts meanwhile must not
    // keep the file open for writing, or a script written here cannot be run ("Text file
    // busy") until that process ends.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

namespace {

// Sets or clears the immutable flag of a folder; false when the file system or the rights
// do not allow it.
bool setImmutable(const std::filesystem::path& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

RefusingFolder::RefusingFolder(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
    m_immutable = setImmutable(m_folder, true);
    if (!m_immutable)
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
}

RefusingFolder::~RefusingFolder()
{
    release();
}

void RefusingFolder::release()
{
    if (m_released)
        return;
    m_released = true;
    std::error_code ec;
    if (m_immutable)
        (void)setImmutable(m_folder, false);
    else
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value)
    : m_name(name)
{
    if (const char* old = std::getenv(name))
        m_old = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        ::setenv(m_name, m_old->c_str(), 1);
    else
        ::unsetenv(m_name);
}

} // namespace testsupport
