#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestros/plist/PlistError.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"
#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {
namespace {

using kestros::plist::Entry;
using kestros::plist::Value;

class NFObjectsTest : public kestros::testing::DeviceTest {};

template <class T>
Bytes archive(const std::shared_ptr<T>& record) {
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(record));
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().description());
    return data.ok() ? *data : Bytes{};
}

// A payment applet of a group with every field set.
Value fullAppletDictionary() {
    return Value::dictionary({
        {"identifier", "A0000000041010AA"},
        {"discresionary", Value::data(Bytes{0xC0, 0x01, 0x02})},
        {"family", 2},
        {"lifecycleState", 0x0F},
        {"activationState", 1},
        {"authTransientSupport", true},
        {"groupHead", "A0000000041010"},
        {"groupMembers", Value::array({"A0000000041011", "A0000000041012"})},
        {"referencedApps", Value::array({"A0000001510000"})},
        {"containerInstance", false},
        {"proxyInstance", true},
        {"packageIdentifier", "A00000000410"},
        {"moduleIdentifier", "A0000000041001"},
        {"groupActivationStyle", 2},
    });
}

void expectSameApplet(const NFApplet& a, const NFApplet& b) {
    EXPECT_EQ(a.identifier(), b.identifier());
    EXPECT_EQ(a.identifierAsData(), b.identifierAsData());
    EXPECT_EQ(a.discretionaryData(), b.discretionaryData());
    EXPECT_EQ(a.family(), b.family());
    EXPECT_EQ(a.lifecycleState(), b.lifecycleState());
    EXPECT_EQ(a.activationState(), b.activationState());
    EXPECT_EQ(a.authTransientSupport(), b.authTransientSupport());
    EXPECT_EQ(a.groupHeadID(), b.groupHeadID());
    EXPECT_EQ(a.groupMemberIDs(), b.groupMemberIDs());
    EXPECT_EQ(a.referencedAppIDs(), b.referencedAppIDs());
    EXPECT_EQ(a.isContainer(), b.isContainer());
    EXPECT_EQ(a.isProxy(), b.isProxy());
    EXPECT_EQ(a.packageIdentifier(), b.packageIdentifier());
    EXPECT_EQ(a.moduleIdentifier(), b.moduleIdentifier());
    EXPECT_EQ(a.groupActivationStyle(), b.groupActivationStyle());
}

// A description without the platform's default text that opens it.
std::string descriptionBody(const NFApplet& a) {
    std::string d = a.description();
    auto open = d.find("> {");
    return open == std::string::npos ? d : d.substr(open + 2);
}

struct Collection : NFAppletCollection {
    std::map<std::string, std::shared_ptr<NFApplet>> applets;
    std::shared_ptr<NFApplet> appletWithIdentifier(const std::string& identifier) const override {
        auto it = applets.find(identifier);
        return it == applets.end() ? nullptr : it->second;
    }
};

std::shared_ptr<NFApplet> appletWithIdentifier(const std::string& identifier) {
    return NFApplet::initWithDictionary(Value::dictionary({{"identifier", identifier}}));
}

