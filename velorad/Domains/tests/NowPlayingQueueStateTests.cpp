// The queue state filled from the media-remote answers: schema checks, the item and its
// identifier URL, and what finalising without an application leaves.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Domains/VCOMPQueueStateVLDAdditions.h"

namespace {

namespace vco = kestros::vco;
using kestros::plist::Value;

// Feeds now-playing dictionaries into a queue state and checks what ends up in it. The info is
// first held against a schema, then supplies the item, its source, the queue position and the
// rate; the playback state is set by a separate call. Finalising comes last, since it judges what
// the earlier calls stored and blanks it when no application identifier is set. Several messages
// are checked through the log, because a rejected value is dropped without an error to the caller.
class NowPlayingQueueStateTest : public kestros::testing::DeviceTest {
protected:
    bool logged(const std::string& text) { return logs().contains(text); }
};

TEST_F(NowPlayingQueueStateTest, AMistypedValueIsDroppedAndTheRestIsUsed) {
    auto state = vco::VCOMPQueueState::create();
    // The title is the integer 7 where the schema wants a string, so it is logged and left out
    // while the album and artist still make an item.
    VLDQueueStateSetNowPlayingInfo(*state, Value::dictionary({{"title", Value::integer(int64_t{7})},
                                                              {"album", Value("Low Tide")},
                                                              {"artist", Value("The Quillers")},
                                                              {"queueIndex", Value::integer(int64_t{2})},
                                                              {"totalQueueCount", Value::integer(int64_t{9})},
                                                              {"playbackRate", Value(1.0)},
                                                              {"notInTheSchema", Value("x")}}));
    EXPECT_TRUE(logged("Bad NowPlaying Info, expected string for key title but got"));
    auto item = state->listeningToItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->encodedClassName(), "MPMediaItem");
    EXPECT_FALSE(item->title());
    EXPECT_EQ(item->album(), "Low Tide");
    EXPECT_EQ(item->artist(), "The Quillers");
    // Nothing in this info points to radio, so the source is the local one.
    EXPECT_EQ(state->source(), vco::VCOMPEntitySourceLocalValue);
    ASSERT_TRUE(state->playbackQueuePosition());
    // The index 2 and the count 9 are carried over as given, with no shift between zero-based and
    // one-based counting.
    EXPECT_EQ(state->playbackQueuePosition()->index(), 2u);
    EXPECT_EQ(state->playbackQueuePosition()->queueSize(), 9u);
    EXPECT_EQ(state->playbackRate(), 1.0);
}

