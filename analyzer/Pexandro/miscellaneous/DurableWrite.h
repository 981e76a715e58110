#pragma once

#include <string_view>

namespace Pexandro::misc {

// Writes all of `bytes` to the open file `fd`, puts them on the disk and closes `fd`,
// whatever happens: 0, or the errno of the first step that failed (EIO for a write that
// wrote nothing). A file written through it and then renamed is whole under its new name.
[[nodiscard]] int write_synced_and_close(int fd, std::string_view bytes);

} // namespace Pexandro::misc
