#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A loopback TCP port where nothing answers, this object's own: bound but never listening,
// so that a connection there is refused and no other program takes the port meanwhile.
// The discovery endpoint of a test that expects no discovery service, whatever answers on
// the machine's own endpoint.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    [[nodiscard]] int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct CommandResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a program (no shell) with the given arguments, feeding `input` to its
// standard input.
CommandResult run(const std::vector<std::string>& argv, const std::string& input = {});

// Debian's interpreter, which has the oracle modules (Cryptodome, h5py, cv2, numpy).
std::string systemPython();
// Runs a Python script with the system interpreter.
CommandResult runPython(
    const std::string& script, const std::vector<std::string>& args = {}, const std::string& input = {});

// An environment entry ("ASAN_OPTIONS=...") for a child program that must run without the
// sanitizers' leak check at its exit: the options this program gives its children (in the
// sanitizer build, where their reports go), with the leak check off.
std::string withoutLeakCheckAtExit();

// The first folder above `file` that other users may not enter (no search right for
// others), or an empty path. A program of the build run as another user (setpriv) cannot
// start from below such a folder, e.g. a checkout under a private temporary folder.
std::filesystem::path folderClosedToOthers(const std::filesystem::path& file);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// A folder that refuses new and removed entries while this object holds it: immutable
// where the rights allow it (root, whom permissions do not stop), else without write
// permission. Released at the latest by the destructor.
class RefusingFolder {
public:
    explicit RefusingFolder(std::filesystem::path folder);
    ~RefusingFolder();
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;
    void release();

private:
    std::filesystem::path m_folder;
    bool m_immutable = false;
    bool m_released = false;
};

// Sets an environment variable (for the test's child programs, above all) while the
// object lives, and restores what it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace testsupport
