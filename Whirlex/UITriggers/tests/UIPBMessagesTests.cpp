// The UI-trigger messages on the wire: the documented bytes, the reading rules for unknown,
// mistyped, truncated and group-ended input, and the nesting limit for values from outside.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXUIPBMessages.h"
#include "kestros/mach/Message.h"

namespace whirlex {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}
std::string hex(const std::vector<uint8_t>& v) { return kestros::mach::toHex(v); }

TEST(UIPBMessagesTest, DocumentedEncodings) {
    WLXUIPBUIPluginTriggerResponse r;
    EXPECT_EQ(hex(WLXUIPBEncode(r)), "0800");  // success is required
    r.success = true;
    r.errorString = "x";
    EXPECT_EQ(hex(WLXUIPBEncode(r)), "0801120178");
    WLXUIPBUIPluginListResponse list;
    list.names = {"a"};
    list.usages = {""};
    EXPECT_EQ(hex(WLXUIPBEncode(list)), "0a01611200");
    EXPECT_EQ(WLXUIPBEncode(WLXUIPBSize{1, 2}).size(), 10u);
    EXPECT_TRUE(WLXUIPBEncode(WLXUIPBUIPluginListRequest{}).empty());
}

TEST(UIPBMessagesTest, TriggerRequestRoundTrips) {
    WLXUIPBUIPluginTriggerRequest req;
    req.name = "alert";
    req.reason = -3;  // sign-extended to ten bytes
    WLXUIPBProperty p;
    p.name = "title";
    p.value = WLXUIPBPropertyValue{};
    p.value->stringValue = "Hello";
    p.value->numberValue = WLXUIPBNumber{};
    p.value->numberValue->doubleValue = 2.5;
    p.value->arrayValues.resize(2);
    p.value->arrayValues[1].sizeValue = WLXUIPBSize{3, 4};
    req.dictionarys.push_back(p);
    auto encoded = WLXUIPBEncode(req);
    WLXUIPBUIPluginTriggerRequest back;
    ASSERT_TRUE(WLXUIPBDecode(encoded, back));
    EXPECT_EQ(back, req);
    EXPECT_EQ(back.dictionaryRepresentation().getString("name"), "alert");
}

TEST(UIPBMessagesTest, ReadingRules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"unknown varint skipped", bytes({0x20, 0x05, 0x0a, 0x01, 0x61}), true},
        {"unknown fixed64 skipped", bytes({0x21, 1, 2, 3, 4, 5, 6, 7, 8}), true},
        {"truncated unknown", bytes({0x21, 1, 2}), false},
        {"truncated string", bytes({0x0a, 0x05, 0x61}), false},
        {"truncated varint", bytes({0x18, 0x80}), false},
        {"truncated nested", bytes({0x12, 0x04, 0x0a}), false},
        {"group end stops", bytes({0x0c, 0xff}), true},
        {"bad wire type", bytes({0x27}), false},
    };
    for (auto& c : cases) {
        WLXUIPBUIPluginTriggerRequest r;
        EXPECT_EQ(WLXUIPBDecode(c.input, r), c.ok) << c.name;
    }
    WLXUIPBUIPluginTriggerRequest empty;
    ASSERT_TRUE(WLXUIPBDecode({}, empty));
    EXPECT_FALSE(empty.name);
    EXPECT_FALSE(empty.reason);
}

TEST(UIPBMessagesTest, KnownFieldIsReadAsItsDeclaredType) {
    // Field 3 (reason, varint) sent with wire type 2: still read as a varint.
    WLXUIPBUIPluginTriggerRequest r;
    ASSERT_TRUE(WLXUIPBDecode(bytes({0x1a, 0x07}), r));
    EXPECT_EQ(r.reason, 7);
    // A later occurrence of a non-repeated field wins.
    ASSERT_TRUE(WLXUIPBDecode(bytes({0x0a, 0x01, 0x61, 0x0a, 0x01, 0x62}), r));
    EXPECT_EQ(r.name, "b");
    // A varint that never ends in ten bytes reads as 0.
    ASSERT_TRUE(WLXUIPBDecode(bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), r));
    EXPECT_EQ(r.reason, 0);
}

TEST(UIPBMessagesTest, FlaggedZeroDiffersFromAbsent) {
    WLXUIPBUIPluginTriggerRequest a, b;
    a.reason = 0;
    EXPECT_NE(a, b);
}

// A value nested deeper than the limit fails the read instead of recursing on.
TEST(UIPBMessagesTest, NestingDepthIsLimited) {
    auto nest = [](int depth) {
        WLXUIPBPropertyValue v;
        v.stringValue = "leaf";
        for (int i = 0; i < depth; ++i) {
            WLXUIPBPropertyValue outer;
            outer.arrayValues.push_back(v);
            v = outer;
        }
        WLXUIPBProperty p;
        p.value = v;
        WLXUIPBUIPluginTriggerRequest r;
        r.dictionarys.push_back(p);
        return WLXUIPBEncode(r);
    };
    WLXUIPBUIPluginTriggerRequest r;
    EXPECT_TRUE(WLXUIPBDecode(nest(kWLXUIPBMaxNestingDepth - 3), r));
    EXPECT_FALSE(WLXUIPBDecode(nest(kWLXUIPBMaxNestingDepth + 1), r));
}

}  // namespace
}  // namespace whirlex
