#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "NFDriverWrapperTestSupport.h"
#include "kestros/nfc/DriverScenario.h"
#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"
#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

using namespace tapnard;
using namespace tapnard::testsupport;
using kestros::nfc::Bytes;
using kestros::plist::Value;

namespace {

Bytes hex(std::string_view text) { return *kestros::nfc::bytesFromHex(text); }

constexpr const char* kHasAntennaKey = "OXRhH6MRha94nusLisS/Gw";

kestros::nfc::DriverScenario versions() {
    kestros::nfc::DriverScenario s;
    s.controller = {0x548, 0x10, 0x0301, 0x1104, 0x0007, 0x0B02};
    return s;
}

TEST_F(DriverWrapperTest, ControllerInfoHasTheSixVersionsTheBoosterFlagAndTheDevicesAntenna) {
    struct Case {
        std::optional<Value> antenna;
        bool booster;
        bool hasAntenna;
    };
    const Case cases[] = {
        {Value(false), true, false},
        {Value(true), false, true},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hasAntenna);
        kestros::device::setAnswerForTests(kHasAntennaKey, c.antenna);
        auto s = versions();
        s.booster = c.booster;
        sim().load(s);
        auto& w = open();
        std::shared_ptr<NFHardwareControllerInfo> info;
        ASSERT_TRUE(w.getControllerInfo(&info));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->siliconVersion(), 0x548u);
        EXPECT_EQ(info->siliconName(), 0x10u);
        EXPECT_EQ(info->ROMVersion(), 0x0301u);
        EXPECT_EQ(info->firmwareVersion(), 0x1104u);
        EXPECT_EQ(info->firmwareRevision(), 0x0007u);
        EXPECT_EQ(info->middlewareVersion(), 0x0B02u);
        EXPECT_EQ(info->hasBooster(), c.booster);
        EXPECT_EQ(info->hasAntenna(), c.hasAntenna) << "from the device, not the controller";
        w.closeSession();
        wrapper.reset();
    }
    kestros::device::clearAnswersForTests();
    EXPECT_TRUE(NFDriverWrapper::init()->hasAntenna()) << "the device's built-in answer";
}

TEST_F(DriverWrapperTest, BoosterInfoIsNoneWithoutABoosterAndAsksTheDriverOnlyWhenFitted) {
    auto s = versions();
    sim().load(s);
    auto& w = open();
    auto info = NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({}));
    ASSERT_TRUE(w.getBoosterInfo(&info));
    EXPECT_EQ(info, nullptr);
    auto trace = sim().trace();
    EXPECT_EQ(std::find(trace.begin(), trace.end(), "booster info"), trace.end());
    w.closeSession();
    wrapper.reset();

    s.booster = true;
    s.boosterSiliconVersion = 0x21;
    s.boosterStaticConfig = hex("0A0B0C");
    s.boosterDynamicConfig = hex("01");
    sim().load(s);
    auto& fitted = open();
    ASSERT_TRUE(fitted.getBoosterInfo(&info));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->siliconVersion(), 0x21u);
    EXPECT_EQ(info->staticConfig(), hex("0A0B0C"));
    EXPECT_EQ(info->dynamicConfig(), hex("01"));
}

kestros::nfc::NFDriverSecureElementInfo secureElement() {
    kestros::nfc::NFDriverSecureElementInfo se{};
    se.osVersion = 0x0600;
    se.firmwareVersion = 0x0312;
    se.compiledFirmwareVersion = 0x0311;
    se.hardwareVersion = 0x04;
    se.deviceType = 0x2C;
    se.sequenceCounter = 1422;
    se.referenceCounter = 3;
    se.osIdentifier = 1;
    se.otherOSValid = 1;
    se.restrictedMode = 0;
    se.osMode = 2;
    se.rsaCertificateLength = 3;
    std::memcpy(se.rsaCertificate, "\x30\x82\x01", 3);
    se.eccCertificateLength = 2;
    std::memcpy(se.eccCertificate, "\x7F\x21", 2);
    se.signingKeyType = 5;
    se.migrationState = 6;
    se.migrationContext = 7;
    se.migrationPackages = 8;
    se.migrationInstances = 9;
    std::strcpy(se.platformIdentifier, "PLTF7319QX");
    for (int i = 0; i < 24; ++i) se.serialNumber[i] = uint8_t(0x40 + i);
    se.appletMap = 0x11;
    se.persistentConfigID = 0x22;
    se.transientConfigID = 0x33;
    return se;
}

