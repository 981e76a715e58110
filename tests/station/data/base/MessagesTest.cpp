/*
 * Checks message lookup by identifier and the table behind it.
 */
#include "data/base/Messages.h"
#include "messages/MessageTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quorvel;

TEST(Messages, TellingRows)
{
    EXPECT_EQ(Msg("apptitle"), QStringLiteral("QUORVEL® Software"));
    EXPECT_EQ(Msg("defaultcaption"), QStringLiteral("Quorvel"));
    EXPECT_EQ(Msg("shorttitle"), QStringLiteral("Quorvel"));
    EXPECT_EQ(Msg("misc.rsusername"), QStringLiteral("Username"));
    EXPECT_EQ(Msg("rscloseshortcut"), QStringLiteral("&Close"));
    // The "#" comes back as it is stored; Msg does not turn it into a line break.
    EXPECT_EQ(Msg("rsinvaliddate"),
        QStringLiteral("The system date is invalid.#Please set it properly, and then launch the application again."));
    // An unknown identifier gives an empty text, so HasMsg is the way to ask whether one exists.
    EXPECT_TRUE(Msg("no-such-identifier").isEmpty());
    EXPECT_FALSE(HasMsg("no-such-identifier"));
}

TEST(Messages, TableIsCompleteAndNonEmpty)
{
    std::size_t misc = 0;
    std::set<std::string> ids;
    for (const MessageEntry& e : messageTable()) {
        EXPECT_FALSE(e.text.empty()) << e.unit << "." << e.id;
        // Unit and identifier together must be unique; insert() reports false for a repeated pair.
        EXPECT_TRUE(ids.insert(std::string(e.unit) + "." + std::string(e.id)).second);
        if (e.unit == "misc")
            ++misc;
    }
    // A lower bound, so messages can be added without touching the test.
    EXPECT_GE(misc, 367u);
    EXPECT_EQ(messageTable().front().id, "apptitle");
}
