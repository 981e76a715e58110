#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// The station's session: who is signed in, and whether the main window has started.
extern bool MainStarted;
// The signed-in user and level. The GUI thread changes them through SetCurrentUser and
// may read them directly; any other thread (the background archives) reads them through
// CurrentUserSnapshot.
extern QString CurrentUser;
extern std::uint8_t CurrentUserLevel;
struct SignedInUser {
    QString name;
    std::uint8_t level = 0;
};
void SetCurrentUser(const QString& name, std::uint8_t level);
// Name and level of one sign-in, never one of each.
[[nodiscard]] SignedInUser CurrentUserSnapshot();

} // namespace quorvel
