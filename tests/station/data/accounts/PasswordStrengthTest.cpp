#include "data/accounts/PasswordStrength.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(PasswordStrength, Table)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        { "", 0 }, { "aaaaa", 0 }, // 0 + 2 = 2 -> 0.5 -> 0 (half to even)
        { "abcdef", 3 }, // 1 + 12 = 13 -> 3.25
        { "0123456789", 6 }, // 2 + 20 = 22 -> 5.5 -> 6
        { "ABCDEF", 3 }, // capitals alone are one class, no bonus
        { "abc", 2 }, // 0 + 6 = 6 -> 1.5 -> 2
        { "ab", 1 }, // 4 -> 1
        { "abcde", 2 }, // 10 -> 2.5 -> 2 (half to even)
        { "abcdefg", 4 }, // 1 + 14 = 15 -> 3.75 -> 4
        { "aB1!", 4 }, // 0 + 8 + 8 = 16 -> 4
        { "aB", 2 }, // 0 + 4 + 4 = 8 -> 2
        { "a-", 2 }, // hyphen is a special character: 4 + 4 = 8
        { "a@", 2 }, { "a\\", 2 }, { "a^", 2 }, { "a<", 1 }, // "<" is not among the special characters
        { "Passw0rd!Strong#2024", 10 }, // clamped at 40
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordStrength(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(DistinctCharCount(QStringLiteral("aAa")), 2);
    EXPECT_EQ(RegexMatchCount(QStringLiteral("[0-9]"), QStringLiteral("a1b22")), 3);
}
