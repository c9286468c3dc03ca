/*
 * Checks that the wire forms survive a round trip and that decoding refuses malformed input.
 * Envelopes and device records pass through property list values, frames through byte buffers with
 * a four-byte length in front of a binary property list. The edited envelopes start from one valid
 * sample and change a single key, so a refusal can be put down to that change. Decoders return a
 * result that tests false on failure, which is why successes are asserted before they are
 * dereferenced.
 */
#include <gtest/gtest.h>

#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"

namespace kestros::lks {
namespace {

// Valid message envelope that the rejection cases change one key at a time. No kind is set, and
// the dictionary payload fits that default; the time-out sits in the options, where timeout()
// finds it.
Envelope sample() {
    Envelope e;
    e.service = "com.quillon.private.alvorn.drumvel.settings";
    e.payload = plist::Value::dictionary({{"phone.services.1", "DeleteKey"}});
    e.identifier = "ID-1";
    e.priority = 200;
    e.options = plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, 86400.0}});
    e.senderID = "A";
    return e;
}

TEST(LksWire, EnvelopeSurvivesTheWire) {
    auto back = envelopeFromValue(envelopeToValue(sample()));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->service, sample().service);
    EXPECT_EQ(back->payload, sample().payload);
    EXPECT_EQ(back->priority, 200);
    EXPECT_EQ(back->timeout(), 86400.0);
    EXPECT_EQ(back->senderID, "A");
}

TEST(LksWire, DeviceRecordKeepsWhetherTheDeviceIsInReach) {
    DeviceRecord away{"PHONE-1", "Phone", "Phone14,2", "acct", true};
    away.isConnected = false;
    away.productName = "Phone OS";
    away.productVersion = "9.1";
    away.productBuildVersion = "9B77";
    auto back = recordFromValue(recordToValue(away));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_FALSE(back->isConnected);
    EXPECT_EQ(back->productName, "Phone OS");
    EXPECT_EQ(back->productVersion, "9.1");
    EXPECT_EQ(back->productBuildVersion, "9B77");
    EXPECT_TRUE(back->isDefaultPairedDevice);
    // A record from a peer that does not say counts as in reach.
    auto old = recordFromValue(plist::Value::dictionary({{"id", "PHONE-2"}}));
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isConnected);
    EXPECT_TRUE(old->isNearby);
    EXPECT_EQ(old->lastActivityDate, 0);
    EXPECT_EQ(old->productBuildVersion, "");
    // A build text of 4096 characters fails the whole record rather than being dropped, unlike a
    // field of the wrong kind, which falls back to its default.
    EXPECT_FALSE(recordFromValue(plist::Value::dictionary({{"id", "PHONE-2"}, {"productBuild", std::string(4096, 'b')}})));
}

TEST(LksWire, DeviceRecordKeepsWhetherTheDeviceIsNearbyAndWhenItWasLastSeen) {
    DeviceRecord cloud{"PHONE-1", "Phone", "Phone14,2", "acct", true};
    cloud.isNearby = false;
    // The half second shows that the fraction survives; .5 is exact in binary, so the equality
    // check below needs no tolerance.
    cloud.lastActivityDate = 788918400.5;
    auto back = recordFromValue(recordToValue(cloud));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_FALSE(back->isNearby);
    EXPECT_EQ(back->lastActivityDate, 788918400.5);
    // Fields of the wrong kind count as absent.
    auto odd = recordFromValue(plist::Value::dictionary({{"id", "PHONE-2"}, {"nearby", "no"}, {"lastActivity", "yesterday"}}));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->isNearby);
    EXPECT_EQ(odd->lastActivityDate, 0);
}

TEST(LksWire, RejectsMalformedEnvelopes) {
    struct Case {
        const char* name;
        plist::Value value;
    };
    // Encodes a new sample on every call, so an edit never carries over to another case.
    auto with = [](const char* key, plist::Value v) {
        plist::Dictionary d(envelopeToValue(sample()));
        d.set(key, std::move(v));
        return d.freeze();
    };
    auto without = [](const char* key) {
        plist::Dictionary d(envelopeToValue(sample()));
        d.remove(key);
        return d.freeze();
    };
    Case cases[] = {
        {"not a dictionary", plist::Value::array({})},
        {"empty service", with("service", "")},
        {"no payload", without("payload")},
        {"kind out of range", with("kind", 3)},
        {"message payload as data", with("payload", plist::Value::data(plist::Bytes{1}))},
        {"data payload as dictionary", with("kind", 1)},
        {"protobuf type too large", with("type", 70000)},
        {"identifier not a string", with("identifier", 5)},
        {"no identifier", without("identifier")},
    };
    for (auto& c : cases) EXPECT_FALSE(envelopeFromValue(c.value)) << c.name;
}

TEST(LksWire, FramesSplitAcrossReadsComeOutWhole) {
    auto a = *encodeFrame(plist::Value::dictionary({{"op", "a"}}));
    auto b = *encodeFrame(plist::Value::dictionary({{"op", "b"}}));
    std::vector<uint8_t> stream(a);
    stream.insert(stream.end(), b.begin(), b.end());
    // Holds all of frame a and three bytes of b, one short of b's length field. takeFrames must
    // hand out a, remove its bytes and leave these three for the next read.
    std::vector<uint8_t> buffer(stream.begin(), stream.begin() + long(a.size()) + 3);
    auto first = takeFrames(buffer);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->at(0).getString("op"), "a");
    EXPECT_EQ(buffer.size(), 3u);
    buffer.insert(buffer.end(), stream.begin() + long(a.size()) + 3, stream.end());
    auto second = takeFrames(buffer);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->at(0).getString("op"), "b");
    EXPECT_TRUE(buffer.empty());
}

TEST(LksWire, RejectsBadFrames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // An empty array is a valid property list, so with a correct length in front the frame fails
    // only for not being a dictionary. Its length fits in the last of the four bytes, the lowest
    // one.
    auto array = *plist::encodeBinary(plist::Value::array({}));
    std::vector<uint8_t> notDict = {0, 0, 0, uint8_t(array.size())};
    notDict.insert(notDict.end(), array.begin(), array.end());
    Case cases[] = {
        {"zero length", {0, 0, 0, 0}},
        {"longer than the limit", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"not a property list", {0, 0, 0, 3, 'a', 'b', 'c'}},
        {"not a dictionary", notDict},
    };
    for (auto& c : cases) {
        // takeFrames changes the buffer it is given, so each case passes a copy.
        auto buffer = c.bytes;
        EXPECT_FALSE(takeFrames(buffer)) << c.name;
    }
}

}  // namespace
}  // namespace kestros::lks
