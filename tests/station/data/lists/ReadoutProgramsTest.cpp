#include "data/lists/ReadoutPrograms.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(IncubationProgram, Texts)
{
    EXPECT_EQ(IncubationProgramText(1), QStringLiteral("3h / 60°C"));
    EXPECT_EQ(IncubationProgramText(2), QStringLiteral("4h / 37°C"));
    EXPECT_EQ(IncubationProgramText(4), QStringLiteral("1/2h / 60°C"));
    EXPECT_EQ(IncubationProgramText(8), QStringLiteral("1/4h / 60°C"));
    EXPECT_EQ(IncubationProgramText(14), QStringLiteral("Fenro / 60°C"));
    for (int code : { 0, 9, 13, 15, 255 })
        EXPECT_TRUE(IncubationProgramText(static_cast<std::uint8_t>(code)).isEmpty()) << code;
}
