#include <gtest/gtest.h>

#include <functional>

#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::plist::Value;

namespace {

constexpr const char* kSelectISD = "00A4040008A00000015100000000";
constexpr const char* kGetSerial = "80CA00FE02DF2100";
constexpr const char* kGetUpdateInfo = "80CA00FE02DF3100";
constexpr const char* kGetACLog = "80CA00FE02DF2600";
constexpr const char* kGetOSLog = "80CA00FE02DF2900";
constexpr const char* kGetCertificate = "80CA7F2100";
constexpr const char* kGetSecondCertificate = "80CC7F2100";

// A GET DATA FE answer with one child of the subtag holding these bytes.
std::string dataAnswer(const char* subtag, const std::string& value, const char* status = "9000") {
    Bytes v = hex(value);
    Bytes child = hex(subtag);
    child.push_back(uint8_t(v.size()));
    child.insert(child.end(), v.begin(), v.end());
    Bytes outer = {0xFE, uint8_t(child.size())};
    outer.insert(outer.end(), child.begin(), child.end());
    return hexOf(outer) + status;
}

class NFInventoryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo({}));
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
    }
    void TearDown() override {
        wrapper_.reset();
        handle_.reset();
        DeviceTest::TearDown();
    }
    void restricted() {
        auto info = makeInfo({});
        info->_setIsInRestrictedMode(true);
        handle_->setInfo(info);
    }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