TEST_F(NFObjectsTest, StateTextsNameKnownValuesOnly) {
    struct Case {
        const char* (*text)(uint8_t);
        uint8_t value;
        const char* expected;
    };
    const Case cases[] = {
        {NFAppletFamilyString, 1, "transport"},       {NFAppletFamilyString, 2, "financial"},
        {NFAppletFamilyString, 3, "identity"},        {NFAppletFamilyString, 4, "telecom"},
        {NFAppletFamilyString, 5, "medical"},         {NFAppletFamilyString, 6, "multimedia"},
        {NFAppletFamilyString, 7, "gaming"},          {NFAppletFamilyString, 8, "data-storage"},
        {NFAppletFamilyString, 0, "UNKNOWN"},         {NFAppletFamilyString, 9, "UNKNOWN"},
        {NFAppletLifecycleStateString, 0x01, "loaded"}, {NFAppletLifecycleStateString, 0x03, "installed"},
        {NFAppletLifecycleStateString, 0x07, "selectable"}, {NFAppletLifecycleStateString, 0x0F, "personalized"},
        {NFAppletLifecycleStateString, 0x81, "terminated"}, {NFAppletLifecycleStateString, 0x83, "locked"},
        {NFAppletLifecycleStateString, 0x05, "UNKNOWN"}, {NFAppletActivationStateString, 0x00, "deactivated"},
        {NFAppletActivationStateString, 0x01, "activated"}, {NFAppletActivationStateString, 0x80, "non-activatable"},
        {NFAppletActivationStateString, 0x02, "UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text(c.value), c.expected) << int(c.value);
}

TEST_F(NFObjectsTest, AppletFromDictionaryKeepsLowByteAndDefaultsMissingKeys) {
    auto a = NFApplet::initWithDictionary(Value::dictionary({
        {"identifier", "a000000151000000"},
        {"family", 0x102},
        {"lifecycleState", 0x10F},
        {"authTransientSupport", 1},
    }));
    EXPECT_EQ(a->family(), 2);
    EXPECT_EQ(a->lifecycleState(), 0x0F);
    EXPECT_EQ(a->activationState(), 0);
    EXPECT_TRUE(a->authTransientSupport());
    EXPECT_EQ(a->identifierAsData(), (Bytes{0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(a->discretionaryData());
    EXPECT_FALSE(a->groupHeadID());
    EXPECT_FALSE(a->groupMemberIDs());
    EXPECT_FALSE(a->isContainer());
    EXPECT_FALSE(a->packageIdentifier());
    EXPECT_EQ(a->groupActivationStyle(), 0);
}

TEST_F(NFObjectsTest, SetIsActiveNeverChangesNonActivatable) {
    struct Case {
        uint8_t initial;
        bool active;
        uint8_t expected;
        bool warned;
    };
    const Case cases[] = {
        {0x80, true, 0x80, true}, {0x80, false, 0x80, true}, {0x00, true, 0x01, false},
        {0x01, false, 0x00, false}, {0x02, true, 0x01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.initial));
        logs().clear();
        auto a = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A0"}, {"activationState", c.initial}}));
        a->_setIsActive(c.active);
        EXPECT_EQ(a->activationState(), c.expected);
        EXPECT_EQ(logs().contains("Applet is non-activatable"), c.warned);
        if (c.warned) {
            // The record's own log routine: its method prefix, at warning level.
            ASSERT_EQ(logs().messages().size(), 1u);
            EXPECT_NE(logs().messages()[0].find(" -[NFApplet _setIsActive]:"), std::string::npos) << logs().messages()[0];
            EXPECT_TRUE(logs().messages()[0].ends_with("  Applet is non-activatable")) << logs().messages()[0];
            EXPECT_EQ(logs().priorities()[0], 4);
        }
    }
}

TEST_F(NFObjectsTest, AppletsAreEqualByIdentifierBytesOnly) {
    auto a = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A0000000041010"}, {"family", 2}}));
    auto sameBytes = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "a0000000041010"}, {"family", 1}}));
    auto other = appletWithIdentifier("A0000000041011");
    auto notHex = appletWithIdentifier("PAYMENT");
    auto notHexAgain = appletWithIdentifier("PAYMENT");
    auto none = NFApplet::initWithDictionary(Value::dictionary({}));
    auto empty = appletWithIdentifier("");
    auto emptyAgain = appletWithIdentifier("");

    EXPECT_TRUE(a->isEqual(*sameBytes));
    EXPECT_TRUE(kestros::isEqual(a, sameBytes));
    EXPECT_EQ(a->hash(), sameBytes->hash());
    EXPECT_FALSE(a->isEqual(*other));
    EXPECT_FALSE(notHex->identifierAsData());
    EXPECT_TRUE(notHex->isEqual(*notHex));
    EXPECT_FALSE(notHex->isEqual(*notHexAgain));
    // An empty identifier gives no bytes either.
    EXPECT_FALSE(empty->identifierAsData());
    EXPECT_FALSE(empty->isEqual(*emptyAgain));
    EXPECT_FALSE(none->isEqual(*NFApplet::initWithDictionary(Value::dictionary({}))));
    EXPECT_FALSE(a->isEqual(kestros::Object()));
    EXPECT_FALSE(kestros::isEqual(a, nullptr));
}

TEST_F(NFObjectsTest, AppletArchiveRoundTripsWithoutItsCollection) {
    Collection collection;
    for (auto dict : {fullAppletDictionary(), Value::dictionary({{"identifier", "A0000000031010"}})}) {
        auto a = NFApplet::initWithDictionary(dict);
        a->setAppletCollection(&collection);
        auto back = NFApplet::unarchive(archive(a));
        ASSERT_TRUE(back.ok()) << back.error().description();
        expectSameApplet(*a, **back);
        EXPECT_TRUE((*back)->isEqual(*a));
        EXPECT_EQ((*back)->appletCollection(), nullptr);
    }
}

