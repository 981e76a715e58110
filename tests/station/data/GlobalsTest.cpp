#include "data/base/Clock.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Palette.h"
#include "data/base/Session.h"
#include "data/lists/ProcessTypes.h"
#include "data/records/BufferFields.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Globals, InitialState)
{
    for (int p = 1; p <= 12; ++p)
        EXPECT_EQ(SlotStatus()[p], 255);
    EXPECT_FALSE(MainStarted);
    EXPECT_TRUE(ProcessList().Items().isEmpty());
    EXPECT_EQ(ColorCream, (Rgb { 255, 255, 225 }));
    EXPECT_GT(ProgramStartTime(), EncodeDateTime(2016, 7, 28));
}