TEST_F(NowPlayingQueueStateTest, TheIdentifierURLTakesStoreThenExternalThenDeviceIdentifiers) {
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> info;
        std::optional<std::string> expected;
    };
    // Strings are percent-encoded as a path: the space in "a b/c" becomes %20 while the slash
    // stays, and the question mark in "q?1" becomes %3F, as it would otherwise begin a query. The
    // reals 1e30 and -1e19 lie outside the signed 64-bit range, which ends near 9.22e18 either
    // way, so they must not be converted to integers.
    const std::vector<Case> cases = {
        {"store wins", {{"storeIdentifier", Value::integer(int64_t{1234})}, {"externalContentIdentifier", Value("ext")},
                        {"uniqueIdentifier", Value("u1")}}, "x-vcompmeditem://store/1234"},
        {"external before unique", {{"externalContentIdentifier", Value("a b/c")}, {"uniqueIdentifier", Value("u1")}},
         "x-vcompmeditem://external/a%20b/c"},
        {"unique string", {{"uniqueIdentifier", Value("q?1")}}, "x-vcompmeditem://device/q%3F1"},
        {"unique number", {{"uniqueIdentifier", Value::integer(int64_t{88})}}, "x-vcompmeditem://device/88"},
        // Numbers given as reals: whole ones print as integers, others as they are, none is cut.
        {"store real", {{"storeIdentifier", Value(1234.0)}}, "x-vcompmeditem://store/1234"},
        {"store fraction", {{"storeIdentifier", Value(12.5)}}, "x-vcompmeditem://store/12.5"},
        {"store beyond 64 bits", {{"storeIdentifier", Value(1e30)}}, "x-vcompmeditem://store/1e+30"},
        {"unique beyond 64 bits", {{"uniqueIdentifier", Value(-1e19)}}, "x-vcompmeditem://device/-1e+19"},
        {"unique date", {{"uniqueIdentifier", Value::date(10.0)}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The URL is built from info that has passed the schema, so each case runs through both
        // steps.
        const auto validated = VLDValidatedNowPlayingInfo(Value::dictionary(c.info), VLDNowPlayingInfoSchema());
        EXPECT_EQ(VLDMediaItemIdURLFromNowPlayingInfo(validated), c.expected) << c.name;
    }
    // The log gathers over the whole loop; this line can only come from the case with a date.
    EXPECT_TRUE(logged("gave unexpected item of class date"));
    EXPECT_TRUE(logged("There is no valid media item ID for the given now playing info"));
}

TEST_F(NowPlayingQueueStateTest, AnEmptyItemIsDiscardedButAnAdvertisementIsKept) {
    auto state = vco::VCOMPQueueState::create();
    // A source set beforehand shows that discarding the item leaves the field alone; on a fresh
    // state, untouched and cleared would look the same.
    state->setSource(std::string("Earlier"));
    VLDQueueStateSetNowPlayingInfo(*state, Value::dictionary({{"radioStationHash", Value("r")}}));
    EXPECT_FALSE(state->listeningToItem());
    EXPECT_EQ(state->source(), "Earlier") << "left as it was";
    // The position is created even without an item, and the missing count and rate read as zero
    // rather than as absent.
    ASSERT_TRUE(state->playbackQueuePosition());
    EXPECT_EQ(state->playbackQueuePosition()->queueSize(), 0u);
    EXPECT_EQ(state->playbackRate(), 0.0);

    // The same radio hash as before, on the same state: the advertisement flag alone makes the
    // item worth keeping, and only now does the source change to radio.
    VLDQueueStateSetNowPlayingInfo(*state, Value::dictionary({{"isAdvertisement", Value(true)}, {"radioStationHash", Value("r")}}));
    ASSERT_TRUE(state->listeningToItem());
    EXPECT_EQ(state->listeningToItem()->encodedClassName(), "MPAd");
    EXPECT_EQ(state->source(), vco::VCOMPEntitySourceRadioValue);

    // Not a dictionary at all: nothing is taken from it.
    auto blank = vco::VCOMPQueueState::create();
    VLDQueueStateSetNowPlayingInfo(*blank, Value("garbage"));
    EXPECT_FALSE(blank->listeningToItem());
    // Read without a null check, so a position must exist even when the info is no dictionary.
    EXPECT_EQ(blank->playbackQueuePosition()->index(), 0u);
}

TEST_F(NowPlayingQueueStateTest, LanguageOptionsAreCarriedOver) {
    auto state = vco::VCOMPQueueState::create();
    VLDQueueStateSetNowPlayingInfo(*state, Value::dictionary({{"title", Value("T")},
                                                              {"availableLanguageOptions", Value::array({Value("en"), Value("fr")})},
                                                              {"currentLanguageOptions", Value("en")}}));
    auto options = state->audioAndSubtitleLanguageOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->get("available")->size(), 2u);
    // Each list is checked by itself: the plain string for the current options is dropped, while
    // the array of available ones stays.
    EXPECT_FALSE(options->get("current")) << "not an array";
}

TEST_F(NowPlayingQueueStateTest, PlaybackStatesAboveFourAreStoredAsZero) {
    auto state = vco::VCOMPQueueState::create();
    // 4 is the highest value kept, and 7 becomes 0. The input is signed, so -1 has to be caught as
    // well, or it would turn into a huge unsigned number. One state serves all the pairs, so each
    // 0 must overwrite what was stored before.
    for (auto [given, stored] : std::vector<std::pair<int64_t, uint64_t>>{{4, 4}, {7, 0}, {-1, 0}, {1, 1}}) {
        VLDQueueStateSetAppPlaybackState(*state, given);
        EXPECT_EQ(state->state(), stored) << given;
    }
}

TEST_F(NowPlayingQueueStateTest, FinalisingWithoutAnApplicationBlanksTheState) {
    auto state = vco::VCOMPQueueState::create();
    VLDQueueStateSetNowPlayingInfo(*state, Value::dictionary({{"title", Value("T")}, {"playbackRate", Value(1.0)}}));
    // State 1 counts as playing, which is what makes finalising log the first message below.
    VLDQueueStateSetAppPlaybackState(*state, 1);
    VLDQueueStateValidateAndFinalize(*state);
    EXPECT_TRUE(logged("NowPlaying reports we are playing, but we have no ApplicationDisplayID for who is playing"));
    EXPECT_TRUE(logged("We have a NowPlaying listeningToItem but no ApplicationDisplayID for it"));
    // The state is replaced by 3 and not by 0, while the item, position, source and rate are
    // removed altogether.
    EXPECT_EQ(state->state(), 3u);
    EXPECT_FALSE(state->listeningToItem());
    EXPECT_FALSE(state->playbackQueuePosition());
    EXPECT_FALSE(state->source());
    EXPECT_FALSE(state->playbackRate());

    // The counterpart: the same title and state 1, but with an application identifier set before
    // finalising, so both survive.
    auto known = vco::VCOMPQueueState::create();
    known->setApplicationIdentifier(std::string("com.example.player"));
    VLDQueueStateSetNowPlayingInfo(*known, Value::dictionary({{"title", Value("T")}}));
    VLDQueueStateSetAppPlaybackState(*known, 1);
    VLDQueueStateValidateAndFinalize(*known);
    EXPECT_EQ(known->state(), 1u);
    EXPECT_TRUE(known->listeningToItem());
}

}  // namespace
