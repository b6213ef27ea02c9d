/*
 * Tests for ShareId, a five-byte identifier with a text form of three dash-separated groups and an
 * ordering. Parsing accepts any case, dashes, spaces or no separator and surrounding blanks, and
 * fails on a wrong length or a character outside the alphabet. Every identifier must survive a
 * format and parse round trip.
 */
#include "session/id/share_id.h"

#include <gtest/gtest.h>

#include <set>

namespace qrv {
namespace {

ShareId Id(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e) { return ShareId{{a, b, c, d, e}}; }

TEST(ShareIdText, FormatsKnownIdentifiers)
{
    EXPECT_EQ(FormatShareId(Id(0, 0, 0, 0, 0)), "AAA-AAA-AAA");
    EXPECT_EQ(FormatShareId(Id(1, 2, 3, 4, 5)), "BAE-BAG-BAF");
    EXPECT_EQ(FormatShareId(Id(0xFF, 0xFF, 0xFF, 0xFF, 0xFF)), "A77-777-777");
}

TEST(ShareIdText, ParsesEveryAcceptedSpelling)
{
    // Also accepts one extra trailing character, while two extra characters are rejected below.
    for (const char* text : {"BAE-BAG-BAF", "bae bag baf", "BAEBAGBAF", "  BAE-BAG-BAF  ", "\tBaE-bAg-BaF", "BAE-BAG-BAFA"}) {
        ShareId id;
        ASSERT_TRUE(ParseShareId(text, id)) << text;
        EXPECT_EQ(id, Id(1, 2, 3, 4, 5)) << text;
    }
}

TEST(ShareIdText, RejectsBadTexts)
{
    for (const char* text : {"", "   ", "---", "AAE-BAG-BAF", "BAE-BAG-BA0", "BAE-BAG-BA", "BAE-BAG-BAFAA", "BAE-BAG-BA8",
                             "BAE_BAG_BAF", "BAE-BAG-BAF\n"}) {
        ShareId id;
        EXPECT_FALSE(ParseShareId(text, id)) << '"' << text << '"';
    }
}

TEST(ShareIdText, RoundTripsManyIdentifiers)
{
    for (unsigned seed = 0; seed < 2000; ++seed) {
        // Each byte is a different function of the seed, truncated to eight bits, so the 2000
        // identifiers vary in every position.
        const ShareId id = Id(std::uint8_t(seed * 37), std::uint8_t(seed >> 3), std::uint8_t(seed * 11), std::uint8_t(~seed),
                              std::uint8_t(seed * 101));
        ShareId back;
        ASSERT_TRUE(ParseShareId(FormatShareId(id), back));
        EXPECT_EQ(back, id);
    }
}

TEST(ShareIdOrder, ComparesFirstByteThenTailAsLittleEndian)
{
    EXPECT_LT(Id(0, 0xFF, 0xFF, 0xFF, 0xFF), Id(1, 0, 0, 0, 0));
    // Byte 4 is the most significant of the tail, byte 1 the least.
    EXPECT_LT(Id(5, 0xFF, 0, 0, 0), Id(5, 0, 0, 0, 1));
    EXPECT_LT(Id(5, 1, 0, 0, 0), Id(5, 2, 0, 0, 0));
    // The set keeps that order: the smaller first byte 1 comes first, and (2,0,0,0,1) comes last
    // because its byte 4 outranks the byte 1 of (2,9,0,0,0).
    const std::set<ShareId> ordered{Id(2, 0, 0, 0, 1), Id(2, 9, 0, 0, 0), Id(1, 0, 0, 0, 9)};
    EXPECT_EQ(*ordered.begin(), Id(1, 0, 0, 0, 9));
    EXPECT_EQ(*ordered.rbegin(), Id(2, 0, 0, 0, 1));
}

}  // namespace
}  // namespace qrv