TEST_F(NFInventoryTest, SerialNumberAndUpdateCounter) {
    handle_->on(kGetSerial, {dataAnswer("DF21", "0102030405"), ""});
    auto serial = wrapper_->getSerialNumber();
    ASSERT_TRUE(serial);
    EXPECT_EQ(hexOf(*serial), "0102030405");
    EXPECT_FALSE(wrapper_->getSerialNumber());
    EXPECT_TRUE(logs().contains("Failed to get SN"));

    struct Case {
        const char* answer;
        uint16_t counter;
    };
    const Case cases[] = {
        {"FE 09 DF31 06 01 2C 03 00 12 34 9000", 300},
        {"FE 05 DF31 02 FF FE 9000", 0xFFFE},
        // Short or missing: never read past the value.
        {"FE 04 DF31 01 07 9000", 0},
        {"FE 03 DF31 00 9000", 0},
        {"6A88", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        handle_->on(kGetUpdateInfo, {c.answer});
        EXPECT_EQ(wrapper_->getUpdateCounter(), c.counter);
    }
    EXPECT_TRUE(logs().contains("Failed to get update info"));
}

TEST_F(NFInventoryTest, CertificatesByTheFirstAnswersStatus) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;  // nullptr: must not be sent
        std::optional<std::vector<std::pair<std::string, std::string>>> expected;
        const char* logged;
    };
    const Case cases[] = {
        {"OneCertificate", "7F21 02 AA BB 9000", nullptr, {{{"Unknown", "AABB"}}}, nullptr},
        {"TwoCertificates", "7F21 01 AA 6310", "7F21 02 CC DD 9000", {{{"RSA", "AA"}, {"ECC", "CCDD"}}}, nullptr},
        {"SecondUnanswered", "7F21 01 AA 6310", "", {{{"RSA", "AA"}}}, "Command failed"},
        {"SecondRefused", "7F21 01 AA 6310", "6A88", {{{"RSA", "AA"}}}, "Command failed"},
        {"SecondOtherTag", "7F21 01 AA 6310", "7F22 01 CC 9000", {{{"RSA", "AA"}}}, "Unexpected tag: 0x7f22"},
        {"SecondNoTLV", "7F21 01 AA 6310", "7F21 05 CC 9000", {{{"RSA", "AA"}}}, "Invalid TLV"},
        {"FirstUnanswered", "", nullptr, std::nullopt, "Command failed"},
        {"FirstRefused", "6A88", nullptr, std::nullopt, "Failed to get certificate, 0x6a88"},
        {"FirstOtherTag", "5F20 01 AA 9000", nullptr, std::nullopt, "Unexpected tag: 0x5f20"},
        {"FirstEmpty", "9000", nullptr, std::nullopt, "Invalid TLV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->clearSent();
        handle_->on(kGetCertificate, {c.first});
        if (c.second) handle_->on(kGetSecondCertificate, {c.second});
        auto certificates = wrapper_->getCertificates();
        EXPECT_EQ(handle_->countSentWithPrefix(kGetSecondCertificate), c.second ? 1u : 0u);
        if (c.expected) {
            ASSERT_TRUE(certificates);
            ASSERT_EQ(certificates->size(), c.expected->size()) << certificates->description();
            for (const auto& [key, body] : *c.expected) EXPECT_EQ(hexOf((*certificates)[key].dataValue()), body);
        } else {
            EXPECT_FALSE(certificates);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFInventoryTest, SigningSendsTheChallengeToTheSelectedDomain) {
    handle_->on("0088F003 04 01020304 00", {"5A5B5C 9000", "6982", ""});
    auto signature = wrapper_->signChallenge(hex("01020304"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(hexOf(*signature), "5A5B5C");
    EXPECT_FALSE(wrapper_->signChallenge(hex("01020304")));
    EXPECT_TRUE(logs().contains("Returned error: 0x6982"));
    EXPECT_FALSE(wrapper_->signChallenge(hex("01020304")));
    EXPECT_TRUE(logs().contains("Command failed"));
}

TEST_F(NFInventoryTest, RestrictedModeLogSelectsTheRootDomainFirst) {
    struct Case {
        const char* name;
        const char* select;
        const char* log;
        std::optional<uint32_t> error;
    };
    const Case cases[] = {
        {"Read", "9000", "FE 05 DF26 02 AA BB 9000", std::nullopt},
        {"RestrictedMode", "66A5", nullptr, kNFResultRestrictedMode},
        {"Refused", "6A82", nullptr, kNFResultCommandError},
        {"Unanswered", "", nullptr, kNFResultCommandError},
        {"NoLog", "9000", "6A88", kNFResultUnexpectedResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->clearSent();
        handle_->on(kSelectISD, {c.select});
        if (c.log) handle_->on(kGetACLog, {c.log});
        Bytes out = hex("EE");
        auto error = wrapper_->restrictedModeLog(&out);
        EXPECT_EQ(hexOf(handle_->sent().front()), kSelectISD);
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kNFErrorDomain);
            EXPECT_EQ(error->code(), int64_t(*c.error));
            EXPECT_EQ(error->localizedDescription(), NFResultCodeText(*c.error));
            EXPECT_EQ(hexOf(out), "EE");
            if (!c.log) {
                EXPECT_EQ(handle_->sent().size(), 1u);
            }
        } else {
            EXPECT_FALSE(error);
            EXPECT_EQ(hexOf(out), "AABB");
        }
    }
    EXPECT_TRUE(logs().contains("Failed to select: 0x66a5"));
    EXPECT_TRUE(logs().contains("Failed to select: 0x0000"));
}

// A caller without a slot is refused before the card is touched, not told the dropped log was read.
TEST_F(NFInventoryTest, RestrictedModeLogWithoutSlotIsRefused) {
    handle_->on(kSelectISD, {"9000"});
    handle_->on(kGetACLog, {"FE 05 DF26 02 AA BB 9000"});
    auto error = wrapper_->restrictedModeLog(nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kNFErrorDomain);
    EXPECT_EQ(error->code(), int64_t(kNFResultInvalidParameter));
    EXPECT_TRUE(handle_->sent().empty());
}

// The log is read as it is; only in restricted mode is the root domain selected first.
TEST_F(NFInventoryTest, OSUpdateLogSelectionAndReadFailures) {
    const std::string oneRecord = dataAnswer("DF29", "01 0005 0004 35 0007 0000000000000001");
    handle_->on(kGetOSLog, {oneRecord});
    ASSERT_TRUE(wrapper_->getOSUpdateLog());
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{kGetOSLog}));

    restricted();
    handle_->clearSent();
    handle_->on(kSelectISD, {"9000", "66A5"});
    ASSERT_TRUE(wrapper_->getOSUpdateLog());
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{kSelectISD, kGetOSLog}));
    EXPECT_FALSE(wrapper_->getOSUpdateLog());
    EXPECT_TRUE(logs().contains("Failed to select: 0x66a5"));

    handle_->setInfo(makeInfo({}));
    handle_->on(kGetOSLog, {"6A88"});
    EXPECT_FALSE(wrapper_->getOSUpdateLog());
    EXPECT_TRUE(logs().contains("Unable to get OS update log"));
}

