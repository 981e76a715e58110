/*
 * Checks the SHA-256 helpers against known digests and against the sha256sum tool, which must be
 * installed for the test to pass.
 */
#include "data/base/Digest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Sha256Hex(QStringLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The database key of the default pass phrase, checked with sha256sum.
    const auto r = testsupport::run({ "sha256sum" }, "Hm5rXoBp2w");
    ASSERT_EQ(r.exitCode, 0);
    // The tool prints 64 hex digits followed by the input's name.
    EXPECT_EQ(Sha256Hex(QStringLiteral("Hm5rXoBp2w")).toStdString(), r.out.substr(0, 64));
    // The raw digest has 32 bytes, half the length of the hex text.
    EXPECT_EQ(Sha256Digest(QStringLiteral("abc")).size(), 32);
}