TEST_F(NFObjectsTest, AppletArchiveUsesTheRecordKeys) {
    auto bytes = archive(NFApplet::initWithDictionary(fullAppletDictionary()));
    auto decoded = kestros::plist::decode(bytes);
    ASSERT_TRUE(decoded.ok());
    const Value& objects = (*decoded)["$objects"];
    const Value* record = nullptr;
    for (const auto& o : objects.elements())
        if (o.contains("family")) record = &o;
    ASSERT_NE(record, nullptr);
    for (const char* key : {"identifier", "discresionary", "family", "lifecycleState", "activationState",
                            "authTransientSupport", "groupHead", "groupMembers", "referencedApps", "containerInstance",
                            "proxyInstance", "packageIdentifier", "moduleIdentifier", "groupActivationStyle"})
        EXPECT_TRUE(record->contains(key)) << key;
    EXPECT_FALSE(record->contains("discretionaryData"));
    EXPECT_FALSE(record->contains("identifierAsData"));
}

// Records reach a client from the other end of a connection: a damaged or foreign archive is an
// error with a reason, never a record made of the wrong parts.
TEST_F(NFObjectsTest, AppletDecoderRefusesForeignAndBadlyTypedArchives) {
    auto seInfo = NFHardwareSecureElementInfo::initWithDictionary(Value::dictionary({{"identifier", "embedded"}}));
    auto refused = NFApplet::unarchive(archive(seInfo));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), int64_t(kestros::plist::ErrorCode::ClassRefused));

    // An archive of the right class whose keys hold other types.
    struct Forged : kestros::plist::Archivable {
        Value fields;
        std::string className() const override { return kNFAppletClassName; }
        void encodeWithCoder(kestros::plist::Archiver& coder) const override {
            for (const auto& [k, v] : fields.entries()) {
                if (v.isNumber()) coder.encodeInt(k, v.asInt64());
                else coder.encodeValue(k, v);
            }
        }
    };
    struct Case {
        Value fields;
        const char* key;
    };
    const Case cases[] = {
        {Value::dictionary({{"identifier", Value::data(Bytes{0xA0})}}), "identifier"},
        {Value::dictionary({{"discresionary", "C001"}}), "discresionary"},
        {Value::dictionary({{"groupMembers", Value::array({"A0", 7})}}), "groupMembers"},
        {Value::dictionary({{"referencedApps", "A0"}}), "referencedApps"},
        {Value::dictionary({{"family", "financial"}}), "family"},
        {Value::dictionary({{"authTransientSupport", "YES"}}), "authTransientSupport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto forged = std::make_shared<Forged>();
        forged->fields = c.fields;
        auto bytes = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(forged));
        ASSERT_TRUE(bytes.ok());
        auto r = NFApplet::unarchive(*bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().localizedDescription().find(std::string("\"") + c.key + "\""), std::string::npos)
            << r.error().description();
    }

    for (Bytes garbage : {Bytes{}, Bytes{0x62, 0x70, 0x6C, 0x69, 0x73, 0x74}, Bytes(40, 0xFF)})
        EXPECT_FALSE(NFApplet::unarchive(garbage).ok());
}

TEST_F(NFObjectsTest, GroupLinksResolveThroughTheCollection) {
    Collection collection;
    collection.applets["A0000000041010"] = appletWithIdentifier("A0000000041010");
    collection.applets["A0000000041012"] = appletWithIdentifier("A0000000041012");
    auto a = NFApplet::initWithDictionary(fullAppletDictionary());
    a->setAppletCollection(&collection);

    auto head = a->groupHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->identifier(), "A0000000041010");

    auto members = a->groupMembers();
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0]->identifier(), "A0000000041012");
    EXPECT_TRUE(logs().contains("No applet for A0000000041011"));
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_NE(logs().messages()[0].find(" -[NFApplet groupMembers]:"), std::string::npos) << logs().messages()[0];
    EXPECT_EQ(logs().priorities()[0], 5);

    auto referenced = a->referencedApps();
    ASSERT_TRUE(referenced);
    EXPECT_TRUE(referenced->empty());
    EXPECT_TRUE(logs().contains("No applet for A0000001510000"));
    EXPECT_NE(logs().messages().back().find(" -[NFApplet referencedApps]:"), std::string::npos);

    auto lone = appletWithIdentifier("A0000000041099");
    lone->setAppletCollection(&collection);
    EXPECT_FALSE(lone->groupHead());
    EXPECT_FALSE(lone->groupMembers());
    EXPECT_FALSE(lone->referencedApps());
}

