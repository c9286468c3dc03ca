/*
 * Checks UUID parsing, printing, random creation, ordering and hashing through the public
 * interface.
 */
#include <gtest/gtest.h>

#include <set>

#include "kestros/base/UUID.h"

namespace kestros {
namespace {

TEST(UUID, ParsesEitherCaseAndFormatsUppercase) {
    auto u = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(u->bytes()[0], 0xE6);
    EXPECT_EQ(u->bytes()[15], 0x5F);
    EXPECT_EQ(UUID::parse(u->string()), u);
}

// The cases fail for different reasons: wrong length (the braced one has 37 characters), a plus
// sign where a dash belongs, or a letter that is no hex digit.
TEST(UUID, RejectsMalformedText) {
    for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
                             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(UUID::parse(text)) << text;
}

TEST(UUID, RandomOnesAreVersionFourAndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u = UUID::random();
        EXPECT_EQ(u.version(), 4);
        // The top two bits of byte 8 must be 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_TRUE(UUID().isNil());
    EXPECT_EQ(UUID::createString().size(), 36u);
}

TEST(UUID, OrdersByBytes) {
    auto a = *UUID::parse("00000000-0000-0000-0000-000000000001");
    auto b = *UUID::parse("01000000-0000-0000-0000-000000000000");
    EXPECT_LT(a, b);
    // Both values hold one 0x01 and fifteen zero bytes, so the hash must depend on position, not
    // just on which bytes occur.
    EXPECT_NE(std::hash<UUID>()(a), std::hash<UUID>()(b));
}

}  // namespace
}  // namespace kestros
