/*
 * Asks the manager for the payload behind some advertised bytes, as a peer device would, and
 * checks what comes back: content, an error packet or a plain error. The fixture supplies the
 * manager, a fake app and a clock that moves only when stepped. An item is advertised, the app is
 * set to answer or stay silent, and the bytes on air go back to the manager through request(), or
 * through requestWhileStepping() when the answer needs time to pass. Serving a payload also starts
 * a hold-back on the manager, which later requests in the same test inherit unless it is cleared.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/bt/Medium.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"
#include "trailmand/Server/tests/TRKAdvertisingTestSupport.h"

namespace trailmand {
namespace {

using kestros::plist::Value;
using testing::AdvertisingFixture;
namespace act = kestros::activity;

// Everything the completion callback delivered. The count lets a test tell a callback that never
// ran (0) from one that ran twice (2), which the optionals alone would not show.
struct Answer {
    std::optional<kestros::UUID> identifier;
    std::optional<Bytes> payload;
    std::optional<kestros::Error> error;
    int calls = 0;
};

class PayloadRequestTest : public AdvertisingFixture {
protected:
    // The default build is one that takes the newer encoding, so tests that do not set a build
    // compare against encodedUserInfo().
    kestros::activity::KRDevice peer(std::string build = "14A1") {
        return {"7C41D2B8-0E55-4A63-9F12-3B8D6A0C5E94", "Field phone", "Phone7,1", kTRKPhoneOSProductName, build};
    }
    // An advertised item with content.
    TRKAdvertisableItemPtr advertised() {
        auto i = item("com.fieldnotes.note");
        i->setEncodedUserInfo(act::packUserInfo(Value::dictionary({{"page", Value(int64_t(4))}})));
        pickAndAdvertise(i);
        return i;
    }
    // Returns what the callback left in a local it holds by reference, so the manager has to call
    // back before its own call returns. If the answer depends on the clock, this blocks the
    // calling thread, and requestWhileStepping() is needed instead.
    Answer request(const Bytes& bytes, const kestros::activity::KRDevice& device) {
        Answer a;
        manager->activityPayloadForAdvertisementPayload(*manager->advertiser(), bytes, device,
                                                        [&](auto id, auto payload, auto error) {
                                                            a.identifier = id;
                                                            a.payload = std::move(payload);
                                                            a.error = std::move(error);
                                                            ++a.calls;
                                                        });
        return a;
    }
    // The request on a thread of its own (the advertiser's), the clock stepped until it is answered.
    Answer requestWhileStepping(const Bytes& bytes, double stepSeconds) {
        Answer a;
        // Atomic because the request thread sets it while this thread polls it. The answer itself
        // is a plain value and is read only after the join.
        std::atomic<bool> done{false};
        std::thread t([&] {
            a = request(bytes, peer());
            done = true;
        });
        if (stepSeconds > 0) {
            // Waits until the app has been asked before the first step. Time moved earlier would
            // pass before the manager's wait had begun, and the timing expectations would no
            // longer hold.
            app->waitForRequest();
            for (int n = 0; n < 100 && !done; ++n) {
                clock().advance(std::chrono::duration_cast<kestros::time::Duration>(
                    std::chrono::duration<double>(stepSeconds)));
                std::this_thread::yield();
                // Gives the request thread real time to notice the step before the next one.
                // Without it the clock could run far past the timeout: 100 steps of 0.25 s make 25
                // s.
                for (int spin = 0; spin < 1000 && !done; ++spin) std::this_thread::yield();
            }
        }
        t.join();
        return a;
    }
    // Null when the answer carried no payload, so a test that dereferences the result directly
    // relies on a payload being there.
    static std::shared_ptr<DedoZeduzedeToBTLEPayload> decode(const Answer& a) {
        return a.payload ? DedoZeduzedeToBTLEPayload::initWithData(*a.payload) : nullptr;
    }
    // A plain refusal: one call, the given code, and neither identifier nor payload. An error
    // packet does not match, since it arrives as a payload with no error beside it.
    static bool isError(const Answer& a, int64_t code) {
        return a.calls == 1 && !a.identifier && !a.payload && a.error && act::isContinuationError(*a.error, code);
    }
};

TEST_F(PayloadRequestTest, AnsweredFromTheAppsSaveAndToldWhenSent) {
    auto i = advertised();
    app->dirty = true;
    app->answersAtOnce = true;
    // The save moves the item from page 4 to page 5 during the request. The comparison below reads
    // the item afterwards, so a payload built before the save would still hold page 4 and fail.
    app->save = [&] { i->setEncodedUserInfo(act::packUserInfo(Value::dictionary({{"page", Value(int64_t(5))}}))); };
    auto a = request(*onAir(), peer());
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(a.identifier, i->uuid());
    auto packet = decode(a);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->userInfoPayload(), i->encodedUserInfo()) << "the newer encoding, after the save";
    EXPECT_EQ(packet->title(), "Heron survey");
    EXPECT_EQ(packet->activityType(), "com.fieldnotes.note");
    EXPECT_EQ(app->updateRequests.load(), 1);

    // The app hears of the hand-over through this separate call, made with the identifier the
    // request returned.
    manager->didSendPayloadForActivityIdentifier(*manager->advertiser(), i->uuid(), peer(), std::nullopt);
    EXPECT_EQ(app->resumed.load(), 1);

    setBool("DEBUGDontSendActivityTitle", true);
    auto untitled = decode(request(*onAir(), peer()));
    ASSERT_TRUE(untitled);
    // Accepts a missing title as well as an empty one.
    EXPECT_EQ(untitled->title().value_or(""), "") << "an empty title reads back as none";
}

TEST_F(PayloadRequestTest, AnAppThatCouldNotEncodeItsActivityGivesThePeerItsError) {
    auto i = advertised();
    app->dirty = true;
    app->answersAtOnce = true;
    const auto failure = act::continuationError(act::KRActivityContinuationErrorInvalidActivity, "no encoding");
    // What the app's failed save leaves on its item.
    app->save = [&] { i->setEncodedUserInfoError(failure); };
    // The item still holds the page 4 content from advertised() beside the new error, so this
    // request shows that the error takes precedence.
    auto a = request(*onAir(), peer());
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.error) << "an error packet travels as payload";
    EXPECT_EQ(a.identifier, i->uuid());
    auto packet = decode(a);
    ASSERT_TRUE(packet);
    auto error = packet->error();
    ASSERT_TRUE(error) << "not the content the item had before";
    EXPECT_TRUE(act::isContinuationError(*error, act::KRActivityContinuationErrorInvalidActivity));
    EXPECT_FALSE(packet->userInfoPayload());
    EXPECT_TRUE(logs().contains("-- ENCODING error from client instead of payload, " + i->logString() + " / "));

    // The next record the app sends stands again.
    app->save = [&] { i->update(*i->copyTrailmarkInfoWithUUID(true)); };
    // Updating the item from a copy of its own record clears the stored error, so the old content
    // is served once more.
    auto again = decode(request(*onAir(), peer()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->error());
    EXPECT_EQ(again->userInfoPayload(), i->encodedUserInfo());
    EXPECT_FALSE(i->encodedUserInfoError());
}

TEST_F(PayloadRequestTest, TheSentNoticeReachesTheOwnerOnlyWhileAdvertisingIsAllowed) {
    auto i = advertised();
    // Each half breaks one condition only: first an unknown identifier while advertising is
    // allowed, then the real identifier while it is not. The two log lines tell the cases apart.
    manager->didSendPayloadForActivityIdentifier(*manager->advertiser(), kestros::UUID::random(), peer(), std::nullopt);
    EXPECT_EQ(app->resumed.load(), 0) << "no item of that identifier";
    EXPECT_TRUE(logs().contains("was resumed on another device, so inform (if desired) the author"));
    setBool("ActivityAdvertisingAllowed", false);
    manager->didSendPayloadForActivityIdentifier(*manager->advertiser(), i->uuid(), peer(), std::nullopt);
    EXPECT_EQ(app->resumed.load(), 0);
    EXPECT_TRUE(logs().contains("because self.activityAdvertisingAllowed == NO ignoring notification."));
}

TEST_F(PayloadRequestTest, APeerOnTheMediumGetsThePayloadFromTheAppsSave) {
    auto medium = kestros::bt::Medium::create();
    auto a = kestros::bt::Station::join(medium, {"A1F0C3D2-5E64-4B87-9A10-C2D3E4F5A6B7", "Wrist", "Watch3,1", "Watch", "9A1"});
    auto b = kestros::bt::Station::join(medium, {"7C41D2B8-0E55-4A63-9F12-3B8D6A0C5E94", "Field phone", "Phone7,1",
                                                 kTRKPhoneOSProductName, "14A1"});
    auto advertiserA = act::KRActivityAdvertiser::createOnStation(a);
    // The advertiser is created on station A and reaches the manager as its delegate, held weakly.
    // The request therefore passes over the medium instead of calling the manager directly as the
    // other tests do.
    advertiserA->setDelegate(std::weak_ptr<act::KRActivityAdvertiserDelegate>(manager));
    auto scannerB = act::KRActivityScanner::createOnStation(b, {});
    drain();

    auto i = advertised();
    app->dirty = true;
    app->answersAtOnce = true;
    app->save = [&] { i->setEncodedUserInfo(act::packUserInfo(Value::dictionary({{"page", Value(int64_t(9))}}))); };
    std::optional<Bytes> payload;
    std::optional<kestros::Error> error;
    bool done = false;
    // The callback fills locals by reference and may run only once the queues are drained, so done
    // is checked before the payload is used.
    scannerB->activityPayloadFromDevice(act::KRDevice::fromRecord(a->device()), *onAir(), [&](auto p, auto e) {
        payload = std::move(p);
        error = std::move(e);
        done = true;
    });
    drain();
    ASSERT_TRUE(done) << "answered without the clock moving";
    ASSERT_TRUE(payload) << (error ? error->description() : "");
    auto packet = DedoZeduzedeToBTLEPayload::initWithData(*payload);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->userInfoPayload(), i->encodedUserInfo()) << "the saved page, in the newer encoding";
    // Page 9 exists only in the save, whereas the item went on air with page 4.
    EXPECT_EQ(act::unpackUserInfo(*packet->userInfoPayload())->getInt("page"), 9);
}

TEST_F(PayloadRequestTest, ASilentAppGivesTheStalePayloadAfterOneSecond) {
    auto i = advertised();
    app->dirty = true;
    // Taken before the request so that the comparison is with the content as it stood when the app
    // was asked.
    auto stale = i->encodedUserInfo();
    const double asked = TRKPivantaManager::now();
    auto a = requestWhileStepping(*onAir(), 0.25);
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(decode(a)->userInfoPayload(), stale);
    EXPECT_TRUE(logs().contains("TIMED OUT!!! fetching item from uuid=" + i->uuid().string()));
    // One second of waiting for the app plus twelve of hold-back. It is a lower bound because the
    // clock moves in quarter seconds and may pass the timeout by a step or more before the request
    // thread runs.
    EXPECT_GE(*manager->dontAdvertiseAsCurrentUntil(), asked + 1 + 12) << "the hold-back counts from the hand-over";
    ASSERT_TRUE(app->answer()) << "a late answer is harmless";
    EXPECT_EQ(a.calls, 1);
}

TEST_F(PayloadRequestTest, NothingToServeIsNotAvailable) {
    {
        SCOPED_TRACE("a silent app and no content");
        // Unlike advertised(), this item never gets user info, so after the timeout there is no
        // stale content to fall back on.
        auto i = item("com.fieldnotes.empty");
        pickAndAdvertise(i);
        app->dirty = true;
        EXPECT_TRUE(isError(requestWhileStepping(*onAir(), 0.25), act::KRActivityContinuationErrorNotAvailable));
        EXPECT_TRUE(logs().contains("cannot be handed over"));
    }
    {
        SCOPED_TRACE("unknown bytes");
        // With nothing left to save, the refusal below comes from the unknown bytes and not from a
        // silent app.
        app->dirty = false;
        auto unknown = *TRKAdvertisingBytesForString(1, "TEAMOTHER.com.elsewhere.thing");
        EXPECT_TRUE(isError(request(unknown, peer()), act::KRActivityContinuationErrorNotAvailable));
        EXPECT_TRUE(logs().contains("RESPONDING: Unable to locate a trailmark for the payloadData"));
    }
    {
        SCOPED_TRACE("advertising not allowed");
        // Read while advertising is still allowed, so the request carries bytes that do match an
        // item and the switch alone causes the refusal.
        auto bytes = *onAir();
        setBool("ActivityAdvertisingAllowed", false);
        EXPECT_TRUE(isError(request(bytes, peer()), act::KRActivityContinuationErrorNotAvailable));
        // An empty callback is accepted: the call only has to return.
        manager->activityPayloadForAdvertisementPayload(*manager->advertiser(), bytes, peer(), {});
    }
}

TEST_F(PayloadRequestTest, AnItemNoLongerAdvertisedServesForTenSeconds) {
    auto i = advertised();
    auto bytes = *onAir();
    manager->removeAdvertisement();
    drain();
    // Nine seconds after removal the item still answers. The two further seconds below make
    // eleven, past the limit of ten.
    step(9);
    auto a = request(bytes, peer());
    EXPECT_EQ(a.identifier, i->uuid());
    step(2);
    EXPECT_TRUE(isError(request(bytes, peer()), act::KRActivityContinuationErrorNotAvailable));
}

TEST_F(PayloadRequestTest, AWebItemAnswersForItsEarlierPageForEightSeconds) {
    app->answersAtOnce = true;
    auto i = item(act::KRActivityTypeBrowsingWeb);
    i->setWebpageURL("https://herons.example/bay");
    pickAndAdvertise(i);
    const Bytes earlier = *onAir();
    // The age of the old bytes counts from when they went on air, not from when the new page
    // replaced them. The steps give 1 + 6 = 7 s, within eight, then 7 + 2 = 9 s, beyond it.
    step(1);
    i->setWebpageURL("https://otters.example/point");
    manager->triggerUpdateAdvertisement();
    drain();
    ASSERT_NE(*onAir(), earlier);
    step(6);
    EXPECT_EQ(request(earlier, peer()).identifier, i->uuid()) << "advertised 7 s ago";
    // The answer above started a hold-back. Clearing it leaves the age of the bytes as what
    // changes before the second request.
    manager->setDontAdvertiseAsCurrentUntil(std::nullopt);
    step(2);
    EXPECT_TRUE(isError(request(earlier, peer()), act::KRActivityContinuationErrorNotAvailable)) << "9 s ago";
}

TEST_F(PayloadRequestTest, PacketsOverTheLimitBecomeATooLargeErrorPacket) {
    setBool("DEBUGForceNewPayloadEncoder", true);
    auto i = advertised();
    i->setEncodedUserInfo(Bytes{});
    // The size of a packet with empty user info. Adding length - base bytes of content then gives
    // a packet of exactly the wanted length.
    const size_t base = decode(request(*onAir(), peer()))->encodeAsData().size();
    // The limit is inclusive: 9984 bytes go out as they are, and 9985 are replaced by an error
    // packet.
    for (size_t length : {size_t(9984), size_t(9985)}) {
        SCOPED_TRACE(length);
        i->setEncodedUserInfo(Bytes(length - base, 0x5A));
        auto a = request(*onAir(), peer());
        ASSERT_EQ(a.calls, 1);
        EXPECT_FALSE(a.error) << "an error packet travels as payload";
        auto packet = decode(a);
        ASSERT_TRUE(packet);
        if (length == 9984) {
            EXPECT_EQ(a.payload->size(), 9984u);
            EXPECT_FALSE(packet->error());
            continue;
        }
        auto error = packet->error();
        ASSERT_TRUE(error);
        EXPECT_TRUE(act::isContinuationError(*error, act::KRActivityContinuationErrorPayloadTooLarge));
        auto size = error->userInfo().find(act::KREncodedPayloadSizeKey);
        ASSERT_NE(size, error->userInfo().end());
        // The size reported is that of the packet that was refused, not of the small error packet
        // that carries it.
        EXPECT_EQ(std::get<int64_t>(size->second), 9985);
        EXPECT_TRUE(logs().contains("was 9985 bytes, larger than the maximum 9984"));
    }

    ASSERT_TRUE(manager->userDefaults().setObject(Value(int64_t(500)), "ActivityPayloadWarningSizeInBytes").ok());
    // The content alone passes the warning size of 500 yet stays far below 9984, so the packet is
    // logged and still sent.
    i->setEncodedUserInfo(Bytes(600, 0x5A));
    auto warned = request(*onAir(), peer());
    EXPECT_FALSE(decode(warned)->error()) << "sent anyway";
    EXPECT_TRUE(logs().contains("larger than the recommended maximum 500, which may cause"));
    EXPECT_TRUE(logs().contains("of - is")) << "an app whose bundle is not known yet";
    app->bundle = "com.fieldnotes.app";
    request(*onAir(), peer());
    EXPECT_TRUE(logs().contains("of com.fieldnotes.app is")) << "the warning names the owning app";
}

TEST_F(PayloadRequestTest, TheEncodingFollowsThePeersBuild) {
    auto i = advertised();
    // If both encodings were equal, the payload comparison in the loop would pass whichever one
    // was sent.
    ASSERT_NE(i->encodedUserInfo(), i->encodedUserInfoOld());
    struct Case {
        std::string product, build;
        bool newer;
    };
    // Builds compare by leading number, then letter, then trailing number. 13B1 is newer than
    // 13A126 although 1 is less than 126, while 13A125 falls one short. A build that lacks a part,
    // such as 13A or Beta, counts as old, and so does an unknown product whatever its build.
    const Case cases[] = {
        {kTRKPhoneOSProductName, "13A126", true}, {kTRKPhoneOSProductName, "13A125", false},
        {kTRKPhoneOSProductName, "14A1", true},   {kTRKPhoneOSProductName, "13B1", true},
        {kTRKPhoneOSProductName, "Beta", false},  {kTRKPhoneOSProductName, "13A", false},
        {kTRKDesktopOSProductName, "15A40", true}, {kTRKDesktopOSProductName, "15A39", false},
        {"Toaster", "99A1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product + " " + c.build);
        auto device = peer(c.build);
        device.productName = c.product;
        EXPECT_EQ(TRKPeerDeviceCanAcceptNewerPayload(device), c.newer);
        auto packet = decode(request(*onAir(), device));
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->userInfoPayload(), c.newer ? i->encodedUserInfo() : i->encodedUserInfoOld());
        // Each served request starts a hold-back, cleared here so that the next case does not
        // begin under the previous one.
        manager->setDontAdvertiseAsCurrentUntil(std::nullopt);
    }
    EXPECT_FALSE(TRKPeerDeviceCanAcceptNewerPayload(std::nullopt));

    setBool("DEBUGForceNewPayloadEncoder", true);
    setBool("DEBUGForceOldPayloadEncoder", true);
    // Build 13A1 is below the phone minimum of 13A126 and would get the old encoding by itself, so
    // the newer payload shows the switch overruling the build as well.
    EXPECT_EQ(decode(request(*onAir(), peer("13A1")))->userInfoPayload(), i->encodedUserInfo()) << "newer switch wins";
}

TEST_F(PayloadRequestTest, AfterServingThePresenceBitStaysClearForTwelveSeconds) {
    advertised();
    app->answersAtOnce = true;
    manager->setBacklightOn(true);
    // The flag is a bit in the byte at index 8 of the advertisement. It has to be set at the
    // start, or its absence later would prove nothing.
    ASSERT_TRUE(onAir()->at(8) & kTRKAdvertisementTimePresent);
    const double served = TRKPivantaManager::now();
    ASSERT_TRUE(request(*onAir(), peer()).payload);
    // Exact equality holds because the app answers at once and the clock has not moved since
    // served was read.
    EXPECT_EQ(manager->dontAdvertiseAsCurrentUntil(), served + 12);
    EXPECT_FALSE(manager->lastAdvertisementBytes()) << "built anew";
    step(0.6);
    EXPECT_FALSE(onAir()->at(8) & kTRKAdvertisementTimePresent) << "re-advertised without the bit, screen on";
    idleFor(0);
    // Measured from serving, 0.6 + 10.9 = 11.5 s, still inside the twelve. The next step of 0.6
    // makes 12.1 s, so the update triggered after it may set the bit again.
    step(10.9);
    idleFor(0);
    manager->triggerUpdateAdvertisement();
    drain();
    EXPECT_FALSE(onAir()->at(8) & kTRKAdvertisementTimePresent);
    step(0.6);
    idleFor(0);
    manager->triggerUpdateAdvertisement();
    step(0.6);
    EXPECT_TRUE(onAir()->at(8) & kTRKAdvertisementTimePresent) << "present again after the hold-back";

    setBool("DEBUGReadvertiseImmediately", true);
    ASSERT_TRUE(request(*onAir(), peer()).payload);
    EXPECT_TRUE(logs().contains("Skipping re-advertisement delay"));
}

TEST_F(PayloadRequestTest, PongsAndSamplePayloads) {
    setBool("DEBUGEnablePinging", true);
    // The number hashed into the ping bytes comes back as the whole payload, a single byte, under
    // a fixed identifier that belongs to no item.
    auto pong = act::debugAdvertisementHash(act::kDebugPongString, 0x2C);
    auto a = request(pong, peer());
    EXPECT_EQ(a.identifier, kestros::UUID::parse(kTRKPongActivityIdentifier));
    EXPECT_EQ(a.payload, Bytes{0x2C});
    {
        SCOPED_TRACE("a pong on air ends when a peer asks for it");
        auto i = advertised();
        EXPECT_EQ(request(pong, peer()).payload, Bytes{0x2C});
        EXPECT_TRUE(onAirIs(i)) << "no pong on air: the activity's advertisement stays";
        bool fired = false;
        auto timer = kestros::dispatch::TimerSource::create(manager->mainDispatchQ());
        timer->setHandler([&] { fired = true; });
        timer->resume();
        timer->setTimer(std::chrono::seconds(30));
        // Set up by hand as if a pong were running: a 30 s timer on the manager and the pong bytes
        // on its advertiser. Stepping 31 s afterwards would fire the timer if the request had only
        // dropped it without stopping it.
        manager->setPongTimer(timer);
        manager->advertiser()->advertiseAdvertisementPayload(pong, std::nullopt);
        EXPECT_EQ(request(pong, peer()).payload, Bytes{0x2C});
        EXPECT_FALSE(manager->pongTimer());
        EXPECT_FALSE(onAir()) << "the pong is withdrawn";
        step(31);
        EXPECT_FALSE(fired) << "its timer is stopped";
    }
    // The two switches are tried one at a time: pinging on with advertising off, then the reverse.
    // Either one being off is enough to refuse the pong.
    setBool("ActivityAdvertisingAllowed", false);
    EXPECT_TRUE(isError(request(pong, peer()), act::KRActivityContinuationErrorNotAvailable))
        << "no pong while advertising is off";
    setBool("ActivityAdvertisingAllowed", true);
    setBool("DEBUGEnablePinging", false);
    EXPECT_TRUE(isError(request(pong, peer()), act::KRActivityContinuationErrorNotAvailable));

    ASSERT_TRUE(manager->userDefaults().setObject(Value(int64_t(300)), "DEBUGValidateSampleResponseMinimumActivityPayloadSizeInBytes").ok());
    // Pinging is still off here, so sample payloads do not depend on that switch. No item is
    // advertised for these bytes either; the manager recognises the hash and makes up the content.
    auto sample = *act::advertisementHash(int(act::AdvertisementHashKind::TypeIdentifier), act::kFetchSamplePayloadString);
    auto s = request(sample, peer());
    ASSERT_TRUE(s.payload);
    auto packet = decode(s);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->activityType(), kTRKSamplePayloadActivityType);
    EXPECT_EQ(packet->teamID(), "NO-TEAM-ID");
    // The configured 300 is a minimum for the user info alone, not for the whole packet, hence the
    // lower bound.
    EXPECT_GE(packet->userInfoPayload()->size(), 300u);
}

}  // namespace
}  // namespace trailmand