TEST_F(NFObjectsTest, GroupLinksWithoutCollectionReportAndAnswerNone) {
    auto a = NFApplet::initWithDictionary(fullAppletDictionary());
    EXPECT_FALSE(a->groupHead());
    EXPECT_FALSE(a->groupMembers());
    EXPECT_FALSE(a->referencedApps());
    EXPECT_EQ(logs().count("Invalid parameter not satisfying: _appletCollection!=nil"), 3u);
}

TEST_F(NFObjectsTest, DescriptionShowsOnlyThePartsPresent) {
    auto full = NFApplet::initWithDictionary(fullAppletDictionary());
    EXPECT_EQ(full->description().rfind("<NFApplet: 0x", 0), 0u) << full->description();
    EXPECT_EQ(descriptionBody(*full),
              "{ identifier=A0000000041010AA family=0x2(financial) lifecycle=0xf(personalized) "
              "activation=0x1(activated) authTransient=YES groupHead=A0000000041010 "
              "groupMembers={A0000000041011, A0000000041012} referencedApps={A0000001510000} isContainer=NO "
              "isProxy=YES packageIdentifier=A00000000410 moduleIdentifier=A0000000041001 activationStyle=2 "
              "discretionaryData=<c00102> }");

    auto bare = NFApplet::initWithDictionary(Value::dictionary({
        {"identifier", "A0000000031010"}, {"family", 9}, {"lifecycleState", 5}, {"activationState", 2}}));
    EXPECT_EQ(descriptionBody(*bare),
              "{ identifier=A0000000031010 family=0x9(UNKNOWN) lifecycle=0x5(UNKNOWN) activation=0x2(UNKNOWN) "
              "authTransient=NO isContainer=NO isProxy=NO activationStyle=0 }");
}

TEST_F(NFObjectsTest, DictionaryFormHasTextsAndOnlyPresentOptionals) {
    auto full = NFApplet::initWithDictionary(fullAppletDictionary())->asDictionary();
    EXPECT_EQ(full.getString("identifier"), "A0000000041010AA");
    EXPECT_EQ(full.getInt("family"), 2);
    EXPECT_EQ(full.getString("familyStr"), "financial");
    EXPECT_EQ(full.getInt("lifecycle"), 0x0F);
    EXPECT_EQ(full.getString("lifecycleStr"), "personalized");
    EXPECT_EQ(full.getInt("activation"), 1);
    EXPECT_EQ(full.getString("activationStr"), "activated");
    EXPECT_EQ(full.getString("authTransient"), "YES");
    EXPECT_EQ(full.getString("isContainer"), "NO");
    EXPECT_EQ(full.getString("isProxy"), "YES");
    EXPECT_EQ(full.getInt("activationStyle"), 2);
    EXPECT_EQ(full.getString("groupHead"), "A0000000041010");
    EXPECT_EQ(full["groupMembers"], Value::array({"A0000000041011", "A0000000041012"}));
    EXPECT_EQ(full["referencedApps"], Value::array({"A0000001510000"}));
    EXPECT_EQ(full.getString("packageIdentifier"), "A00000000410");
    EXPECT_EQ(full.getString("moduleIdentifier"), "A0000000041001");
    EXPECT_EQ(full.getData("discretionaryData"), (Bytes{0xC0, 0x01, 0x02}));

    auto bare = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A0"}, {"family", 9}}))->asDictionary();
    EXPECT_EQ(bare.getString("familyStr"), "UNKNOWN");
    for (const char* key : {"groupHead", "groupMembers", "referencedApps", "packageIdentifier", "moduleIdentifier",
                            "discretionaryData"})
        EXPECT_FALSE(bare.contains(key)) << key;
}

// ---------------------------------------------------------------- secure element information

Value fullSecureElementDictionary() {
    return Value::dictionary({
        {"restrictedMode", true},
        {"identifier", "embedded"},
        {"OSVersion", 0x0300},
        {"firmwareVersion", 0x1102},
        {"compiledFWVersion", 0x1101},
        {"hardwareVersion", 0x44},
        {"deviceType", 0x09},
        {"sequenceCounter", 0x058E},
        {"referenceCounter", 0x17},
        {"osid", 0x02},
        {"otherOSValid", 1},
        {"OSMode", 1},
        {"signingKeyType", 3},
        {"migrationState", 4},
        {"migrationContext", 5},
        {"migrationPackages", 6},
        {"migrationInstances", 7},
        {"platformIdentifier", "4B3A9F0C21D7E5A60B11C8F2"},
        {"serialNumber", "04A1B2C3D4E5F60718293A4B"},
        {"rsaCertificate", "7F2181A0"},
        {"eccCertificate", "7F2181B0"},
        {"appletMap", Value(uint32_t(0xFFFFFFF0))},
        {"persistentConfigID", 0x10},
        {"transientConfigID", 0x20},
    });
}

