// The best-app-suggestion service as the shell calls it over the transport: the best suggestion,
// the list, dismissal, the payload fetch and the launch follow-up.

#include <gtest/gtest.h>

#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/tests/TRKBestAppTestSupport.h"

namespace trailmand {
namespace {

using namespace std::chrono_literals;
namespace act = kestros::activity;
using kestros::plist::Value;
using P = act::TRKBestAppSuggestionManagerProtocol;
using testing::ShellClient;

// Pads n to the twelve digits of the last group: 2 gives 00000000-0000-4000-8000-000000000002.
// Pass no negative number, since the sign would take the place of a digit and the parse result is
// used unchecked.
kestros::UUID uuidNumber(int n) { return *kestros::UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)); }

struct Best {
    std::optional<std::string> uuid;
    uint32_t kind = 99;
    std::optional<std::string> bundleIdentifier, activityType;
    std::optional<double> when;
    double confidence = -1;
    std::optional<std::string> deviceName, deviceIdentifier, deviceType;
    bool answered = false;
};

class BestAppClientTest : public kestros::testing::DeviceTest {
protected:
    // The in-process transport is chosen and the info factory installed before the manager or any
    // item exists. The drain after resume() lets the manager finish its start before the shell
    // connects, and the second one settles the connection.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        TRKInstallWasContinuedInfoFactory();
        kestros::metrics::recorder().clear();
        manager = TRKPivantaManager::pivantaManager(testing::bestAppEnvironment());
        manager->resume();
        drain();
        shell = std::make_unique<ShellClient>();
        drain();
    }
    // The shell goes first and its disconnect is drained while the manager still lives; then the
    // manager is released and its own remaining work is drained.
    void TearDown() override {
        shell.reset();
        drain();
        manager.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Stores an item dated `seconds` from now, so -40 means 40 s ago. The pointer returned is the
    // stored object itself, which lets tests change the item later without adding it again.
    TRKPivantaItemPtr add(int n, uint32_t type, double seconds) {
        auto i = std::make_shared<TRKPivantaItem>(uuidNumber(n), type, std::nullopt);
        i->setWhen(TRKPivantaManager::now() + seconds);
        i->setBundleIdentifier(fmt::format("com.alder.app{}", n));
        manager->addPivantaItem(i);
        return i;
    }
    // The reply is written into the local b by reference, so the drain must come before the
    // return. Without an answer b keeps its starting values and `answered` stays false.
    Best best() {
        Best b;
        shell->proxy().call<&P::doDetermineBestAppSuggestionWithCompletionHandler>(
            [&b](std::optional<std::string> uuid, uint32_t kind, std::optional<std::string> bundle,
                 std::optional<std::string> type, std::optional<double> when, double confidence,
                 std::optional<std::string> name, std::optional<std::string> device, std::optional<std::string> deviceType) {
                b = {uuid, kind, bundle, type, when, confidence, name, device, deviceType, true};
            });
        drain();
        return b;
    }
    // Asks for a count of 1, yet the callers expect every stored item. An entry without a UUID is
    // listed as "?", so it shows up as a mismatch and does not vanish from the list.
    std::vector<std::string> listedUUIDs() {
        std::vector<std::string> out;
        bool answered = false;
        shell->proxy().call<&P::doDetermineBestAppSuggestions>(int64_t(1), [&](Value items, std::optional<kestros::Error> e) {
            answered = true;
            EXPECT_FALSE(e);
            for (size_t i = 0; i < items.size(); ++i)
                out.push_back(items.get(i)->getString(act::kBestAppItemUUIDKey).value_or("?"));
        });
        drain();
        EXPECT_TRUE(answered);
        return out;
    }

    std::shared_ptr<TRKPivantaManager> manager;
    std::unique_ptr<ShellClient> shell;
};

TEST_F(BestAppClientTest, AnEmptyStoreAnswersNoSuggestion) {
    auto b = best();
    ASSERT_TRUE(b.answered);
    EXPECT_FALSE(b.uuid);
    EXPECT_EQ(b.kind, 0u);
    EXPECT_EQ(b.confidence, 0.0);
    EXPECT_FALSE(b.bundleIdentifier);
    EXPECT_FALSE(b.activityType);
    EXPECT_FALSE(b.when);
    EXPECT_FALSE(b.deviceName);
    EXPECT_FALSE(b.deviceIdentifier);
    EXPECT_FALSE(b.deviceType);
    EXPECT_TRUE(listedUUIDs().empty());
}

