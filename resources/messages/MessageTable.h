#pragma once

#include <span>
#include <string_view>

namespace quorvel {

struct MessageEntry {
    std::string_view unit;
    std::string_view id;
    std::string_view text; // UTF-8; "#" stands for a line break
};

// Every user-facing text of the station, in table order.
std::span<const MessageEntry> messageTable();

} // namespace quorvel
