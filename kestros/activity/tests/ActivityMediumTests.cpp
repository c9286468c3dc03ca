/*
 * Runs an advertiser and a scanner against each other on one shared medium, with station A
 * advertising and station B listening. Advertisements travel from A to the scanner's delegate; a
 * payload request goes from B to the advertiser's delegate, and its completion carries the answer
 * back to B. The recorders keep what arrives, so a test acts, drains the queued work and then
 * compares. The last test reaches the same classes by name through the library.
 */
#include <gtest/gtest.h>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ActivityLibrary.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::activity;
using namespace std::chrono_literals;

namespace {

// The first field is the unique ID by which requests are addressed, and the second is the name
// that appears in the recorded events.
const bt::DeviceRecord kA{"3F7A2C91-5E0B-4D68-A1C4-9B2E7D05F836", "Oriel", "Watch2,4", "Watch", "14V753"};
const bt::DeviceRecord kB{"C8E41B06-92D3-4A7F-8E15-60B3F9A2D4C7", "Tamsin", "Phone9,1", "Phone", "15A402"};

// Keeps the order of callbacks as short texts, and the advertisements in full for checks on their
// content.
struct ScanRecorder : KRActivityScannerDelegate {
    std::vector<std::string> events;
    std::vector<KRAdvertisement> ads;
    void foundDeviceWithDevice(KRActivityScanner&, const KRDevice& d) override { events.push_back("found " + d.name); }
    void lostDeviceWithDevice(KRActivityScanner&, const KRDevice& d) override { events.push_back("lost " + d.name); }
    void receivedAdvertisement(KRActivityScanner&, const KRAdvertisement& ad) override {
        // The number is the payload's size in bytes, so the nine-byte payload from Oriel reads
        // "advertisement Oriel 9".
        events.push_back("advertisement " + ad.device.name + " " + std::to_string(ad.advertisementPayload.size()));
        ads.push_back(ad);
    }
};

// Plays the app side of the advertiser. The default answer drops the completion without calling
// it, which is how a request is made to run into its timeout.
struct ServeRecorder : KRActivityAdvertiserDelegate {
    // How the test answers; by default not at all.
    std::function<void(KRActivityPayloadCompletion)> answer = [](KRActivityPayloadCompletion) {};
    std::vector<std::pair<Bytes, KRDevice>> requests;
    struct Sent {
        UUID identifier;
        KRDevice device;
        std::optional<Error> error;
    };
    std::vector<Sent> sent;
    void activityPayloadForAdvertisementPayload(KRActivityAdvertiser&, const Bytes& payload, const KRDevice& by,
                                                KRActivityPayloadCompletion completion) override {
        // The request is stored before it is answered, because the answer may call the completion
        // at once and the completion is moved away.
        requests.emplace_back(payload, by);
        answer(std::move(completion));
    }
    void didSendPayloadForActivityIdentifier(KRActivityAdvertiser&, const UUID& id, const KRDevice& to,
                                             const std::optional<Error>& error) override {
        sent.push_back({id, to, error});
    }
};

// Collects the outcome of one fetch. The count is kept so that a second call of the completion
// shows up and is not hidden by overwritten values. The completion holds a pointer to this object,
// so the object must outlive the fetch.
struct Fetched {
    int calls = 0;
    std::optional<Bytes> payload;
    std::optional<Error> error;
    KRActivityPayloadFetchCompletion completion() {
        return [this](std::optional<Bytes> p, std::optional<Error> e) {
            ++calls;
            payload = std::move(p);
            error = std::move(e);
        };
    }
};

class ActivityMediumTest : public kestros::testing::DeviceTest {
protected:
    // Both stations join before the advertiser and scanner are built on them. The drain at the end
    // delivers the first discovery, so each test starts with "found Oriel" already recorded.
    void SetUp() override {
        DeviceTest::SetUp();
        medium = bt::Medium::create();
        stationA = bt::Station::join(medium, kA);
        stationB = bt::Station::join(medium, kB);
        advertiser = KRActivityAdvertiser::createOnStation(stationA);
        advertiser->setDelegate(served);
        scanner = KRActivityScanner::createOnStation(stationB, scanned);
        drain();
    }
    // The scanner and advertiser go before the stations they were created on, and all four go
    // before the base fixture shuts down.
    void TearDown() override {
        scanner.reset();
        advertiser.reset();
        stationA.reset();
        stationB.reset();
        DeviceTest::TearDown();
    }
    // Seven bytes of hash followed by two more, the length of a full advertisement. Repeated calls
    // give equal bytes, so tests can call it again for the expected value.
    Bytes nineBytes() {
        Bytes b = *advertisementHash(1, advertisementString("Q7TEAM", "com.example.notes.editing"));
        b.push_back(0x01);
        b.push_back(0x85);
        return b;
    }
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> stationA, stationB;
    std::shared_ptr<KRActivityAdvertiser> advertiser;
    std::shared_ptr<KRActivityScanner> scanner;
    // The fixture owns the recorders. The advertiser takes its delegate as a weak pointer, so
    // without this ownership the callbacks would have nobody to reach.
    std::shared_ptr<ScanRecorder> scanned = std::make_shared<ScanRecorder>();
    std::shared_ptr<ServeRecorder> served = std::make_shared<ServeRecorder>();
};

TEST_F(ActivityMediumTest, TheAdvertisementReachesTheOtherDeviceUnderItsUniqueIdUntilItStops) {
    EXPECT_EQ(scanned->events, (std::vector<std::string>{"found Oriel"}));
    advertiser->advertiseAdvertisementPayload(nineBytes(), plist::Value::dictionary({{"test key", "test val"}}));
    drain();
    ASSERT_EQ(scanned->ads.size(), 1u);
    auto& ad = scanned->ads[0];
    EXPECT_EQ(ad.advertisementPayload, nineBytes());
    EXPECT_EQ(ad.device, KRDevice::fromRecord(kA));
    EXPECT_EQ(ad.options.getString("test key"), "test val");
    EXPECT_EQ(advertiser->currentAdvertisementPayload(), nineBytes());

    // Stopping is itself announced: the scanner receives one more advertisement from the same
    // device, with an empty payload and an empty dictionary for the options. The advertiser then
    // reports no current payload, which is different from an empty one.
    advertiser->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
    drain();
    ASSERT_EQ(scanned->ads.size(), 2u);
    EXPECT_TRUE(scanned->ads[1].advertisementPayload.empty());
    EXPECT_EQ(scanned->ads[1].device.uniqueID, kA.uniqueID);
    EXPECT_TRUE(scanned->ads[1].options.isDictionary());
    EXPECT_EQ(scanned->ads[1].options.size(), 0u);
    EXPECT_FALSE(advertiser->currentAdvertisementPayload());

    // Leaving the medium ends discovery as well, so the device is reported lost and drops out of
    // the range list.
    stationA->leave();
    drain();
    EXPECT_EQ(scanned->events.back(), "lost Oriel");
    EXPECT_TRUE(scanner->devicesInRange().empty());
}

TEST_F(ActivityMediumTest, AScannerMadeLaterHearsWhatIsOnAir) {
    advertiser->advertiseAdvertisementPayload(nineBytes(), std::nullopt);
    drain();
    auto later = std::make_shared<ScanRecorder>();
    // The second scanner sits on the same station but was created after the advertisement went
    // out. It must be told the present state, first the device and then its payload, without A
    // sending again.
    auto second = KRActivityScanner::createOnStation(stationB, later);
    drain();
    EXPECT_EQ(later->events, (std::vector<std::string>{"found Oriel", "advertisement Oriel 9"}));
}

TEST_F(ActivityMediumTest, APayloadRequestReachesTheAdvertisersDelegateAndItsAnswerComesBack) {
    auto id = *UUID::parse("6B0D4E2A-19C7-4F58-B3A6-D27E05C91F84");
    // The answer names the activity's identifier beside the payload. The requester gets the
    // payload, while the identifier comes back to the advertiser's delegate in the report that the
    // payload was sent.
    served->answer = [id](KRActivityPayloadCompletion done) { done(id, Bytes{'p', 'k', 't'}, std::nullopt); };
    advertiser->advertiseAdvertisementPayload(nineBytes(), std::nullopt);
    drain();
    Fetched fetched;
    scanner->activityPayloadFromDevice(scanned->ads.at(0).device, nineBytes(), fetched.completion());
    drain();
    ASSERT_EQ(served->requests.size(), 1u);
    EXPECT_EQ(served->requests[0].first, nineBytes());
    // The delegate learns who asked, so the device here is B and not the advertiser's own.
    EXPECT_EQ(served->requests[0].second, KRDevice::fromRecord(kB));
    EXPECT_EQ(fetched.calls, 1);
    EXPECT_EQ(fetched.payload, (Bytes{'p', 'k', 't'}));
    EXPECT_FALSE(fetched.error);
    ASSERT_EQ(served->sent.size(), 1u);
    EXPECT_EQ(served->sent[0].identifier, id);
    EXPECT_EQ(served->sent[0].device.uniqueID, kB.uniqueID);
    EXPECT_FALSE(served->sent[0].error);
}

// Walks through the ways a fetch can fail. The delegate's own error passes through with its code,
// -110. An answer with neither payload nor error, and an advertiser without a delegate, both
// become -107. A timeout and an unreachable peer are reported in the medium's own domain.
TEST_F(ActivityMediumTest, AFailedPayloadRequestAnswersTheErrorOnceAndSendsNothing) {
    struct Case {
        const char* what;
        std::function<void(KRActivityPayloadCompletion)> answer;
        bool delegate;
        std::string to;
        std::string domain;
        int64_t code;
    } cases[] = {
        {"the delegate's error",
         [](KRActivityPayloadCompletion done) {
             done(std::nullopt, std::nullopt, continuationError(KRActivityContinuationErrorPayloadTooLarge));
         },
         true, kA.uniqueID, KRActivityContinuationErrorDomain, -110},
        {"neither payload nor error", [](KRActivityPayloadCompletion done) { done(std::nullopt, std::nullopt, std::nullopt); },
         true, kA.uniqueID, KRActivityContinuationErrorDomain, -107},
        {"no delegate", nullptr, false, kA.uniqueID, KRActivityContinuationErrorDomain, -107},
        {"no answer in time", [](KRActivityPayloadCompletion) {}, true, kA.uniqueID, bt::kMediumErrorDomain,
         int64_t(bt::MediumError::TimedOut)},
        {"device out of range", nullptr, true, "0000", bt::kMediumErrorDomain, int64_t(bt::MediumError::PeerNotInRange)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        served->sent.clear();
        // A null answer leaves the previous one in place. That does no harm in those cases, since
        // one has no delegate and the other addresses a device that is not there.
        if (c.answer) served->answer = c.answer;
        advertiser->setDelegate(c.delegate ? std::weak_ptr<KRActivityAdvertiserDelegate>(served)
                                           : std::weak_ptr<KRActivityAdvertiserDelegate>());
        Fetched fetched;
        KRDevice to = KRDevice::fromRecord(kA);
        // The unique ID alone is changed, which shows that it decides where a request goes: "0000"
        // is not in range although the other fields still describe A.
        to.uniqueID = c.to;
        scanner->activityPayloadFromDevice(to, nineBytes(), fetched.completion(), 5s);
        drain();
        // The clock moves by the same five seconds given as the timeout, so the unanswered request
        // expires here. For requests that have already failed, the step checks that the timeout
        // does not call the completion a second time.
        advance(5s);
        EXPECT_EQ(fetched.calls, 1);
        EXPECT_FALSE(fetched.payload);
        ASSERT_TRUE(fetched.error);
        EXPECT_TRUE(fetched.error->is(c.domain, c.code)) << fetched.error->description();
        EXPECT_TRUE(served->sent.empty());
    }
}

TEST_F(ActivityMediumTest, TheClassesAreLookedUpByNameInTheLibrary) {
    // This check has to come before the first lookup, because looking up a class opens the
    // library.
    ASSERT_FALSE(library::isOpen());
    auto* adv = library::classNamed("KRActivityAdvertiser");
    ASSERT_TRUE(adv);
    EXPECT_TRUE(library::isOpen());
    auto shared = std::dynamic_pointer_cast<KRActivityAdvertiser>(adv->sharedInstance());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared, KRActivityAdvertiser::sharedAdvertiser());
    EXPECT_EQ(shared->station(), bt::Station::local());
    EXPECT_EQ(shared->station()->device(), bt::Station::localDeviceRecord());
    EXPECT_EQ(shared->className(), "KRActivityAdvertiser");

    auto* scan = library::classNamed("KRActivityScanner");
    ASSERT_TRUE(scan);
    // The scanner offers no shared instance, so callers must create their own, and two created
    // ones are distinct and start without a delegate.
    EXPECT_FALSE(scan->sharedInstance);
    auto s1 = std::dynamic_pointer_cast<KRActivityScanner>(scan->create());
    auto s2 = std::dynamic_pointer_cast<KRActivityScanner>(scan->create());
    ASSERT_TRUE(s1 && s2);
    EXPECT_NE(s1, s2);
    EXPECT_FALSE(s1->delegate());

    EXPECT_FALSE(library::classNamed("KRActivityNothing"));
    // While the library is unavailable even a class found before is no longer handed out. The
    // switch is global, so it is turned on again before the test ends.
    library::setAvailableForTests(false);
    EXPECT_FALSE(library::classNamed("KRActivityAdvertiser"));
    library::setAvailableForTests(true);
    EXPECT_TRUE(library::classNamed("KRActivityAdvertiser"));
}

}  // namespace