TEST_F(BestAppClientTest, TheBestSuggestionAndTheListOfAll) {
    const act::KRDevice peer{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1", "Phone", "15A402"};
    // An item that names a peer device can be chosen only while the manager knows that device to
    // be in range, so the peer is announced before item 2 is tied to it.
    manager->foundDevice(peer);
    add(1, 1, -40);
    auto newest = add(2, 1, -10);
    newest->setPeerDevice(peer);
    newest->setDeviceName("Marrow");
    newest->setDeviceType("Phone");
    add(3, 5, -50);
    advance(1s);  // the reply carries the time of the question, not the item's

    auto b = best();
    EXPECT_EQ(b.uuid, uuidNumber(2).string());
    EXPECT_EQ(b.kind, 1u);
    EXPECT_EQ(b.bundleIdentifier, "com.alder.app2");
    EXPECT_EQ(b.activityType, "com.alder.app2") << "no activity type: the bundle identifier stands in";
    EXPECT_EQ(b.when, TRKPivantaManager::now());
    EXPECT_EQ(b.confidence, 1.0);
    EXPECT_EQ(b.deviceName, "Marrow");
    EXPECT_EQ(b.deviceIdentifier, peer.uniqueID);
    EXPECT_EQ(b.deviceType, "Phone");

    // Until now the bundle identifier filled the activity type; once the stored item has its own,
    // the next reply carries that one.
    newest->setActivityType("com.alder.notes.editing");
    EXPECT_EQ(best().activityType, "com.alder.notes.editing");

    EXPECT_EQ(listedUUIDs(), (std::vector<std::string>{uuidNumber(2).string(), uuidNumber(1).string(),
                                                        uuidNumber(3).string()}))
        << "the best first, then the rest of the store once each; the count does not limit it";
}

TEST_F(BestAppClientTest, ADismissedSuggestionIsHeldBackForTheSuppressionInterval) {
    add(1, 1, -30);
    auto dismissed = add(2, 1, -1);
    drain();
    // Three requests that must do nothing: text that is no UUID, a valid UUID that is not in the
    // store, and no UUID at all.
    shell->proxy().call<&P::doRemoveBestAppSuggestion>(std::optional<std::string>("not-a-uuid"), std::optional<Value>());
    shell->proxy().call<&P::doRemoveBestAppSuggestion>(std::optional<std::string>(uuidNumber(9).string()),
                                                       std::optional<Value>());
    shell->proxy().call<&P::doRemoveBestAppSuggestion>(std::optional<std::string>(), std::optional<Value>());
    drain();
    EXPECT_FALSE(dismissed->supressedUntil()) << "unknown or missing UUIDs change nothing";
    EXPECT_EQ(best().uuid, uuidNumber(2).string());

    shell->proxy().call<&P::doRemoveBestAppSuggestion>(std::optional<std::string>(uuidNumber(2).string()),
                                                       std::optional<Value>(Value::dictionary({})));
    drain();
    // The end is counted from the moment of dismissal, not from the item's own date, which lies 1
    // s earlier.
    EXPECT_EQ(dismissed->supressedUntil(), TRKPivantaManager::now() + 3) << "the default interval is 3 s";
    EXPECT_EQ(best().uuid, uuidNumber(1).string());

    // Passing time alone does not end a suppression, because the item's date is compared with the
    // end, not the clock. With the dismissal at T, item 2 is dated T-1 and held until T+3. At T+3
    // its date is still before the end; setting the date to T+3 reaches the end, and item 2 is the
    // newest again.
    advance(3s);
    EXPECT_EQ(best().uuid, uuidNumber(1).string()) << "held back while its date is before the end";
    dismissed->setWhen(TRKPivantaManager::now());  // the peer's activity moves on
    EXPECT_EQ(best().uuid, uuidNumber(2).string());
}

TEST_F(BestAppClientTest, APayloadFetchIsTracedAndAnsweredForStoredAndUnknownItems) {
    add(1, 1, -1);
    struct Case {
        const char* what;
        std::optional<std::string> uuid;
    };
    // The caller gets the same answer in all four cases, one reply without an error, so a fetch
    // that finds nothing cannot be told apart from here.
    const Case cases[] = {
        {"a stored local item", uuidNumber(1).string()},
        {"an unknown UUID", uuidNumber(7).string()},
        {"no UUID", std::nullopt},
        {"not a UUID", std::string("lamp")},
    };
    for (const auto& c : cases) {
        // Cleared in each pass so that the single trace point expected below belongs to this case
        // and not to an earlier one.
        kestros::metrics::recorder().clear();
        int answers = 0;
        std::optional<kestros::Error> error;
        shell->proxy().call<&P::doQueueFetchOfPayloadForBestAppSuggestion>(c.uuid, [&](std::optional<kestros::Error> e) {
            ++answers;
            error = std::move(e);
        });
        drain();
        EXPECT_EQ(answers, 1) << c.what;
        EXPECT_FALSE(error) << c.what;
        auto traces = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint);
        ASSERT_EQ(traces.size(), 1u) << c.what;
        EXPECT_EQ(traces[0].metricId, 0x2B0B0010u);
        EXPECT_EQ(traces[0].args, (std::vector<uint64_t>{0, 0, 0, 0}));
    }
}

