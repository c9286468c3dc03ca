/*
 * Runs the label cache against a cloud file under the test's own root, with simulated devices that
 * each have their own preferences, store and cache. A typical test starts a device, stores or
 * removes labels, calls drain() so that queued work runs, and then compares the cache in memory
 * with the saved preferences and the cloud dictionary. Devices share nothing but the path of the
 * cloud file, so a label gets from one to another only through it. The identity tests at the end
 * need no device and check how keys are built and compared.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <kestros/cloudkv/KeyValueStore.h>
#include <kestros/dispatch/Semaphore.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Elements/SPTElementLabelCache.h"
#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"
#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch {
namespace {

using kestros::cloudkv::KeyValueStore;
using kestros::plist::Value;
using Id = SPTElementUniqueIdentification;

// One device of the account: its own preferences, its own instance of the shared cloud file.
struct Device {
    // Outlives the cache: after cache.reset() a second start finds the labels saved before. It
    // holds no value until the cache first writes.
    std::optional<Value> saved;
    std::shared_ptr<KeyValueStore> store;
    std::shared_ptr<SPTElementLabelCache> cache;
    // Both callbacks capture this, so the Device must stay at its address for as long as a cache
    // made from them may read or save.
    SPTElementLabelCache::Preferences preferences() {
        return {[this] { return saved; }, [this](const Value& v) { saved = v; }};
    }
};

// Bars separate the bundle, the label, the traits, a fourth part, the size in braces and a sixth
// part.
constexpr const char* kPlayKey = "com.quillon.Notes|Play|1|a|{44, 44}|b";
// The seventh part, weather-icon, is the identifier, which shell identities compare together with
// the label.
constexpr const char* kShellIconKey = "com.quillon.leapdeck|Weather|1|a|{60, 60}|b|weather-icon";
// The same icon after it moved to another page and lost a trait: another key, an equal identity.
constexpr const char* kShellIconMovedKey = "com.quillon.leapdeck|Weather|0|a|{60, 60}|c|weather-icon";

// Holds two devices of one account and takes them down in a fixed order.
class SPTElementLabelCacheTest : public kestros::testing::DeviceTest {
protected:
    // Stores opened on this path belong to the same account, whether they sit in a Device or are
    // opened bare by a test to play another device.
    std::filesystem::path cloudFile() { return root() / "account" / "cloud.plist"; }
    // The store must exist before the cache that is built on it. The drain lets work queued by
    // creation finish, so a test sees the reconciled state. Saved or cloud content that the cache
    // should meet at creation has to be in place before this call.
    void start(Device& d) {
        d.store = KeyValueStore::open(cloudFile());
        d.cache = SPTElementLabelCache::create(d.store, d.preferences());
        drain();
    }
    // The caches are released and the queue drained while both devices still exist, since queued
    // work may yet call back into their saved values. A device that was never started has a null
    // cache, and resetting that does nothing.
    void TearDown() override {
        a.cache.reset();
        b.cache.reset();
        drain();
        kestros::testing::DeviceTest::TearDown();
    }
    Device a, b;
};

// With no shared instance here, the tests get their caches from create().
TEST_F(SPTElementLabelCacheTest, NoSharedCacheOnThisDevice) { EXPECT_EQ(SPTElementLabelCache::sharedManager(), nullptr); }

TEST_F(SPTElementLabelCacheTest, StoringALabelSavesAndPublishesItAndAnEmptyLabelRemovesIt) {
    start(a);
    // Two labels are stored so that the cloud dictionary still has an entry once the first is
    // removed.
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    a.cache->storeUserLabel(std::string("Forecast"), Id::identificationFromKey(kShellIconKey));
    drain();
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kPlayKey)), "Mine");
    // ASSERT ends the test here if nothing was saved; EXPECT would go on and dereference an empty
    // optional.
    ASSERT_TRUE(a.saved);
    EXPECT_EQ(a.saved->getString(kPlayKey), "Mine");
    auto cloud = a.store->objectForKey(kSPTLabelCacheCloudKey);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->getString(kPlayKey), "Mine");

    a.cache->storeUserLabel(std::string(), Id::identificationFromKey(kPlayKey));
    drain();
    // Removal leaves no entry at all: the lookup gives nullopt, not an empty string.
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kPlayKey)), std::nullopt);
    EXPECT_EQ(a.saved->get(kPlayKey), nullptr);
    cloud = a.store->objectForKey(kSPTLabelCacheCloudKey);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->get(kPlayKey), nullptr) << "published without it";
    EXPECT_EQ(cloud->getString(kShellIconKey), "Forecast");
}

TEST_F(SPTElementLabelCacheTest, RemovingTheOnlyLabelPublishesTheEmptyCacheSoNoDeviceTakesItBack) {
    start(a);
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    drain();
    a.cache->storeUserLabel(std::nullopt, Id::identificationFromKey(kPlayKey));
    drain();
    auto cloud = a.store->objectForKey(kSPTLabelCacheCloudKey);
    // The value must be present and empty. A missing value would look the same as an account that
    // had never published, and could not tell another device that the label is gone.
    ASSERT_TRUE(cloud && cloud->isDictionary());
    EXPECT_EQ(cloud->size(), 0u) << "the cloud still holds the removed label";
    // The next start of this device, and another device, reconcile with the cloud: the label
    // stays gone.
    a.cache.reset();
    drain();
    // Device a comes back with its saved preferences and b with none, so the label could return
    // from a's preferences or from the cloud; the checks cover both ways.
    start(a);
    start(b);
    EXPECT_TRUE(a.cache->entries().empty());
    EXPECT_EQ(b.cache->userLabelForIdentification(Id::identificationFromKey(kPlayKey)), std::nullopt);
}

TEST_F(SPTElementLabelCacheTest, ACacheThatWasAndStaysEmptyPublishesNothing) {
    start(a);
    a.cache->storeUserLabel(std::nullopt, Id::identificationFromKey(kPlayKey));
    a.cache->storeUserLabel(std::string(), Id::identificationFromKey(kShellIconKey));
    drain();
    // Unlike the removal of a last label, these calls change nothing, so the cloud key stays
    // absent instead of holding an empty dictionary.
    EXPECT_EQ(a.store->objectForKey(kSPTLabelCacheCloudKey), std::nullopt);
}

TEST_F(SPTElementLabelCacheTest, EachSnapshotReachesTheCloudOnlyAfterTheOneBefore) {
    start(a);
    // Another device of the account is slow with the first change it hears of. While it waits,
    // whatever else is ready runs (the manual scheduler's wait): a second publication that could
    // overtake the first would land meanwhile.
    auto other = KeyValueStore::open(cloudFile());
    // Signalled only by a change that arrives while the first callback is still waiting. When the
    // publications keep their order nobody signals, and the wait ends by its timeout.
    kestros::dispatch::Semaphore landed;
    // Number of labels in the cloud at each notice, in order of arrival.
    std::vector<size_t> seen;
    bool inFirst = false;
    bool landedDuringFirst = false;
    int token = other->addObserver([&](const Value&) {
        auto cloud = other->objectForKey(kSPTLabelCacheCloudKey);
        seen.push_back(cloud ? cloud->size() : 0);
        if (seen.size() == 1) {
            inFirst = true;
            landed.wait(std::chrono::seconds(1));
            inFirst = false;
        } else if (inFirst) {
            landedDuringFirst = true;
            landed.signal();
        }
    });
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    a.cache->storeUserLabel(std::string("Forecast"), Id::identificationFromKey(kShellIconKey));
    drain();
    // The callback refers to locals of this test, so it is taken off before they go out of scope.
    other->removeObserver(token);
    EXPECT_FALSE(landedDuringFirst) << "the second snapshot was written while the first was still on its way";
    // One label, then two. Had the snapshots landed in the opposite order, the cloud would end
    // with the older one and lack Forecast.
    EXPECT_EQ(seen, (std::vector<size_t>{1, 2}));
    auto cloud = a.store->objectForKey(kSPTLabelCacheCloudKey);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->size(), 2u);
}

TEST_F(SPTElementLabelCacheTest, ALabelGivenOnOneDeviceIsSpokenOnTheOther) {
    start(a);
    // Device b is already running when the label is stored, so it learns of it from a change in
    // the cloud and not from its first read.
    start(b);
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    drain();
    EXPECT_EQ(b.cache->userLabelForIdentification(Id::identificationFromKey(kPlayKey)), "Mine");
    ASSERT_TRUE(b.saved) << "reconciled labels are saved";
    EXPECT_EQ(b.saved->getString(kPlayKey), "Mine");
}

TEST_F(SPTElementLabelCacheTest, ACloudLabelNeverOverridesALocalOne) {
    start(a);
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    a.cache->storeUserLabel(std::string("Forecast"), Id::identificationFromKey(kShellIconKey));
    drain();
    // Another device published its labels for the same play button and for the moved icon, whose
    // key text differs but whose identity is equal.
    auto other = KeyValueStore::open(cloudFile());
    // This replaces the whole dictionary, so a's own labels are no longer in the cloud when it
    // reconciles and must survive from what it holds itself.
    other->setObject(kSPTLabelCacheCloudKey, Value::dictionary({{kPlayKey, "Theirs"}, {kShellIconMovedKey, "Sky"}}));
    other->synchronize();
    drain();
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kPlayKey)), "Mine");
    // Forecast was stored under the old key and is found by the moved one, because lookup goes by
    // identity and not by key text.
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kShellIconMovedKey)), "Forecast");
    auto entries = a.cache->entries();
    EXPECT_EQ(entries.size(), 2u) << "the moved icon's cloud label is no second entry beside the local one";
    EXPECT_EQ(a.saved->size(), 2u);
}

TEST_F(SPTElementLabelCacheTest, OnlyBoundedTextEntriesAreTakenFromPreferencesAndCloud) {
    // One of the six entries qualifies. The rest are a number, an empty text, a label one byte
    // over its limit, a key one byte over its limit and an array.
    a.saved = Value::dictionary({{kPlayKey, "Mine"},
                                 {"com.quillon.Notes|Count|0|||", int64_t(3)},
                                 {"com.quillon.Notes|Empty|0|||", ""},
                                 {"com.quillon.Notes|Huge|0|||", std::string(SPTElementLabelCache::kMaxLabelBytes + 1, 'x')},
                                 {std::string(SPTElementLabelCache::kMaxKeyBytes + 1, 'k'), "long key"},
                                 {"com.quillon.Notes|Nested|0|||", Value::array({"a"})}});
    auto other = KeyValueStore::open(cloudFile());
    // Of these three only the text entry is taken; bytes and a nested dictionary are passed over.
    other->setObject(kSPTLabelCacheCloudKey, Value::dictionary({{"com.quillon.Notes|Cloud|0|||", "From cloud"},
                                                                {"com.quillon.Notes|Data|0|||", Value::data(kestros::plist::Bytes{1, 2})},
                                                                {"com.quillon.Notes|Dict|0|||", Value::dictionary({})}}));
    other->synchronize();
    start(a);
    auto entries = a.cache->entries();
    ASSERT_EQ(entries.size(), 2u);
    // The entry from preferences comes first and the one merged from the cloud follows.
    EXPECT_EQ(entries[0], std::make_pair(std::string(kPlayKey), std::string("Mine")));
    EXPECT_EQ(entries[1], std::make_pair(std::string("com.quillon.Notes|Cloud|0|||"), std::string("From cloud")));

    // A cloud value of another shape is no dictionary of labels: the device publishes its own.
    other->setObject(kSPTLabelCacheCloudKey, Value("garbage"));
    other->synchronize();
    drain();
    auto cloud = a.store->objectForKey(kSPTLabelCacheCloudKey);
    ASSERT_TRUE(cloud && cloud->isDictionary());
    // Mine and From cloud, the two labels the cache holds, have replaced the text value.
    EXPECT_EQ(cloud->size(), 2u);
}

TEST_F(SPTElementLabelCacheTest, AnOverlongLabelIsNotStored) {
    start(a);
    // A label one byte past the limit is refused whole, not cut to fit.
    a.cache->storeUserLabel(std::string(SPTElementLabelCache::kMaxLabelBytes + 1, 'x'), Id::identificationFromKey(kPlayKey));
    drain();
    EXPECT_TRUE(a.cache->entries().empty());
}

TEST_F(SPTElementLabelCacheTest, TheDefaultCacheKeepsItsLabelsInTheScreenReadersPreferences) {
    // Without a Preferences argument the cache uses the root configuration, under
    // kSPTLabelCachePreferenceKey.
    auto cache = SPTElementLabelCache::create(KeyValueStore::open(cloudFile()));
    cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    drain();
    auto saved = SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTLabelCachePreferenceKey));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getString(kPlayKey), "Mine");
    // TearDown releases only the caches of a and b, so this local one is released and drained
    // here.
    cache.reset();
    drain();
}

TEST_F(SPTElementLabelCacheTest, ASavedCacheComesBackWhole) {
    // Two shell icons of one label but other identifiers are other identities: both stay.
    constexpr const char* kOtherWeatherKey = "com.quillon.leapdeck|Weather|1|a|{60, 60}|b|weather-widget";
    start(a);
    a.cache->storeUserLabel(std::string("Forecast"), Id::identificationFromKey(kShellIconKey));
    a.cache->storeUserLabel(std::string("Radar"), Id::identificationFromKey(kOtherWeatherKey));
    a.cache->storeUserLabel(std::string("Mine"), Id::identificationFromKey(kPlayKey));
    drain();
    const auto before = a.cache->entries();
    ASSERT_EQ(before.size(), 3u);
    a.cache.reset();
    drain();
    start(a);
    auto after = a.cache->entries();
    auto sorted = before;
    // Both lists are sorted because the order of entries after a reload is not part of what is
    // checked.
    std::sort(sorted.begin(), sorted.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sorted);
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kShellIconMovedKey)), "Forecast");
    EXPECT_EQ(a.cache->userLabelForIdentification(Id::identificationFromKey(kOtherWeatherKey)), "Radar");
}

// Identities.

TEST(SPTElementUniqueIdentificationTest, KeyJoinsSixPartsAndDropsBarsFromTheLabel) {
    // A bar inside the label would shift the parts after it, so Play|Pause becomes PlayPause. The
    // size keeps the fraction of 22.5 and prints 44 without one.
    Id::KeyParts p{"com.quillon.Notes", "Play|Pause", 0x1, "row-3", 44, 22.5f, "cell", "ignored"};
    EXPECT_EQ(Id::keyFromParts(p), "com.quillon.Notes|PlayPause|1|row-3|{44, 22.5}|cell");
    // Only the shell bundle gets the seventh part, and an empty identifier leaves no trailing bar.
    p.bundleIdentifier = kSPTLeapdeckBundleIdentifier;
    EXPECT_EQ(Id::keyFromParts(p), "com.quillon.leapdeck|PlayPause|1|row-3|{44, 22.5}|cell|ignored");
    p.identifier.clear();
    EXPECT_EQ(Id::keyFromParts(p), "com.quillon.leapdeck|PlayPause|1|row-3|{44, 22.5}|cell");
}

TEST(SPTElementUniqueIdentificationTest, ShellIdentitiesMatchOnLabelAndIdentifier) {
    struct Case {
        const char* first;
        const char* second;
        bool equal;
    };
    // In the second row a different sixth part is enough to separate two Notes keys. In the third,
    // two shell keys differ in both traits and sixth part and are still equal.
    const Case cases[] = {
        {kPlayKey, kPlayKey, true},
        {kPlayKey, "com.quillon.Notes|Play|1|a|{44, 44}|c", false},
        {kShellIconKey, kShellIconMovedKey, true},
        {kShellIconKey, "com.quillon.leapdeck|Weather|1|a|{60, 60}|b|other-icon", false},
        {kShellIconKey, "com.quillon.leapdeck|Clock|1|a|{60, 60}|b|weather-icon", false},
        {kShellIconKey, "com.quillon.leapdeck|Weather|1|a|{60, 60}|b", true},  // six parts: the label suffices
        {kShellIconKey, "com.quillon.leapdeck", false},                         // one part
        // The shell rule is asked of the first key only.
        {"com.quillon.Notes|Weather|1|a|{60, 60}|b", kShellIconKey, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Id(c.first).isEqual(Id(c.second)), c.equal) << c.first << " vs " << c.second;
    }
    // Two objects built from the same text must hash alike.
    EXPECT_EQ(Id(kPlayKey).hash(), Id(kPlayKey).hash());
    auto copy = Id(kShellIconKey).copy();
    EXPECT_EQ(copy->hashKey(), kShellIconKey);
    EXPECT_NE(Id(kPlayKey).description().find(std::string(": ") + kPlayKey), std::string::npos);
}

}  // namespace
}  // namespace spokeltouch
