/*
 * Checks lookups by code and by text in a process list built in memory: the first entry added wins
 * for a repeated code, and an unknown key gives 0 or an empty text.
 */
#include "data/lists/ProcessTypes.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Processes, LookupsFirstMatchWins)
{
    TProcesses list;
    list.Add({ 1, 1, 1, QStringLiteral("Steam 134"), true });
    list.Add({ 2, 2, 2, QStringLiteral("EtO"), true });
    list.Add({ 1, 3, 4, QStringLiteral("Duplicate code"), false });
    EXPECT_EQ(list.GetName(1), QStringLiteral("Steam 134"));
    EXPECT_EQ(list.GetGroup(1), 1);
    EXPECT_EQ(list.GetIndex(2), 2);
    EXPECT_EQ(list.GetCode(QStringLiteral("EtO")), 2);
    EXPECT_EQ(list.GetCode(QStringLiteral("eto")), 0); // exact text only
    EXPECT_TRUE(list.GetName(9).isEmpty());
    EXPECT_EQ(list.GetIndex(9), 0);
    EXPECT_EQ(list.GetGroup(9), 0);
}