// Every field, by name, for comparing two records.
std::map<std::string, std::string> fieldsOf(const NFHardwareSecureElementInfo& i) {
    auto s = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("none"); };
    return {
        {"restrictedMode", std::to_string(i.restrictedMode())},
        {"identifier", s(i.identifier())},
        {"OSVersion", std::to_string(i.OSVersion())},
        {"firmwareVersion", std::to_string(i.firmwareVersion())},
        {"compiledFWVersion", std::to_string(i.compiledFWVersion())},
        {"hardwareVersion", std::to_string(i.hardwareVersion())},
        {"deviceType", std::to_string(i.deviceType())},
        {"sequenceCounter", std::to_string(i.sequenceCounter())},
        {"referenceCounter", std::to_string(i.referenceCounter())},
        {"osid", std::to_string(i.osid())},
        {"otherOSValid", std::to_string(i.otherOSValid())},
        {"OSMode", std::to_string(i.OSMode())},
        {"signingKeyType", std::to_string(i.signingKeyType())},
        {"migrationState", std::to_string(i.migrationState())},
        {"migrationContext", std::to_string(i.migrationContext())},
        {"migrationPackages", std::to_string(i.migrationPackages())},
        {"migrationInstances", std::to_string(i.migrationInstances())},
        {"platformIdentifier", s(i.platformIdentifier())},
        {"serialNumber", s(i.serialNumber())},
        {"rsaCertificate", s(i.rsaCertificate())},
        {"eccCertificate", s(i.eccCertificate())},
        {"appletMap", std::to_string(i.appletMap())},
        {"persistentConfigID", std::to_string(i.persistentConfigID())},
        {"transientConfigID", std::to_string(i.transientConfigID())},
    };
}

TEST_F(NFObjectsTest, SecureElementInfoReadsEveryKeyAndRoundTrips) {
    const Value dict = fullSecureElementDictionary();
    auto info = NFHardwareSecureElementInfo::initWithDictionary(dict);
    auto fields = fieldsOf(*info);
    // Each field holds the value of its own key: none is read from a neighbour's.
    for (const auto& [key, value] : dict.entries()) {
        std::string expected = value.isString() ? "\"" + value.stringValue() + "\"" : std::to_string(value.asUInt64());
        EXPECT_EQ(fields[key], expected) << key;
    }
    auto back = NFHardwareSecureElementInfo::unarchive(archive(info));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(fieldsOf(**back), fields);
}

TEST_F(NFObjectsTest, SecureElementInfoMissingKeysReadAsNone) {
    auto info = NFHardwareSecureElementInfo::initWithDictionary(
        Value::dictionary({{"identifier", "embedded"}, {"sequenceCounter", 0x05A0}}));
    EXPECT_FALSE(info->serialNumber());
    EXPECT_EQ(info->OSVersion(), 0u);
    EXPECT_EQ(info->sequenceCounter(), 0x05A0u);
    EXPECT_FALSE(info->restrictedMode());
    auto back = NFHardwareSecureElementInfo::unarchive(archive(info));
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE((*back)->serialNumber());
    EXPECT_EQ(fieldsOf(**back), fieldsOf(*info));
}

