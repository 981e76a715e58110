#include "data/base/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvel;

// The background archives read the user on the discovery thread while a sign-out on the
// GUI thread changes it: every copy is one sign-in, name and level together.
TEST(Globals, SignedInUserIsCopiedWhole)
{
    const SignedInUser users[] = { { QStringLiteral("admin"), 0 }, { QStringLiteral("ana.operator"), 2 } };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> copies { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            const SignedInUser u = CurrentUserSnapshot();
            const bool whole = (u.name == users[0].name && u.level == users[0].level)
                || (u.name == users[1].name && u.level == users[1].level) || (u.name.isEmpty() && u.level == 0);
            if (!whole)
                ++torn;
            ++copies;
        }
    });
    for (int i = 0; i < 20000 || copies.load() < 1000; ++i)
        SetCurrentUser(users[i % 2].name, users[i % 2].level);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    SetCurrentUser(QString(), 0);
    EXPECT_TRUE(CurrentUser.isEmpty());
    EXPECT_EQ(CurrentUserLevel, 0);
}
