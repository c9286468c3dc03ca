/*
 * Checks the seven-byte hash by which one device names an activity to another, then the
 * continuation error codes and the record of ping results. A kind and a string go in and the hash
 * comes out; the way back runs through a lookup table filled by built-in strings, by registration
 * and, for some kinds, by hashing itself. That table belongs to the process and not to a test, so
 * the order of hashing, registering, resetting and looking up decides what a lookup answers. The
 * error and ping tests work on plain values and need no device fixture.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/PingResults.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::activity;

namespace {

class ActivityHashTest : public kestros::testing::DeviceTest {
protected:
    // The lookup table outlives a test. One test registers the string behind 28 71 12 36 be c9 ef,
    // and without this reset a later test that expects the same hash to be undeclared could get
    // the full string instead.
    void TearDown() override {
        resetAdvertisementStringsForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(ActivityHashTest, EveryKindIsRecoveredFromItsBytes) {
    struct Case {
        int kind;
        std::string string;
    } cases[] = {
        {1, advertisementString("Q7TEAM", "com.example.notes.editing")},
        {2, "www.example.org"},
        {3, kFetchSamplePayloadString},
        {4, "NOTIFICATION#" + advertisementString("Q7TEAM", "com.example.notes.reply")},
        {5, kDebugPongString},
    };
    for (auto& c : cases) {
        auto h = advertisementHash(c.kind, c.string);
        ASSERT_TRUE(h) << c.kind;
        EXPECT_EQ(h->size(), kAdvertisementHashSize);
        EXPECT_EQ(advertisementHashKind(*h), c.kind);
        // Hashing does not teach the table strings of kinds 1 and 4. Without the registration the
        // lookup below would answer a '#' and hex digits instead of the string.
        if (c.kind == 1 || c.kind == 4) {
            ASSERT_TRUE(registerAdvertisementString(c.kind, c.string));
        }
        EXPECT_EQ(advertisementLookupString(*h), c.string);
        // The same string under another kind is another hash.
        int other = c.kind % 5 + 1;
        // The other kind is the next one, wrapping at the end: kind 1 is tried against 2, and kind
        // 5 against 5 % 5 + 1 = 1. It stays within 1 to 5, so the second hash exists and may be
        // dereferenced.
        EXPECT_FALSE(advertisementHashesMatch(*h, *advertisementHash(other, c.string))) << c.kind;
    }
    // Kinds run from 1 to 5. A number on either side gives an empty result, and registration
    // refuses it too.
    for (int kind : {0, 6, 7, -1}) EXPECT_FALSE(advertisementHash(kind, "x")) << kind;
    EXPECT_FALSE(registerAdvertisementString(6, "x"));
}

// The top three bits of the first byte hold the kind: 0xb5 is 101 10101, so 5, and 0x28 is 001
// 01000, so 1. If these expectations change, devices with the old and the new code no longer
// recognize each other's hashes.
TEST_F(ActivityHashTest, EveryDeviceComputesTheSameBytes) {
    // Fixed bytes: a device built from this code anywhere computes exactly these.
    EXPECT_EQ(*advertisementHash(5, kDebugPingString), (Bytes{0xb5, 0xe5, 0x48, 0xce, 0xf8, 0x6a, 0x00}));
    EXPECT_EQ(*advertisementHash(1, "Q7TEAM:com.example.notes.editing"),
              (Bytes{0x28, 0x71, 0x12, 0x36, 0xbe, 0xc9, 0xef}));
    EXPECT_EQ(advertisementString("Q7TEAM", "com.example.notes.editing"), "Q7TEAM:com.example.notes.editing");
    // An empty team keeps its colon, so the type cannot be mistaken for a string without a team
    // part.
    EXPECT_EQ(advertisementString("", "t"), ":t");
}

TEST_F(ActivityHashTest, AReceivedHashIsLookedUpInTheDevicesOwnTable) {
    // Built in on every device.
    EXPECT_EQ(advertisementLookupString(Bytes{0xb5, 0xe5, 0x48, 0xce, 0xf8, 0x6a, 0x00}), kDebugPingString);
    EXPECT_EQ(advertisementLookupString(*advertisementHash(3, kFetchSamplePayloadString)), kFetchSamplePayloadString);

    // A team-and-type hash from another device is known once the app registry declared the type.
    Bytes received{0x28, 0x71, 0x12, 0x36, 0xbe, 0xc9, 0xef};
    EXPECT_EQ(advertisementHashKind(received), 1);
    // Until the string is declared, a kind 1 hash looks up to '#' and its seven bytes in
    // lower-case hex.
    EXPECT_EQ(advertisementLookupString(received), "#28711236bec9ef");
    ASSERT_TRUE(registerAdvertisementString(1, "Q7TEAM:com.example.notes.editing"));
    EXPECT_EQ(advertisementLookupString(received), "Q7TEAM:com.example.notes.editing");
    // The 9-byte advertisement carries the hash first.
    Bytes advert = received;
    advert.push_back(0x01);
    advert.push_back(0x7f);
    EXPECT_EQ(advertisementLookupString(advert), "Q7TEAM:com.example.notes.editing");
    // Matching compares the hash part, so nine bytes and seven bytes agree when the first seven
    // do.
    EXPECT_TRUE(advertisementHashesMatch(advert, received));

    // The first entry has a valid kind in its top bits, since 0x28 gives 1, but is shorter than a
    // hash. 0x08 gives kind 0 and 0xe8 gives kind 7, both just outside the range.
    struct Case {
        const char* what;
        Bytes bytes;
    } unknown[] = {
        {"too short", {0x28, 0x71, 0x12}},
        {"kind 0", {0x08, 1, 2, 3, 4, 5, 6}},
        {"kind 7", {0xe8, 1, 2, 3, 4, 5, 6}},
        {"empty", {}},
    };
    for (auto& c : unknown) {
        EXPECT_FALSE(advertisementHashKind(c.bytes)) << c.what;
        EXPECT_FALSE(advertisementLookupString(c.bytes)) << c.what;
        // Malformed bytes do not match even themselves, so two broken advertisements are not taken
        // for the same activity.
        EXPECT_FALSE(advertisementHashesMatch(c.bytes, c.bytes)) << c.what;
        EXPECT_FALSE(advertisementDebugValue(c.bytes)) << c.what;
    }
    // A hash of a known kind that nobody declared.
    EXPECT_FALSE(advertisementLookupString(Bytes{0x48, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ActivityHashTest, AnUnregisteredTeamAndTypeHashLooksUpToTheSameKeyAfterARestart) {
    // What a daemon stores under the lookup string of a dynamic activity's hash must be found again
    // by the next daemon, which never hashed that string.
    struct Case {
        int kind;
        std::string string;
    } cases[] = {
        {1, "MAPSTEAM01:com.quillon.maps.route:harlow-quay"},
        {4, "NOTIFICATION#MAPSTEAM01:com.quillon.maps.reply"},
    };
    for (auto& c : cases) {
        Bytes h = *advertisementHash(c.kind, c.string);
        auto before = advertisementLookupString(h);
        ASSERT_TRUE(before) << c.kind;
        EXPECT_EQ(before->front(), '#') << c.kind;
        // The reset stands in for the restart: the table is emptied, yet the key must come out the
        // same because it is built from the hash bytes alone.
        resetAdvertisementStringsForTests();
        EXPECT_EQ(advertisementLookupString(h), before) << c.kind;
        // The 9-byte advertisement reads the same.
        Bytes advert = h;
        advert.insert(advert.end(), {0x00, 0x82});
        EXPECT_EQ(advertisementLookupString(advert), before) << c.kind;
    }
    // Other kinds still know only what this device hashed or registered.
    Bytes host = *advertisementHash(2, "pages.example");
    // For kind 2 hashing is enough to teach the string, and the reset makes the device forget it
    // again.
    EXPECT_EQ(advertisementLookupString(host), "pages.example");
    resetAdvertisementStringsForTests();
    EXPECT_FALSE(advertisementLookupString(host));
}

TEST_F(ActivityHashTest, TheDebugValueRidesInTheDebugHash) {
    Bytes pong = debugAdvertisementHash(kDebugPongString, 0x5c);
    EXPECT_EQ(advertisementDebugValue(pong), 0x5c);
    EXPECT_EQ(advertisementHashKind(pong), 5);
    EXPECT_EQ(advertisementLookupString(pong), kDebugPongString);
    // The value is left out of the comparison, so two pongs with 0x5c and 0x01 match, while a ping
    // and a pong with the same value do not.
    EXPECT_TRUE(advertisementHashesMatch(pong, debugAdvertisementHash(kDebugPongString, 0x01)));
    EXPECT_FALSE(advertisementHashesMatch(pong, debugAdvertisementHash(kDebugPingString, 0x5c)));
    // Only kind 5 carries a value; a kind 3 hash answers none although its length is right.
    EXPECT_FALSE(advertisementDebugValue(*advertisementHash(3, kFetchSamplePayloadString)));
}

TEST(ActivityErrors, CodesHaveNamesAndCarryTheirCause) {
    EXPECT_EQ(continuationErrorName(-101), "KRActivityContinuationErrorNotAllowed");
    EXPECT_EQ(continuationErrorName(-110), "KRActivityContinuationErrorPayloadTooLarge");
    EXPECT_EQ(continuationErrorName(-112), "KRActivityContinuationErrorMissingEntitlement");
    // -100 and -113 lie just outside the named codes, which start at -101 and end at -112.
    EXPECT_FALSE(continuationErrorName(-100));
    EXPECT_FALSE(continuationErrorName(-113));

    // The cause is kept twice: as the underlying error, which can still be tested as a POSIX
    // error, and as its description under the info key. The cause itself does not count as a
    // continuation error.
    Error cause = Error::posix(ETIMEDOUT, "fetch timed out");
    Error e = continuationError(KRActivityContinuationErrorFetchFailed, cause);
    EXPECT_TRUE(isContinuationError(e, -105));
    EXPECT_FALSE(isContinuationError(cause));
    ASSERT_TRUE(e.underlying());
    EXPECT_TRUE(e.underlying()->isPosix(ETIMEDOUT));
    EXPECT_EQ(e.stringInfo(KRActivityContinuationUnderlyingErrorKey), cause.description());
    EXPECT_EQ(e.localizedDescription(), "KRActivityContinuationErrorFetchFailed");
}

TEST(PingResults, DevicesStatusesErrorsAndTheAverage) {
    auto r = KRPingResults::create();
    r->addDevice("A");
    r->setStatus("A", KRPingResults::Matched);
    // Adding a known device again must not set it back to an unknown status. B and C below are not
    // added first; setting a status or an error creates their entries.
    r->addDevice("A");  // keeps the status
    r->setStatus("B", KRPingResults::Mismatched);
    r->setError("C", continuationError(KRActivityContinuationErrorTimedOut));
    r->updatePingAverageWithInterval(1.0);
    r->updatePingAverageWithInterval(2.0);
    // NaN and negative intervals are dropped and not counted, so the average is (1.0 + 2.0) / 2 =
    // 1.5 with a count of 2. One NaN let in would turn the whole average into NaN.
    r->updatePingAverageWithInterval(std::nan(""));
    r->updatePingAverageWithInterval(-1);
    EXPECT_DOUBLE_EQ(r->averagePingInterval(), 1.5);
    EXPECT_EQ(r->pingCount(), 2u);
    auto devices = r->devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices["A"].status, KRPingResults::Matched);
    EXPECT_EQ(devices["B"].status, KRPingResults::Mismatched);
    EXPECT_TRUE(devices["C"].error->is(KRActivityContinuationErrorDomain, -109));

    // The copy must hold its own devices, since clearing the original afterwards leaves its three
    // entries in place.
    auto copy = r->copy();
    r->clear();
    EXPECT_TRUE(r->devices().empty());
    EXPECT_EQ(r->pingCount(), 0u);
    EXPECT_EQ(copy->devices().size(), 3u);

    // Comparing the dictionaries covers the whole record in one step, and the error of C keeps its
    // domain and code on the way.
    auto back = KRPingResults::fromDictionary(copy->dictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dictionary(), copy->dictionary());
    EXPECT_TRUE(back->devices()["C"].error->is(KRActivityContinuationErrorDomain, -109));

    EXPECT_FALSE(KRPingResults::fromDictionary(plist::Value("not a record")));
    // A value that is not a dictionary gives no record at all, but wrong types inside one are
    // tolerated: the count "two" reads as 0 and the rest still loads.
    auto odd = KRPingResults::fromDictionary(
        plist::Value::dictionary({{"devices", plist::Value::dictionary({{"X", "garbage"}})}, {"count", "two"}}));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->devices()["X"].status, KRPingResults::Unknown);
    EXPECT_EQ(odd->pingCount(), 0u);
}

}  // namespace