TEST_F(NFObjectsTest, SettingRestrictedModeChangesOnlyTheFlag) {
    auto info = NFHardwareSecureElementInfo::initWithDictionary(fullSecureElementDictionary());
    auto before = fieldsOf(*info);
    info->_setIsInRestrictedMode(false);
    auto after = fieldsOf(*info);
    EXPECT_EQ(after["restrictedMode"], "0");
    after["restrictedMode"] = before["restrictedMode"];
    EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------- controller and booster

TEST_F(NFObjectsTest, ControllerInfoRoundTrips) {
    auto info = NFHardwareControllerInfo::initWithDictionary(Value::dictionary({
        {"siliconVersion", 7}, {"siliconName", 0x66}, {"ROMVersion", 3}, {"firmwareVersion", 0x0127},
        {"firmwareRevision", 9}, {"middlewareVersion", 0x0201}, {"hasAntenna", true}, {"hasBooster", true}}));
    auto back = NFHardwareControllerInfo::unarchive(archive(info));
    ASSERT_TRUE(back.ok()) << back.error().description();
    for (const auto* i : {info.get(), back->get()}) {
        EXPECT_EQ(i->siliconVersion(), 7u);
        EXPECT_EQ(i->siliconName(), 0x66u);
        EXPECT_EQ(i->ROMVersion(), 3u);
        EXPECT_EQ(i->firmwareVersion(), 0x0127u);
        EXPECT_EQ(i->firmwareRevision(), 9u);
        EXPECT_EQ(i->middlewareVersion(), 0x0201u);
        EXPECT_TRUE(i->hasAntenna());
        EXPECT_TRUE(i->hasBooster());
    }
}

TEST_F(NFObjectsTest, ControllerInfoWithoutBoosterKeyHasNoBooster) {
    auto info = NFHardwareControllerInfo::initWithDictionary(Value::dictionary({{"hasAntenna", 1}}));
    EXPECT_TRUE(info->hasAntenna());
    EXPECT_FALSE(info->hasBooster());
    EXPECT_EQ(info->firmwareVersion(), 0u);
}

TEST_F(NFObjectsTest, BoosterInfoRoundTripsWithAndWithoutBlocks) {
    auto full = NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({
        {"siliconVersion", 0x21}, {"staticConfig", Value::data(Bytes{1, 2, 3})},
        {"dynamicConfig", Value::data(Bytes{4, 5})}}));
    auto back = NFHardwareBoosterInfo::unarchive(archive(full));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ((*back)->siliconVersion(), 0x21u);
    EXPECT_EQ((*back)->staticConfig(), (Bytes{1, 2, 3}));
    EXPECT_EQ((*back)->dynamicConfig(), (Bytes{4, 5}));

    auto bare = NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({{"siliconVersion", 0x21}}));
    auto bareBack = NFHardwareBoosterInfo::unarchive(archive(bare));
    ASSERT_TRUE(bareBack.ok());
    EXPECT_FALSE((*bareBack)->staticConfig());
    EXPECT_FALSE((*bareBack)->dynamicConfig());
}

// As a connection decodes an argument: through the archive registry alone, before any record's
// own unarchive() has run in this process.
TEST_F(NFObjectsTest, RecordsDecodeThroughTheRegistryAlone) {
    using kestros::plist::unarchive;
    auto applet = unarchive<NFApplet>(archive(appletWithIdentifier("A0000000031010")), {kNFAppletClassName});
    ASSERT_TRUE(applet.ok()) << applet.error().description();
    EXPECT_EQ((*applet)->identifier(), "A0000000031010");
    auto se = unarchive<NFHardwareSecureElementInfo>(
        archive(NFHardwareSecureElementInfo::initWithDictionary(Value::dictionary({{"osid", 2}}))),
        {kNFHardwareSecureElementInfoClassName});
    ASSERT_TRUE(se.ok()) << se.error().description();
    EXPECT_EQ((*se)->osid(), 2u);
    auto controller = unarchive<NFHardwareControllerInfo>(
        archive(NFHardwareControllerInfo::initWithDictionary(Value::dictionary({{"siliconVersion", 7}}))),
        {kNFHardwareControllerInfoClassName});
    ASSERT_TRUE(controller.ok()) << controller.error().description();
    auto booster = unarchive<NFHardwareBoosterInfo>(
        archive(NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({{"siliconVersion", 1}}))),
        {kNFHardwareBoosterInfoClassName});
    ASSERT_TRUE(booster.ok()) << booster.error().description();
}

TEST_F(NFObjectsTest, HardwareDecodersRefuseEachOthersArchives) {
    auto controller = NFHardwareControllerInfo::initWithDictionary(Value::dictionary({}));
    auto booster = NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({}));
    auto applet = appletWithIdentifier("A0");
    auto refused = [](const auto& r) { return !r.ok() && r.error().code() == int64_t(kestros::plist::ErrorCode::ClassRefused); };
    EXPECT_TRUE(refused(NFHardwareBoosterInfo::unarchive(archive(controller))));
    EXPECT_TRUE(refused(NFHardwareControllerInfo::unarchive(archive(booster))));
    EXPECT_TRUE(refused(NFHardwareSecureElementInfo::unarchive(archive(applet))));
}

}  // namespace
}  // namespace tapnard