TEST_F(DriverWrapperTest, SecureElementInfoCarriesEveryFieldOfTheDriversRecord) {
    auto s = versions();
    s.secureElement = secureElement();
    sim().load(s);
    auto& w = open();
    std::shared_ptr<NFHardwareSecureElementInfo> info;
    ASSERT_TRUE(w.getSecureElementInfo(&info));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier(), "embedded");
    EXPECT_EQ(info->OSVersion(), 0x0600u);
    EXPECT_EQ(info->firmwareVersion(), 0x0312u);
    EXPECT_EQ(info->compiledFWVersion(), 0x0311u);
    EXPECT_EQ(info->hardwareVersion(), 4u);
    EXPECT_EQ(info->deviceType(), 0x2Cu);
    EXPECT_EQ(info->sequenceCounter(), 1422u);
    EXPECT_EQ(info->referenceCounter(), 3u);
    EXPECT_EQ(info->osid(), 1u);
    EXPECT_EQ(info->otherOSValid(), 1u);
    EXPECT_FALSE(info->restrictedMode());
    EXPECT_EQ(info->OSMode(), 2u);
    EXPECT_EQ(info->signingKeyType(), 5u);
    EXPECT_EQ(info->migrationState(), 6u);
    EXPECT_EQ(info->migrationContext(), 7u);
    EXPECT_EQ(info->migrationPackages(), 8u);
    EXPECT_EQ(info->migrationInstances(), 9u);
    EXPECT_EQ(info->platformIdentifier(), "PLTF7319QX");
    EXPECT_EQ(info->serialNumber(), "404142434445464748494A4B4C4D4E4F5051525354555657");
    EXPECT_EQ(info->rsaCertificate(), "308201");
    EXPECT_EQ(info->eccCertificate(), "7F21");
    EXPECT_EQ(info->appletMap(), 0x11u);
    EXPECT_EQ(info->persistentConfigID(), 0x22u);
    EXPECT_EQ(info->transientConfigID(), 0x33u);
}

TEST_F(DriverWrapperTest, CertificatesAreTakenOnlyInPairsAndLengthsAreBoundedByTheirFields) {
    struct Case {
        uint32_t rsaLength, eccLength;
        size_t rsaDigits, eccDigits;
    };
    const Case cases[] = {
        {3, 0, 0, 0},
        {0, 2, 0, 0},
        {5000, 2, 2048, 4},  // a length past its field stops at the field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rsaLength);
        auto s = versions();
        s.secureElement = secureElement();
        s.secureElement.rsaCertificateLength = c.rsaLength;
        s.secureElement.eccCertificateLength = c.eccLength;
        sim().load(s);
        auto& w = open();
        std::shared_ptr<NFHardwareSecureElementInfo> info;
        ASSERT_TRUE(w.getSecureElementInfo(&info));
        EXPECT_EQ(info->rsaCertificate().value_or("x").size(), c.rsaDigits);
        EXPECT_EQ(info->eccCertificate().value_or("x").size(), c.eccDigits);
        w.closeSession();
        wrapper.reset();
    }
}

TEST_F(DriverWrapperTest, RFSettingsKeepEveryRecordThatFits) {
    auto s = versions();
    s.rfSettings = hex("0001021122000205");
    sim().load(s);
    auto& w = open();
    NFRFSettings settings;
    ASSERT_TRUE(w.getRFSettings(settings));
    EXPECT_EQ(settings, (NFRFSettings{{"0x0001", hex("1122")}}));
}

