/*
 * Writes a buffer to a descriptor, syncs and closes it, and returns the first error met.
 */
#include "Pexandro/miscellaneous/DurableWrite.h"

#include <cerrno>

#include <unistd.h>

namespace Pexandro::misc {

int write_synced_and_close(int fd, std::string_view bytes)
{
    int failure = 0;
    // One write may take only part of the bytes; `done` marks where the next call goes on.
    for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            failure = n < 0 ? errno : EIO;
    }
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // Runs after a failure too, but does not replace an earlier error.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    return failure;
}

} // namespace Pexandro::misc
