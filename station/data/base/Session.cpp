#include "data/base/Session.h"

#include <mutex>

namespace quorvel {

bool MainStarted = false;
QString CurrentUser;
std::uint8_t CurrentUserLevel = 0;

namespace {
// Guards the writes of the signed-in user and the copies other threads take of it.
std::mutex g_userMutex;
} // namespace

void SetCurrentUser(const QString& name, std::uint8_t level)
{
    std::lock_guard lock(g_userMutex);
    CurrentUser = name;
    CurrentUserLevel = level;
}

SignedInUser CurrentUserSnapshot()
{
    std::lock_guard lock(g_userMutex);
    return { CurrentUser, CurrentUserLevel };
}

} // namespace quorvel
