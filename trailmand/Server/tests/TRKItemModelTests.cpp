#include <gtest/gtest.h>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKDebugAdvertisableItem.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKLocalPivantaItem.h"
#include "trailmand/Server/TRKPivantaItem.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"
#include "trailmand/Server/tests/TRKItemFakes.h"

namespace trailmand {
namespace {

using kestros::UUID;
using kestros::plist::Value;
using testing::FakeItemClient;
namespace act = kestros::activity;

const UUID kItemUUID = *UUID::parse("5B1E0C3A-7D24-4F96-B8A1-2C6E9F0D4B17");

class ItemModelTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<FakeItemClient> client = std::make_shared<FakeItemClient>();

    std::shared_ptr<TRKDedoZeduzedeAdvertisableItem> item(uint32_t type, std::string typeIdentifier) {
        auto i = std::make_shared<TRKDedoZeduzedeAdvertisableItem>(kItemUUID, client);
        i->setType(type);
        i->setTypeIdentifier(std::move(typeIdentifier));
        return i;
    }
    static Bytes hash(int kind, const std::string& s) { return *TRKAdvertisingBytesForString(kind, s); }
};

TEST_F(ItemModelTest, AdvertisingBytesFollowTheKindAndFields) {
    struct Case {
        const char* what;
        uint32_t type;
        std::string typeIdentifier;
        std::optional<std::string> dynamic;
        std::optional<std::string> url;
        std::optional<Bytes> expected;
    };
    const std::string team = client->team;
    const Case cases[] = {
        {"hard-coded type", 3, "com.fieldnotes.compose", std::nullopt, std::nullopt, hash(3, "com.fieldnotes.compose")},
        {"notification", 2, "com.fieldnotes.alert", std::nullopt, std::nullopt,
         hash(4, "NOTIFICATION#" + act::advertisementString(team, "com.fieldnotes.alert"))},
        {"web page: its host", 1, act::KRActivityTypeBrowsingWeb, std::nullopt,
         "https://reader@tidepool.example:8443/path?q=1", hash(2, "tidepool.example")},
        {"web page without a URL: no bytes", 1, act::KRActivityTypeBrowsingWeb, std::nullopt, std::nullopt, std::nullopt},
        {"game controller: no team", 1, act::KRActivityTypeGameController, std::nullopt, std::nullopt,
         hash(1, act::advertisementString("", act::KRActivityTypeGameController))},
        {"dynamic activity", 1, "com.fieldnotes.note", "note-17", std::nullopt,
         hash(1, act::advertisementString(team, "com.fieldnotes.note:note-17"))},
        {"empty dynamic identifier counts as none", 1, "com.fieldnotes.note", "", std::nullopt,
         hash(1, act::advertisementString(team, "com.fieldnotes.note"))},
        {"plain activity", 1, "com.fieldnotes.note", std::nullopt, std::nullopt,
         hash(1, act::advertisementString(team, "com.fieldnotes.note"))},
        {"other kind: nothing", 5, "com.fieldnotes.note", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto i = item(c.type, c.typeIdentifier);
        i->setDynamicIdentifier(c.dynamic);
        i->setWebpageURL(c.url);
        EXPECT_EQ(i->advertisingBytes(), c.expected) << c.what;
        if (c.expected) {
            EXPECT_EQ(c.expected->size(), kTRKAdvertisingBytesLength) << c.what;
        }
    }
}

TEST_F(ItemModelTest, AdvertisingBytesAreKeptUntilTheWebPageChanges) {
    auto i = item(1, act::KRActivityTypeBrowsingWeb);
    i->setWebpageURL("https://tidepool.example/a");
    auto first = i->advertisingBytes();
    ASSERT_TRUE(first);
    // A change of the team after first use keeps the cached bytes.
    i->setTeamID("OTHERTEAM1");
    i->setWebpageURL("https://tidepool.example/a");
    EXPECT_EQ(i->advertisingBytes(), first);
    i->setWebpageURL("https://marsh.example/b");
    EXPECT_EQ(i->advertisingBytes(), hash(2, "marsh.example"));
}

TEST_F(ItemModelTest, MatchingNeedsBytesOnBothSides) {
    auto i = item(1, "com.fieldnotes.note");
    auto own = *i->advertisingBytes();
    Bytes advertised = own;
    advertised.push_back(0x01);
    advertised.push_back(0x80);
    EXPECT_TRUE(i->matchesAdvertisingBytes(advertised)) << "the 9 advertised bytes carry the 7 of the item";
    EXPECT_FALSE(i->matchesAdvertisingBytes(std::nullopt));
    EXPECT_FALSE(i->matchesAdvertisingBytes(hash(1, "com.fieldnotes.other")));
    auto none = item(1, act::KRActivityTypeBrowsingWeb);
    EXPECT_FALSE(none->matchesAdvertisingBytes(own)) << "an item without bytes matches nothing";
}

TEST_F(ItemModelTest, EligibilityAsksTheClientAndTheExpiry) {
    auto i = item(1, "com.fieldnotes.note");
    EXPECT_TRUE(i->eligibleToAdvertise());
    i->setExpirationDate(TRKPivantaManager::now());
    EXPECT_TRUE(i->eligibleToAdvertise()) << "an expiry of exactly now still counts";
    i->setExpirationDate(TRKPivantaManager::now() - 1);
    EXPECT_FALSE(i->eligibleToAdvertise());
    i->setExpirationDate(std::nullopt);
    client->eligible = false;
    EXPECT_FALSE(i->eligibleToAdvertise());
    client->alwaysEligible = true;
    client->dirty = true;
    EXPECT_TRUE(i->eligibleToAlwaysAdvertise());
    EXPECT_TRUE(i->isDirty());
}

TEST_F(ItemModelTest, UpdatesGoToTheClientWhileItIsThere) {
    auto i = item(1, "com.fieldnotes.note");
    EXPECT_TRUE(i->updateInformationFromSourceWithCompletionHandler([](auto) {}));
    ASSERT_EQ(client->updateRequests.size(), 1u);
    EXPECT_FALSE(client->updateRequests[0].second);
    EXPECT_TRUE(i->updateInformationFromSourceEvenIfClean(true, [](auto) {}));
    EXPECT_TRUE(client->updateRequests[1].second);
    client->takesUpdates = false;
    EXPECT_FALSE(i->updateInformationFromSourceWithCompletionHandler([](auto) {})) << "the client's own answer";
    EXPECT_TRUE(i->wasResumedOnAnotherDeviceWithCompletionHandler([](auto) {}));
    EXPECT_EQ(client->resumed, std::vector<UUID>{kItemUUID});
    EXPECT_TRUE(logs().contains("updateInformationFromSourceEvenIfClean(), " + kItemUUID.string() + " from client 4242"));

    // The client drops the activity.
    client.reset();
    bool called = false;
    EXPECT_FALSE(i->eligibleToAdvertise());
    EXPECT_FALSE(i->isDirty());
    EXPECT_FALSE(i->updateInformationFromSourceWithCompletionHandler([&](auto) { called = true; }));
    EXPECT_FALSE(i->wasResumedOnAnotherDeviceWithCompletionHandler([&](auto) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(ItemModelTest, BaseItemAnswersItsDefaults) {
    TRKAdvertisableItem base(kItemUUID, nullptr);
    EXPECT_TRUE(base.eligibleForRelavo());
    EXPECT_FALSE(base.advertisingBytes());
    EXPECT_TRUE(base.eligibleToAdvertise());
    EXPECT_FALSE(base.eligibleToAlwaysAdvertise());
    EXPECT_FALSE(base.isDirty());
    EXPECT_FALSE(base.needsUpdateBeforeAdvertising());
    bool called = false;
    EXPECT_FALSE(base.updateInformationFromSourceWithCompletionHandler([&](auto) { called = true; }));
    EXPECT_FALSE(base.wasResumedOnAnotherDeviceWithCompletionHandler([&](auto) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(ItemModelTest, OldEncodingIsDerivedOnceAndDroppedWithTheUserInfo) {
    auto i = item(1, "com.fieldnotes.note");
    EXPECT_FALSE(i->encodedUserInfoOld());
    const Value info = Value::dictionary({{"page", Value(int64_t(12))}, {"draft", Value("Heron count")}});
    i->setEncodedUserInfo(act::packUserInfo(info));
    auto old = i->encodedUserInfoOld();
    ASSERT_TRUE(old);
    auto unarchiver = kestros::plist::Unarchiver::create(*old, {});
    ASSERT_TRUE(unarchiver);
    EXPECT_EQ(unarchiver->decodeValue("root"), info);

    i->setEncodedUserInfo(act::packUserInfo(Value::dictionary({{"page", Value(int64_t(13))}})));
    EXPECT_NE(i->encodedUserInfoOld(), old) << "a new user info drops the cached older encoding";

    i->setEncodedUserInfo(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
    EXPECT_FALSE(i->encodedUserInfoOld());
    EXPECT_FALSE(i->encodedUserInfoOld()) << "asking again unpacks again and still fails";
}

TEST_F(ItemModelTest, RecordRoundTripThroughUpdateAndCopy) {
    act::KRTrailmarkInfo record;
    record.uuid = UUID::random();
    record.type = 3;
    record.typeIdentifier = "com.other.type";
    record.title = "Heron count, north marsh";
    record.webpageURL = "https://marsh.example/herons";
    record.streamsData = Bytes{1, 2, 3};
    record.encodedUserInfo = Bytes{4, 5, 6};
    record.options = Value::dictionary({{"LSAlwaysEligible", Value(true)}});
    record.expirationDate = 1000;
    record.eligibleForRelavo = false;
    record.eligibleForReminders = true;

    auto i = item(1, "com.fieldnotes.note");
    i->setDynamicIdentifier("note-3");
    i->setActivityDate(77);
    EXPECT_TRUE(i->update(record));
    // Identity, kind, type, team and dates stay.
    EXPECT_EQ(i->uuid(), kItemUUID);
    EXPECT_EQ(i->type(), 1u);
    EXPECT_EQ(i->typeIdentifier(), "com.fieldnotes.note");
    EXPECT_EQ(i->teamID(), client->team);
    EXPECT_EQ(i->activityDate(), 77);

    auto copy = i->copyTrailmarkInfoWithUUID(true);
    EXPECT_EQ(copy->uuid, kItemUUID);
    EXPECT_EQ(copy->type, 1u);
    EXPECT_EQ(copy->typeIdentifier, "com.fieldnotes.note");
    EXPECT_EQ(copy->dynamicIdentifier, "note-3");
    EXPECT_EQ(copy->teamIdentifier, client->team);
    EXPECT_EQ(copy->title, record.title);
    EXPECT_EQ(copy->webpageURL, record.webpageURL);
    EXPECT_EQ(copy->streamsData, record.streamsData);
    EXPECT_EQ(copy->encodedUserInfo, record.encodedUserInfo);
    EXPECT_EQ(copy->options, record.options);
    EXPECT_EQ(copy->expirationDate, record.expirationDate);
    EXPECT_FALSE(copy->eligibleForRelavo);
    EXPECT_TRUE(copy->eligibleForReminders);
    EXPECT_FALSE(i->copyTrailmarkInfoWithUUID(false)->uuid);
    // Through the service's own form of the record too.
    EXPECT_TRUE(trailmand::TRKRecordFromActivityInfo(trailmand::TRKActivityInfoFromRecord(*copy))->eligibleForReminders);
}

TEST_F(ItemModelTest, RecordTravelsAsAKeyedArchive) {
    act::KRTrailmarkInfo::registerClass();
    auto record = std::make_shared<act::KRTrailmarkInfo>();
    record->uuid = kItemUUID;
    record->type = 2;
    record->typeIdentifier = "com.fieldnotes.alert";
    record->dynamicIdentifier = "alert-9";
    record->teamIdentifier = "TEAM4ALDER";
    record->title = "Tide table";
    record->encodedUserInfo = Bytes{9, 8, 7};
    record->options = Value::dictionary({{"TRKTrailmarkAlwaysPickKey", Value(int64_t(2))}});
    record->expirationDate = 12.5;
    record->eligibleForReminders = true;
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(record));
    ASSERT_TRUE(data);
    auto back = kestros::plist::unarchive<act::KRTrailmarkInfo>(*data, act::trailmarkInfoAllowedClasses());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->uuid, record->uuid);
    EXPECT_EQ((*back)->type, 2u);
    EXPECT_EQ((*back)->dynamicIdentifier, record->dynamicIdentifier);
    EXPECT_EQ((*back)->teamIdentifier, record->teamIdentifier);
    EXPECT_EQ((*back)->title, record->title);
    EXPECT_EQ((*back)->webpageURL, std::nullopt);
    EXPECT_EQ((*back)->encodedUserInfo, record->encodedUserInfo);
    EXPECT_EQ((*back)->options, record->options);
    EXPECT_EQ((*back)->expirationDate, 12.5);
    EXPECT_TRUE((*back)->eligibleForRelavo);
    EXPECT_TRUE((*back)->eligibleForReminders);
}

// A record as another process might forge it: the record's class with one field of its choosing.
struct ForgedRecord : kestros::plist::Archivable {
    std::function<void(kestros::plist::Archiver&)> fields;
    std::string className() const override { return act::KRTrailmarkInfo::kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override { fields(coder); }
};

TEST_F(ItemModelTest, MalformedRecordsAreRefused) {
    act::KRTrailmarkInfo::registerClass();
    struct Case {
        const char* what;
        std::function<void(kestros::plist::Archiver&)> fields;
    };
    const Case cases[] = {
        {"identifier that is no UUID", [](auto& c) { c.encodeString("uuid", "not-a-uuid"); }},
        {"negative kind", [](auto& c) { c.encodeInt("type", -1); }},
        {"kind beyond 32 bits", [](auto& c) { c.encodeInt("type", int64_t(1) << 40); }},
        {"kind that is no number", [](auto& c) { c.encodeString("type", "1"); }},
        {"options that are no dictionary", [](auto& c) { c.encodeValue("options", Value("LSAlwaysEligible")); }},
    };
    for (const auto& c : cases) {
        auto forged = std::make_shared<ForgedRecord>();
        forged->fields = c.fields;
        auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(forged));
        ASSERT_TRUE(data) << c.what;
        EXPECT_FALSE(kestros::plist::unarchive<act::KRTrailmarkInfo>(*data, act::trailmarkInfoAllowedClasses())) << c.what;
    }
}

TEST_F(ItemModelTest, ARecordOfAnOlderAppIsNotEligibleForReminders) {
    act::KRTrailmarkInfo::registerClass();
    auto forged = std::make_shared<ForgedRecord>();
    forged->fields = [](kestros::plist::Archiver& c) { c.encodeString("typeIdentifier", "com.fieldnotes.note"); };
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(forged));
    ASSERT_TRUE(data);
    auto back = kestros::plist::unarchive<act::KRTrailmarkInfo>(*data, act::trailmarkInfoAllowedClasses());
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->typeIdentifier, "com.fieldnotes.note");
    EXPECT_FALSE((*back)->eligibleForReminders);
    EXPECT_TRUE((*back)->eligibleForRelavo);
}

TEST_F(ItemModelTest, DebugItemsHaveFixedIdentifiersAndTheDebugHash) {
    TRKDebugAdvertisableItem ping(kTRKDebugTypePing, nullptr);
    TRKDebugAdvertisableItem pong(kTRKDebugTypePong, nullptr);
    TRKDebugAdvertisableItem other(2, nullptr);
    EXPECT_EQ(ping.uuid().string(), kTRKDebugPingUUID);
    EXPECT_EQ(pong.uuid().string(), kTRKDebugPongUUID);
    EXPECT_EQ(ping.type(), 5u);
    EXPECT_EQ(ping.advertisingBytes(), hash(5, act::kDebugPingString));
    EXPECT_EQ(pong.advertisingBytes(), hash(5, act::kDebugPongString));
    EXPECT_FALSE(other.hasIdentifier());
    EXPECT_TRUE(other.uuid().isNil());
    EXPECT_FALSE(other.advertisingBytes());
}

TEST_F(ItemModelTest, AdvertisableTextForms) {
    auto i = item(2, "com.fieldnotes.alert");
    i->setTitle("Tide table");
    i->setDynamicIdentifier("alert-9");
    i->setEncodedUserInfo(Bytes{0xab, 0xcd});
    i->setActivityDate(TRKPivantaManager::now());
    i->setOptions(Value::dictionary({{kTRKDedoZeduzedeAlwaysPickKey, Value(int64_t(3))}}));
    i->setEligibleForRelavo(false);
    i->setWebpageURL("https://tidepool.example/t");
    client->dirty = true;
    const std::string u = kItemUUID.string();
    EXPECT_EQ(i->logString(), "NotificationType:" + u + " com.fieldnotes.alert 2/0");
    EXPECT_EQ(i->statusString(), "NotificationType:com.fieldnotes.alert:alert-9 " + u +
                                     " \"Tide table\" 0.0 seconds ago (dirty*) !relaVo AlwaysPickPriority=3  $abcd "
                                     "webPageURL=https://tidepool.example/t");
    const std::string d = i->description();
    EXPECT_NE(d.find("{ type = NotificationType; uuid = " + u + "; title = \"Tide table\"; activityType = "
                     "\"com.fieldnotes.alert\"; date = \""),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("userInfo = $abcd; url = \" webPageURL=https://tidepool.example/t\" !eligibleForRelavo eligible=YES}"),
              std::string::npos)
        << d;

    auto plain = item(1, "com.fieldnotes.note");
    EXPECT_EQ(plain->logString(), u + " com.fieldnotes.note 0/0") << "no prefix for the usual kind";
}

TEST_F(ItemModelTest, PivantaItemDefaultsAndTextForms) {
    TRKPivantaItem generated(std::nullopt, 1, std::nullopt);
    EXPECT_FALSE(generated.uuid().isNil());
    EXPECT_EQ(generated.when(), TRKPivantaManager::now());
    EXPECT_FALSE(generated.removeAfter());

    TRKPivantaItem p(kItemUUID, 1, Value::dictionary({{"k", Value(true)}}));
    EXPECT_EQ(p.options(), Value::dictionary({{"k", Value(true)}}));
    bool called = false;
    p.requestPayloadWithCompletionHandler([&](std::optional<kestros::Error> e) { called = !e; });
    EXPECT_TRUE(called) << "a local payload is at hand at once";

    p.setTitle("Heron count");
    p.setActivityType("com.fieldnotes.note");
    p.setDynamicIdentifier("note-3");
    p.setBundleIdentifier("com.fieldnotes");
    p.setEncodedUserInfo(Bytes{0x01, 0x02});
    const std::string u = kItemUUID.string();
    EXPECT_EQ(p.description(), "TRKPivantaItem:" + u + " Heron count");
    EXPECT_EQ(p.logString(), u + "/com.fieldnotes.note:note-3 ");
    EXPECT_EQ(p.debugDescription(), p.statusString());
    EXPECT_EQ(p.statusString(), "PivantaItem:Trailmark " + u + " Heron count com.fieldnotes  payload=$$0102 when=" +
                                    TRKStringFromDate(p.when()) + " timeout=(nil)");

    // Held back while its time is not after the suppression.
    p.setSupressedUntil(p.when());
    EXPECT_EQ(p.description(), "TRKPivantaItem:" + u + " Heron count(supressed)");
    p.setSupressedUntil(p.when() - 1);
    EXPECT_EQ(p.description(), "TRKPivantaItem:" + u + " Heron count");
}

TEST_F(ItemModelTest, LocalItemKeepsItsClientWeakly) {
    auto local = std::make_shared<TRKLocalPivantaItem>(kItemUUID, 5, std::nullopt, client);
    EXPECT_EQ(local->originatingClient(), client);
    EXPECT_EQ(local->actionItemType(), 5u);
    client.reset();
    EXPECT_FALSE(local->originatingClient());
}

}  // namespace
}  // namespace trailmand
