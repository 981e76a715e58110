#include "data/lists/ReadoutPrograms.h"

#include <gtest/gtest.h>

using namespace quorvel;

// Every code the readers know, with the text the positions, the results grid and the risk
// score show for it; the codes between them and past them have none.
TEST(IncubationProgram, Texts)
{
    const struct {
        int code;
        const char* text;
    } programs[] = {
        { 1, "3h / 60°C" },
        { 2, "4h / 37°C" },
        { 3, "1h / 60°C" },
        { 4, "1/2h / 60°C" },
        { 5, "2h / 60°C" },
        { 6, "Sarpo / 60°C" },
        { 7, "Dovresk / 60°C" },
        { 8, "1/4h / 60°C" },
        { 14, "Fenro / 60°C" },
    };
    for (const auto& p : programs)
        EXPECT_EQ(IncubationProgramText(static_cast<std::uint8_t>(p.code)), QString::fromUtf8(p.text)) << p.code;
    for (int code : { 0, 9, 10, 13, 15, 255 })
        EXPECT_TRUE(IncubationProgramText(static_cast<std::uint8_t>(code)).isEmpty()) << code;
}
