#pragma once

// A small file system of the test's own, so that a disk can be filled for real: writes
// fail with ENOSPC from the kernel, as on a full data disk. The test program enters a
// mount namespace of its own before main (through a user namespace when it is not root),
// so that its mounts are seen by it and its child programs only and need no privilege.

#include "TestSupport.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace testsupport {

// Why this program has no mount namespace of its own (empty when it has one).
[[nodiscard]] const std::string& PrivateMountsUnavailable();

class SmallDisk {
public:
    // A tmpfs of `bytes` on a fresh folder; path() is empty when it could not be mounted
    // (why() says why).
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] const std::string& why() const { return m_why; }
    // Takes every free block: from now on a write that needs room fails with ENOSPC.
    void fill();
    // Gives the blocks that fill() took back.
    void makeRoom();

private:
    TempDir m_dir;
    std::filesystem::path m_path;
    std::string m_why;
};

} // namespace testsupport
