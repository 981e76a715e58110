/*
 * Checks the search for a running process by part of its name, first on given lists and a fake
 * probe, then on a real child process. The probe is a global pointer, so a test that sets it must
 * reset it.
 */
#include "data/base/Processes.h"
#include "platform/ProcessProbe.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;

namespace {
// Answers with a fixed list in place of the system's processes.
class FakeProbe final : public platform::ProcessProbe {
public:
    explicit FakeProbe(QStringList names)
        : m_names(std::move(names))
    {
    }
    QStringList executableNames() const override { return m_names; }

private:
    QStringList m_names;
};
} // namespace

TEST(ProcessRunning, CaseInsensitiveSubstring)
{
    const QStringList names { QStringLiteral("bash"), QStringLiteral("MyQORUPDATEservice.exe"),
        QStringLiteral("Quorvel Cloud Agent") };
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("qorupdate"), names));
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("quorvel cloud agent"), names));
    EXPECT_FALSE(IsProcessRunning(QStringLiteral("OstrelinSoftware"), names));

    FakeProbe probe({ QStringLiteral("QorUpdate") });
    platform::setProcessProbe(&probe);
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("qorupdate")));
    // The probe lives on the stack, so the pointer must be cleared before the test returns.
    platform::setProcessProbe(nullptr);
}

TEST(ProcessRunning, ProcProbeSeesLongNames)
{
    // A copy of "sleep" with a name longer than the kernel's 15-character comm field.
    testsupport::TempDir dir;
    // The name has 31 characters. Its first 15 are "quorvel-long-pr", so the text searched for
    // below cannot be found in a name cut to that length.
    const auto exe = dir / "quorvel-long-process-name-probe";
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(exe.c_str(), exe.c_str(), "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The child needs a moment to replace itself with the copy. The loop waits up to 50 times 20
    // ms, about one second, well within the child's five seconds of sleep.
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        seen = IsProcessRunning(QStringLiteral("LONG-PROCESS-NAME-PROBE"));
        if (!seen)
            ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(seen);
}