TEST_F(NFInventoryTest, OSUpdateLogRecordsDecode) {
    struct Case {
        const char* name;
        const char* record;
        Value expected;
    };
    const Case cases[] = {
        {"OneStepUpdate", "01 0005 0004 35 0007",
         Value::dictionary({{"Entry Number", int32_t(0)},
                            {"Event Type", "OS Update"},
                            {"Aggregation Counter", int32_t(0)},
                            {"OS Status", "Completed"},
                            {"Current Sequence Number", int32_t(5)},
                            {"Reference Sequence Number", int32_t(4)},
                            {"Image Type", "One Step Update"},
                            {"Update Option", int32_t(3)},
                            {"Image Sequence Number", int32_t(7)}})},
        // Migration events carry no image keys; status 2 has no name.
        {"MigrationExport", "82 FFFF 0102 35 0007",
         Value::dictionary({{"Entry Number", int32_t(0)},
                            {"Event Type", "Applet Migration Export"},
                            {"Aggregation Counter", int32_t(0)},
                            {"OS Status", "0x02"},
                            {"Current Sequence Number", int32_t(65535)},
                            {"Reference Sequence Number", int32_t(258)}})},
        {"MigrationImport", "DC 0001 0000 00 0000",
         Value::dictionary({{"Entry Number", int32_t(0)},
                            {"Event Type", "Applet Migration Import"},
                            {"Aggregation Counter", int32_t(7)},
                            {"OS Status", "Started"},
                            {"Current Sequence Number", int32_t(1)},
                            {"Reference Sequence Number", int32_t(0)}})},
        {"OtherEventAndImage", "23 0000 0000 F7 FFFF",
         Value::dictionary({{"Entry Number", int32_t(0)},
                            {"Event Type", "0x20"},
                            {"Aggregation Counter", int32_t(0)},
                            {"OS Status", "0x03"},
                            {"Current Sequence Number", int32_t(0)},
                            {"Reference Sequence Number", int32_t(0)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes value = hex(std::string(c.record) + "00000000 00000000 00000000 00000001");
        auto entries = wrapper_->decodeOSUpdateLog(value);
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[size_t(0)], c.expected) << (*entries)[size_t(0)].description();
    }
}

TEST_F(NFInventoryTest, OSUpdateLogImageTypes) {
    const std::pair<uint8_t, const char*> cases[] = {
        {3, "Second Step Of Three Update"}, {5, "One Step Update"},      {10, "First Step Of Three Update"},
        {12, "Third Step Of Three Update"}, {13, "Factory Reset Of OS2"}, {14, "Factory Reset Of OS1"},
        {0, "0x00"},                         {15, "0x0F"},
    };
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(name);
        Bytes value(24, 0);
        value[5] = uint8_t(0xA0 | type);
        value.back() = 1;
        auto entries = wrapper_->decodeOSUpdateLog(value);
        ASSERT_TRUE(entries);
        EXPECT_EQ((*entries)[size_t(0)].getString("Image Type"), name);
        EXPECT_EQ((*entries)[size_t(0)].getInt("Update Option"), 10);
    }
}

TEST_F(NFInventoryTest, OSUpdateLogSizeAndCount) {
    struct Case {
        const char* name;
        size_t length;
        uint8_t count;
        std::optional<size_t> entries;
        const char* logged;
    };
    const Case cases[] = {
        {"TooShort", 15, 1, std::nullopt, "Response too short (15)"},
        {"CountPastTheRecords", 24, 3, std::nullopt, "Record number (3) doesn't match size of response (24)"},
        {"AllThatFit", 24, 2, 2, nullptr},
        {"Smallest", 16, 1, 1, nullptr},
        {"TwentyNine", 8 * 29 + 8, 29, 29, nullptr},
        {"ThirtyAndMoreReadAsThirty", 8 * 40 + 8, 35, 30, nullptr},
        // A count of 0 asks for thirty, but only the records the value holds are read.
        {"ZeroFullLog", 8 * 30 + 8, 0, 30, nullptr},
        {"ZeroShortLog", 16, 0, 1, nullptr},
        {"ZeroThreeRecords", 32, 0, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes value(c.length, 0);
        for (size_t i = 0; i + 8 <= c.length; i += 8) value[i + 2] = uint8_t(i / 8);  // current sequence = index
        value.back() = c.count;
        auto entries = wrapper_->decodeOSUpdateLog(value);
        if (c.entries) {
            ASSERT_TRUE(entries);
            ASSERT_EQ(entries->size(), *c.entries);
            for (size_t i = 0; i < *c.entries; ++i) {
                EXPECT_EQ((*entries)[i].getInt("Entry Number"), int64_t(i));
                EXPECT_EQ((*entries)[i].getInt("Current Sequence Number"), int64_t(i));
            }
        } else {
            EXPECT_FALSE(entries);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

}  // namespace