TEST_F(BestAppClientTest, ALaunchFollowUpSubmitsTheUsageRecordAfterNinetySeconds) {
    auto item = add(1, 1, -1);
    // Asserted first because the lines below dereference the info unchecked.
    ASSERT_TRUE(item->wasContinuedInfo());
    // The interaction type and the cancelled flag reach the record as soon as the call is handled;
    // only the submission waits. At 89 s it is still open, and one second more completes the 90.
    shell->proxy().call<&P::doLaunchFollowUp>(std::optional<std::string>(uuidNumber(1).string()), uint32_t(2), true);
    drain();
    EXPECT_EQ(item->wasContinuedInfo()->interactionType(), 2);
    EXPECT_TRUE(item->wasContinuedInfo()->cancelled());
    advance(89s);
    EXPECT_FALSE(item->wasContinuedInfo()->submitted());
    advance(1s);
    EXPECT_TRUE(item->wasContinuedInfo()->submitted());
}

TEST_F(BestAppClientTest, AnAppStoreLaunchPostsTheNoticeUnlessCancelled) {
    std::vector<kestros::notify::DistributedNotification> notices;
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kTRKAppStoreContinuationNotificationDefault, std::nullopt,
        [&](const kestros::notify::DistributedNotification& n) { notices.push_back(n); });
    ASSERT_TRUE(token.ok());
    struct Case {
        const char* what;
        uint32_t type;
        std::string bundle;
        std::optional<std::string> url;
        bool cancelled;
        bool posted;
        std::optional<std::string> ids;
    };
    // A notice needs type 10, the store's bundle identifier and a launch that was not cancelled;
    // the URL decides only what the notice carries. In the second case %2C is decoded to a comma
    // and "#top" is cut off, which gives "4411,52". A bare "ids" has no value and is passed over,
    // so "?ids&ids=77" gives "77".
    const Case cases[] = {
        {"cancelled", 10, kTRKAppStoreBundleIdentifierDefault, "https://store.quillon.test/app?ids=4411", true, false,
         std::nullopt},
        {"with ids", 10, "COM.QUILLON.Storefront", "https://store.quillon.test/app?mt=8&ids=4411%2C52#top", false, true,
         "4411,52"},
        {"no ids query item", 10, kTRKAppStoreBundleIdentifierDefault, "https://store.quillon.test/app?mt=8", false, true,
         std::nullopt},
        {"ids without a value, then one", 10, kTRKAppStoreBundleIdentifierDefault,
         "https://store.quillon.test/app?ids&ids=77", false, true, "77"},
        {"no URL", 10, kTRKAppStoreBundleIdentifierDefault, std::nullopt, false, true, std::nullopt},
        {"another app", 10, "com.alder.notes", "https://store.quillon.test/app?ids=4411", false, false, std::nullopt},
        {"not an open-URL item", 1, kTRKAppStoreBundleIdentifierDefault, "https://store.quillon.test/app?ids=4411", false,
         false, std::nullopt},
    };
    int n = 1;
    for (const auto& c : cases) {
        notices.clear();
        // Items of earlier cases stay in the store, so every case takes a fresh UUID and the
        // follow-up finds its own item.
        auto item = std::make_shared<TRKPivantaItem>(uuidNumber(n++), c.type, std::nullopt);
        item->setBundleIdentifier(c.bundle);
        item->setWebpageURL(c.url);
        manager->addPivantaItem(item);
        shell->proxy().call<&P::doLaunchFollowUp>(std::optional<std::string>(item->uuid().string()), uint32_t(1),
                                                  c.cancelled);
        drain();
        // An assert, since notices[0] is read below.
        ASSERT_EQ(notices.size(), c.posted ? 1u : 0u) << c.what;
        if (!c.posted) continue;
        EXPECT_FALSE(notices[0].object) << c.what;
        if (c.ids) {
            EXPECT_EQ(notices[0].userInfo.getString(kTRKAppStoreApplicationIdentifierKeyDefault), c.ids) << c.what;
        } else {
            // Without ids the user info may be missing or be an empty dictionary; either is
            // accepted.
            EXPECT_FALSE(notices[0].userInfo.isDictionary() && notices[0].userInfo.size() > 0) << c.what;
        }
    }
    // The observer writes to the local vector by reference, so it is removed before that vector
    // goes away.
    kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

TEST(TRKFirstQueryItemValue, ReadsTheFirstItemWithAValue) {
    struct Case {
        const char* url;
        std::optional<std::string> ids;
    };
    // Names and values are both percent-decoded: "%69ds" matches "ids", and "%41%62" reads as
    // "Ab". A cut-off escape such as "%4" gives no value at all. The name must match as a whole,
    // and text after "#" is not part of the query. "ids=" counts as a value, the empty string,
    // unlike a bare "ids".
    const Case cases[] = {
        {"https://h.test/p?ids=1", "1"},
        {"https://h.test/p?a=1&ids=2&ids=3", "2"},
        {"https://h.test/p?ids=%41%62", "Ab"},
        {"https://h.test/p?ids=%4", std::nullopt},
        {"https://h.test/p?%69ds=9", "9"},
        {"https://h.test/p#ids=1", std::nullopt},
        {"https://h.test/p?idsx=1&xids=2", std::nullopt},
        {"", std::nullopt},
        {"?ids=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TRKFirstQueryItemValue(c.url, "ids"), c.ids) << c.url;
}

}  // namespace
}  // namespace trailmand
