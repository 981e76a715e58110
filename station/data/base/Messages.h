#pragma once

#include <QString>

#include <string_view>

namespace quorvel {

// Looks a text up by identifier: "rsincubation" (unit misc) or "signup.rscaption".
// An unknown identifier yields an empty text (and is reported once in the log).
QString Msg(std::string_view id);
bool HasMsg(std::string_view id);

} // namespace quorvel