TEST(NFRFSettingsTest, WalksRecordsUntilOneRunsPastTheEnd) {
    struct Case {
        const char* buffer;
        NFRFSettings expected;
    };
    const Case cases[] = {
        {"", {}},
        {"0001", {}},
        {"000100", {{"0x0001", {}}}},
        {"ABCD0133" "1234020506", {{"0xABCD", hex("33")}, {"0x1234", hex("0506")}}},
        {"FFFF03AABB", {}},                                  // value cut short
        {"0001021122000205", {{"0x0001", hex("1122")}}},     // second record too long
        {"00010111" "00020122" "0003", {{"0x0001", hex("11")}, {"0x0002", hex("22")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        NFRFSettings settings;
        NFParseRFSettings(hex(c.buffer), settings);
        EXPECT_EQ(settings, c.expected);
    }
}

TEST_F(DriverWrapperTest, AFailedQueryLeavesTheOutParameterAlone) {
    auto& w = open();
    w.closeSession();
    auto previous = NFHardwareControllerInfo::initWithDictionary(Value::dictionary({}));
    auto info = previous;
    EXPECT_FALSE(w.getControllerInfo(&info));
    EXPECT_EQ(info, previous);
    NFRFSettings settings;
    EXPECT_FALSE(w.getRFSettings(settings));
    EXPECT_TRUE(logs().contains("driver not open"));
}

TEST_F(DriverWrapperTest, AReadTheDriverRefusesIsReportedAndLeavesTheOutParameterAlone) {
    auto s = versions();
    s.booster = true;
    s.rfSettings = hex("0001021122");
    sim().load(s);
    auto& w = open();
    auto controller = NFHardwareControllerInfo::initWithDictionary(Value::dictionary({}));
    auto secureElement = NFHardwareSecureElementInfo::initWithDictionary(Value::dictionary({}));
    auto booster = NFHardwareBoosterInfo::initWithDictionary(Value::dictionary({}));
    const auto before = std::make_tuple(controller, secureElement, booster);
    struct Case {
        const char* name;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"controller", [&] { return w.getControllerInfo(&controller); }},
        {"secure element", [&] { return w.getSecureElementInfo(&secureElement); }},
        {"booster", [&] { return w.getBoosterInfo(&booster); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        sim().failNextQueries(1);
        EXPECT_FALSE(c.read());
        EXPECT_TRUE(logs().contains("Failed to get info"));
    }
    EXPECT_EQ(std::make_tuple(controller, secureElement, booster), before);

    // The RF settings read fails without a line of its own and adds nothing.
    logs().clear();
    sim().failNextQueries(1);
    NFRFSettings settings;
    EXPECT_FALSE(w.getRFSettings(settings));
    EXPECT_TRUE(settings.empty());
    EXPECT_FALSE(logs().contains("Failed"));
    EXPECT_TRUE(w.getRFSettings(settings));
    EXPECT_EQ(settings.size(), 1u);
}

}  // namespace

namespace {

TEST(NFTechnologyEventTest, DescribesEachTechnologyBitAndTheModeInFourDigits) {
    struct Case {
        uint32_t technology, mode;
        const char* tail;
    };
    const Case cases[] = {
        {0x0D, 2, "{ A=1 B=0, F=1, VAS=1, VAS Mode = 0x0002 }"},
        {0x02, 0x1FF, "{ A=0 B=1, F=0, VAS=0, VAS Mode = 0x00ff }"},  // the mode is kept in 8 bits
    };
    for (const auto& c : cases) {
        auto event = NFTechnologyEvent::initWithTechnology(c.technology, c.mode);
        EXPECT_TRUE(event->description().ends_with(c.tail)) << event->description();
        EXPECT_EQ(event->technology(), c.technology);
    }
}

}  // namespace
