#include <gtest/gtest.h>

#include <functional>

#include "kestros/testing/DeviceTest.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::plist::Value;

namespace {

constexpr const char* kSelectISD = "00A4040008A00000015100000000";
constexpr const char* kSelectCASD = "00A404000CA00000015153504341534400 00";
constexpr const char* kSelectCRS = "00A4040009A00000015143525300 00";
constexpr const char* kGetSequenceCounter = "80CA00C100";
constexpr const char* kGetPlatformId = "80CA00FE02DF2000";
constexpr const char* kGetUpdateInfo = "80CA00FE02DF3100";
constexpr const char* kGetMemory = "80CA00FE02DF2500";
constexpr const char* kGetACLog = "80CA00FE02DF2600";
constexpr const char* kGetKeyInfo = "80CA00E000";

class RecordingDelegate : public NFSecureElementWrapperDelegate {
public:
    void secureElementReturnedRestictedMode(NFSecureElementWrapper* wrapper) override { calls.push_back(wrapper); }
    std::vector<NFSecureElementWrapper*> calls;
};

class NFSecureElementWrapperTest : public kestros::testing::DeviceTest {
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
    std::string lastSent() const { return handle_->sent().empty() ? "" : hexOf(handle_->sent().back()); }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

TEST_F(NFSecureElementWrapperTest, CommandsAreFramedWithOneLengthByteAndAlwaysLe) {
    struct Case {
        const char* name;
        std::function<void(NFSecureElementWrapper&)> send;
        const char* wire;
    };
    const Bytes twoBytes = hex("0102");
    const Bytes fullFrame(249, 0x5A);
    const Case cases[] = {
        {"NoDataLeZero", [](auto& w) { w.sendCommandWithClass(0x80, 0xCA, 0x00, 0xC1, std::nullopt); }, "80CA00C100"},
        {"LeGiven", [](auto& w) { w.sendCommandWithClass(0x00, 0xB0, 0x00, 0x00, std::nullopt, 0x10); }, "00B0000010"},
        {"WithData", [&](auto& w) { w.sendCommandWithClass(0x80, 0xE2, 0x01, 0x02, twoBytes, 0x00); }, "80E20102020102 00"},
        {"EmptyDataIsNoData", [](auto& w) { w.sendCommandWithClass(0x80, 0xCA, 0x00, 0xC1, Bytes{}); }, "80CA00C100"},
        {"SelectISD", [](auto& w) { w.selectByName(kNFISDAid); }, kSelectISD},
        {"GetDataWithClassAndData", [&](auto& w) { w.getDataWithClass(0x84, 0x9F7F, twoBytes); }, "84CA9F7F02010200"},
        {"GetDataTag", [](auto& w) { w.getData(0xC1); }, "80CA00C100"},
        {"GetDataSubtag", [](auto& w) { w.getData(0xFE, 0xDF20); }, "80CA00FE02DF2000"},
        {"ReadBinaryAtOffset", [](auto& w) { w.readBinaryWithClass(0x80, 0x1234, 0x9F7F); }, "80B01234029F7F00"},
        {"ReadBinaryOffsetTopBitDropped", [](auto& w) { w.readBinaryWithClass(0x80, 0x8000, 0x9F7F); }, "80B00000029F7F00"},
        {"ReadBinaryTag", [](auto& w) { w.readBinary(0x9F7F); }, "00B00000029F7F00"},
        {"LongestData", [&](auto& w) { w.sendCommandWithClass(0x80, 0xE2, 0x00, 0x00, fullFrame); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->clearSent();
        c.send(*wrapper_);
        ASSERT_EQ(handle_->sent().size(), 1u);
        if (c.wire) {
            EXPECT_EQ(lastSent(), hexOf(hex(c.wire)));
        } else {
            EXPECT_EQ(handle_->sent()[0].size(), 255u);
            EXPECT_EQ(handle_->sent()[0][4], 249);
        }
    }
}

TEST_F(NFSecureElementWrapperTest, DataTooLongForTheFrameIsRefusedBeforeAnythingIsSent) {
    handle_->otherwise("9000");
    const Bytes data(250, 0x5A);
    EXPECT_FALSE(wrapper_->sendCommandWithClass(0x80, 0xE2, 0x00, 0x00, data));
    EXPECT_FALSE(wrapper_->selectByName(data));
    EXPECT_TRUE(handle_->sent().empty());
    EXPECT_TRUE(logs().contains("Command data too long: 250 bytes"));
}

TEST_F(NFSecureElementWrapperTest, RestrictedModeGoesToTheDelegateOnceAndTheAnswerStillToTheCaller) {
    RecordingDelegate delegate;
    wrapper_->setDelegate(&delegate);
    handle_->on(kSelectCASD, {"66A5"});
    auto response = wrapper_->selectByName(kNFCASDAid);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), kNFResponseStatusRestrictedMode);
    EXPECT_EQ(delegate.calls, (std::vector<NFSecureElementWrapper*>{wrapper_.get()}));
    // Other answers do not.
    handle_->on(kSelectISD, {"9000"});
    wrapper_->selectByName(kNFISDAid);
    EXPECT_EQ(delegate.calls.size(), 1u);
    wrapper_->setDelegate(nullptr);
}

TEST_F(NFSecureElementWrapperTest, MissingOrShortAnswersGiveNothing) {
    handle_->on(kSelectISD, {""});
    EXPECT_FALSE(wrapper_->selectByName(kNFISDAid));
    handle_->on(kSelectISD, {"90"});
    EXPECT_FALSE(wrapper_->selectByName(kNFISDAid));
    handle_->on(kSelectISD, {"9000"});
    auto response = wrapper_->selectByName(kNFISDAid);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->response().empty());
}

TEST_F(NFSecureElementWrapperTest, CheckedReadsAcceptOnlyTheExpectedAnswer) {
    struct Case {
        const char* name;
        const char* command;
        const char* answer;  // "" for no answer
        std::function<std::optional<Bytes>(NFSecureElementWrapper&)> read;
        std::optional<std::string> value;
        const char* logged;
    };
    auto tag = [](uint32_t t) { return [t](NFSecureElementWrapper& w) { return w.getData(t); }; };
    auto subtag = [](uint32_t t, uint32_t s) { return [t, s](NFSecureElementWrapper& w) { return w.getData(t, s); }; };
    auto selected = [](NFSecureElementWrapper& w) -> std::optional<Bytes> {
        return w.select(kNFISDAid) ? std::optional<Bytes>(Bytes{}) : std::nullopt;
    };
    const Case cases[] = {
        {"TagValue", "80CA00C100", "C1 02 01 02 9000", tag(0xC1), "0102", nullptr},
        {"OtherTag", "80CA00C100", "C2 01 00 9000", tag(0xC1), std::nullopt, "Unexpected tag: 0xc2"},
        {"NoAnswer", "80CA00C100", "", tag(0xC1), std::nullopt, "Command failed"},
        {"ErrorStatus", "80CA00C100", "6A88", tag(0xC1), std::nullopt, "Returned error: 0x6a88"},
        {"NoTLV", "80CA00C100", "C1 05 01 9000", tag(0xC1), std::nullopt, "Invalid TLV"},
        {"SingleChild", kGetPlatformId, "FE 05 DF20 02 41 42 9000", subtag(0xFE, 0xDF20), "4142", nullptr},
        // The child's tag is not compared.
        {"ChildOfAnyTag", kGetPlatformId, "FE 04 DF21 01 41 9000", subtag(0xFE, 0xDF20), "41", nullptr},
        {"NoChild", kGetPlatformId, "FE 00 9000", subtag(0xFE, 0xDF20), std::nullopt, "Unexpected child count: 0"},
        {"TwoChildren", kGetPlatformId, "FE 08 DF20 01 41 DF20 01 42 9000", subtag(0xFE, 0xDF20), std::nullopt,
         "Unexpected child count: 2"},
        {"SubtagOtherTag", kGetPlatformId, "FD 04 DF20 01 41 9000", subtag(0xFE, 0xDF20), std::nullopt,
         "Unexpected tag: 0xfd"},
        {"SelectSucceeds", kSelectISD, "6F 00 9000", selected, "", nullptr},
        {"SelectFails", kSelectISD, "6A82", selected, std::nullopt, "Returned error: 0x6a82"},
        {"ReadBinaryBody", "00B00000029F7F00", "0A 0B 9000", [](auto& w) { return w.readBinary(0x9F7F); }, "0A0B",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->on(c.command, {c.answer});
        auto value = c.read(*wrapper_);
        if (c.value) {
            ASSERT_TRUE(value);
            EXPECT_EQ(hexOf(*value), *c.value);
        } else {
            EXPECT_FALSE(value);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFSecureElementWrapperTest, MemoryCountsAreReadByTagAndUnknownTagsPassedOver) {
    handle_->on(kGetMemory, {"FE 13 DF25 10 00 02 10 00 01 01 20 02 01 08 03 01 05 04 01 00 9000"});
    NFSecureElementMemory memory;
    ASSERT_TRUE(wrapper_->getAvailableMemory(&memory));
    EXPECT_EQ(memory.persistentMemory, 4096u);
    EXPECT_EQ(memory.clearOnResetMemory, 32u);
    EXPECT_EQ(memory.clearOnDeselectMemory, 8u);
    EXPECT_EQ(memory.availableIndicies, 5u);
    EXPECT_TRUE(logs().contains("Unknown tag 0x4"));
}

TEST_F(NFSecureElementWrapperTest, SecureElementsOfLotsWithoutAccessLogAreNotAsked) {
    handle_->on(kGetACLog, {"FE 05 DF26 02 AA BB 9000"});
    // The first, a middle and the last lot of the list.
    for (const char* serial : {"0102030405060708090A0B0C0D916669", "0102030405060708090A0B0C0D916670",
                               "0102030405060708090A0B0C0D930349"}) {
        SCOPED_TRACE(serial);
        handle_->setInfo(makeInfo(SecureElementFacts().serial(serial)));
        EXPECT_FALSE(wrapper_->getACLog());
        EXPECT_TRUE(handle_->sent().empty());
    }
    EXPECT_TRUE(logs().contains("AC log not supported"));
    handle_->setInfo(makeInfo(SecureElementFacts().serial("0102030405060708090A0B0C0D916668")));
    auto log = wrapper_->getACLog();
    ASSERT_TRUE(log);
    EXPECT_EQ(hexOf(*log), "AABB");
}

// A secure element that answers everything the state report asks for.
class NFRemoteAdminStateTest : public NFSecureElementWrapperTest {
protected:
    static constexpr const char* kSerial = "0102030405060708090A0B0C0D000001";
    // The digest is SHA-256 of the ECC certificate, the RSA certificate and the ISD counter.
    static constexpr const char* kAuthenticatedGetData =
        "80CA0101 29 9F37 20 542B1049CB643DEE2A20D8703322347A7332EF484842423C2483328B5AA26CFE 5C 04 DF20 DF31 00";

    void scriptFullSecureElement() {
        handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial).certificates("0C0D", "0A0B").os(0x05A0).migration(2)));
        handle_->on(kSelectISD, {"9000"});
        // The ISD's counter, then the security domain's.
        handle_->on(kGetSequenceCounter, {"C1 02 01 02 9000", "C1 01 07 9000"});
        handle_->on(kGetPlatformId, {"FE 06 DF20 03 50 31 58 9000"});
        handle_->on(kGetUpdateInfo, {"FE 07 DF31 04 00 2A 03 00 9000"});
        handle_->on(kSelectCASD, {"9000"});
        handle_->on(kGetMemory, {"FE 10 DF25 0D 00 02 10 00 01 01 20 02 01 08 03 01 05 9000"});
        handle_->on(kSelectCRS, {"9000"});
        handle_->on("80F2400010 4F005C0C4F9F708081 87A2A3A4A6C484 00",
                    {"61 3E"
                     "4F 02 A0 01 9F70 02 0F 01 A6 05 CC 03 A0 00 77 A2 03 4F 01 11 A3 03 4F 01 21 C4 01 0C 84 01 0D"
                     "4F 0C D2 76 00 00 85 54 65 73 74 01 01 01"
                     "4F 0E 32 50 41 59 2E 53 59 53 2E 44 44 46 30 31"
                     "9000"});
        handle_->on("00A4040003A0007700", {"9000"});
        handle_->on("80CA00FE02DF3000", {"FE 05 DF30 02 AB CD 9000"});
        handle_->on("80CA7F2100", {"7F21 05 93 03 11 22 33 9000"});
        handle_->on(kGetKeyInfo, {"E0 12 C0 04 01 01 88 10 C0 04 02 01 88 10 C0 04 03 01 88 10 9000"});
        handle_->on(kAuthenticatedGetData, {"DF20 03 50 31 58 DF31 02 00 2A 85 01 00 5F37 01 00 99 01 00 9000"});
    }
    Value report() {
        Value out;
        EXPECT_EQ(wrapper_->remoteAdminState(&out), NFSecureElementResultSuccess);
        return out;
    }
    static std::vector<std::string> keys(const Value& v) {
        std::vector<std::string> out;
        for (const auto& [k, _] : v.entries()) out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(NFRemoteAdminStateTest, AFullSecureElementIsDescribedInEveryKey) {
    scriptFullSecureElement();
    Value state = report();
    EXPECT_EQ(keys(state), (std::vector<std::string>{"CASDSignedInfo", "amStatus", "availableMemory", "casdCertificate",
                                                     "containers", "isdKeyVersionNumber", "isdSequenceCounter",
                                                     "jsblSequenceCounter", "kPlatformId", "seId"}));
    EXPECT_EQ(state["seId"], Value(kSerial));
    EXPECT_EQ(state["casdCertificate"], Value::dictionary({{"RSA", "0C0D"}, {"ECC", "0A0B"}}));
    EXPECT_EQ(state["isdSequenceCounter"], Value("0102"));
    EXPECT_EQ(state["kPlatformId"], Value("P1X"));
    EXPECT_EQ(state["jsblSequenceCounter"], Value("002A"));
    EXPECT_EQ(state["availableMemory"]["persistentMemory"].asUInt64(), 4096u);
    EXPECT_EQ(state["availableMemory"]["clearOnResetMemory"].asUInt64(), 32u);
    EXPECT_EQ(state["availableMemory"]["clearOnDeselectMemory"].asUInt64(), 8u);
    EXPECT_EQ(state["availableMemory"]["availableIndicies"].asUInt64(), 5u);
    ASSERT_EQ(state["isdKeyVersionNumber"].size(), 1u);
    EXPECT_EQ(state["isdKeyVersionNumber"][size_t(0)].asUInt64(), 1u);
    EXPECT_EQ(state["amStatus"].asUInt64(), 0x8787u);

    const Value& signedInfo = state["CASDSignedInfo"];
    EXPECT_EQ(signedInfo["SignedResponse"], Value("DF2003503158DF3102002A8501005F370100990100"));
    EXPECT_EQ(signedInfo["jsblSequenceCounter"], Value("002A"));
    EXPECT_EQ(signedInfo["kPlatformId"], Value("P1X"));
    EXPECT_TRUE(logs().contains("Unexpected tag found, 153"));

    // The registry's test applet is left out; the payment directory has no security domain.
    const Value& containers = state["containers"];
    ASSERT_EQ(containers.size(), 2u);
    const Value& applet = containers[size_t(0)];
    EXPECT_EQ(applet["appletAid"], Value("A001"));
    EXPECT_EQ(applet["lifeCycleState"].asUInt64(), 0x0Fu);
    EXPECT_EQ(applet["ssdAid"], Value("A00077"));
    EXPECT_EQ(applet["ssdCounter"], Value("07"));
    EXPECT_EQ(applet["obgk"], Value("ABCD"));
    EXPECT_EQ(applet["certSN"], Value("112233"));
    EXPECT_EQ(applet["primaryContainer"], Value("11"));
    EXPECT_EQ(applet["auxilaryContainers"], Value::array({"21"}));
    EXPECT_EQ(applet["containerInstance"], Value(false));
    EXPECT_EQ(applet["proxyInstance"], Value(false));
    EXPECT_EQ(applet["packageAid"], Value("0C"));
    EXPECT_EQ(applet["moduleAid"], Value("0D"));
    EXPECT_EQ(keys(containers[size_t(1)]),
              (std::vector<std::string>{"appletAid", "containerInstance", "lifeCycleState", "proxyInstance"}));
    EXPECT_EQ(containers[size_t(1)]["appletAid"], Value("325041592E5359532E4444463031"));
}

TEST_F(NFRemoteAdminStateTest, RestrictedModeGivesTheShortReport) {
    struct Case {
        const char* name;
        const char* command;  // answered 66A5
        const char* serial;
        std::vector<std::string> keys;
        bool readsACLog;
    };
    const char* normalLot = kSerial;
    const char* lotWithoutLog = "0102030405060708090A0B0C0D916669";
    const Case cases[] = {
        {"CASD", kSelectCASD, normalLot,
         {"acLog", "isdSequenceCounter", "kVersion", "restrictedMode", "seId"}, true},
        {"CASDLotWithoutLog", kSelectCASD, lotWithoutLog, {"isdSequenceCounter", "kVersion", "restrictedMode", "seId"},
         false},
        // Found while reading the registry: the access log is not read then.
        {"CRS", kSelectCRS, normalLot, {"isdSequenceCounter", "kVersion", "restrictedMode", "seId"}, false},
        {"SecurityDomain", "00A4040003A0007700", normalLot,
         {"isdSequenceCounter", "kVersion", "restrictedMode", "seId"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
        scriptFullSecureElement();
        handle_->setInfo(makeInfo(
            SecureElementFacts().serial(c.serial).certificates("0C0D", "0A0B").os(0x05A0).migration(2)));
        handle_->on(c.command, {"66A5"});
        handle_->on(kGetACLog, {"FE 05 DF26 02 AA BB 9000"});
        Value state = report();
        EXPECT_EQ(keys(state), c.keys);
        EXPECT_EQ(state["kVersion"].asUInt64(), 1u);
        EXPECT_EQ(state["seId"], Value(c.serial));
        EXPECT_EQ(state["isdSequenceCounter"], Value("0102"));
        EXPECT_EQ(state["restrictedMode"], Value(true));
        if (c.readsACLog) {
            EXPECT_EQ(state["acLog"], Value("AABB"));
        }
        EXPECT_EQ(handle_->countSentWithPrefix(kGetACLog), c.readsACLog ? 1u : 0u);
        // Restricted at the CASD, the registry and the platform report are not asked for; found
        // later, the report's remaining steps still run.
        bool atCASD = std::string_view(c.command) == kSelectCASD;
        EXPECT_EQ(handle_->countSentWithPrefix(kSelectCRS), atCASD ? 0u : 1u);
        EXPECT_EQ(handle_->countSentWithPrefix("80CA0101"), atCASD ? 0u : 1u);
    }
}

TEST_F(NFRemoteAdminStateTest, ASilentSecureElementStillGivesItsSerialNumber) {
    handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial)));
    Value state = report();
    EXPECT_EQ(state, Value::dictionary({{"seId", kSerial}}));
    EXPECT_TRUE(logs().contains("Failed to select ISD"));
    EXPECT_TRUE(logs().contains("Failed to select CASD: 0x0000"));
    EXPECT_TRUE(logs().contains("Unexpected AM status"));
}

TEST_F(NFRemoteAdminStateTest, NothingLearntIsAnErrorAndLeavesTheOutArgument) {
    handle_->setInfo(makeInfo({}));
    Value out("untouched");
    EXPECT_EQ(wrapper_->remoteAdminState(&out), NFSecureElementResultUnknownError);
    EXPECT_EQ(out, Value("untouched"));
}

TEST_F(NFRemoteAdminStateTest, MigrationStatesMapToTheirStatus) {
    const std::pair<uint32_t, std::optional<uint32_t>> cases[] = {
        {0, std::nullopt}, {1, 0x5A5A}, {2, 0x8787}, {3, 0x9B9B},       {4, 0xB9B9},
        {5, 0xA574},       {6, 0x3333}, {7, std::nullopt},
    };
    for (const auto& [state, status] : cases) {
        SCOPED_TRACE(state);
        handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial).migration(state)));
        Value out = report();
        if (status) {
            EXPECT_EQ(out["amStatus"].asUInt64(), *status);
        } else {
            EXPECT_FALSE(out.contains("amStatus"));
        }
    }
}

TEST_F(NFRemoteAdminStateTest, KeySetsCountOnlyWhenWellFormedAndConsistent) {
    struct Case {
        const char* name;
        const char* keyInfo;  // the value of E0
        std::vector<uint64_t> versions;
        const char* logged;
    };
    const Case cases[] = {
        {"SecondSetInconsistent", "C0 02 01 01 C0 02 02 01 C0 02 03 01 C0 02 01 02 C0 02 02 02 C0 02 03 03", {1},
         "Inconsistent KVN in keyset"},
        {"TwoSets", "C0 02 01 01 C0 02 02 01 C0 02 03 01 C0 02 01 30 C0 02 02 30 C0 02 03 30", {1, 0x30}, nullptr},
        {"NotAWholeSet", "C0 02 01 01 C0 02 02 01", {}, "Invalid key set"},
        {"OtherTag", "C0 02 01 01 C1 02 02 01 C0 02 03 01", {}, "Invalid data format"},
        {"EntryWithoutVersion", "C0 02 01 01 C0 01 02 C0 02 03 01", {}, "Invalid data format"},
        {"NoValidSet", "C0 02 01 01 C0 02 02 02 C0 02 03 03", {}, "Failed to get key information template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial)));
        handle_->on(kSelectISD, {"9000"});
        Bytes value = hex(c.keyInfo);
        handle_->on(kGetKeyInfo, {hexOf(kestros::nfc::NFTLV::TLVWithTagValue(0xE0, value).asData()) + "9000"});
        Value state = report();
        if (c.versions.empty()) {
            EXPECT_FALSE(state.contains("isdKeyVersionNumber"));
        } else {
            std::vector<uint64_t> got;
            for (const Value& v : state["isdKeyVersionNumber"].elements()) got.push_back(v.asUInt64());
            EXPECT_EQ(got, c.versions);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFRemoteAdminStateTest, OneOSVersionReportsFixedPackagesAndModules) {
    struct Case {
        uint32_t sequenceCounter;
        const char* getStatus;  // the GET STATUS sent for that OS
        std::vector<std::string> modules;
    };
    const char* registry =
        "61 33"
        "4F 0C A0 00 00 01 52 30 10 01 00 00 00 07 84 01 0D C4 01 0C"
        "4F 0D 44 50 41 53 43 4F 4E 54 41 49 4E 45 52"
        "4F 07 A0 00 00 03 24 10 10"
        "4F 02 A0 09 84 01 0E"
        "9000";
    const Case cases[] = {
        {0x058E, "80F24000024F0000",
         {"A0000003965453000000010006010000", "A0000003965453000000010006010002", "A0000003965453000000010006010001",
          "0E"}},
        {0x058F, "80F24000024F0000", {"0D", "", "", "0E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequenceCounter);
        handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial).os(c.sequenceCounter)));
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(c.getStatus, {registry});
        Value state = report();
        const Value& containers = state["containers"];
        ASSERT_EQ(containers.size(), c.modules.size());
        for (size_t i = 0; i < c.modules.size(); ++i) {
            EXPECT_EQ(containers[i]["moduleAid"].stringValue(), c.modules[i]) << i;
            if (c.sequenceCounter == 0x058E && i < 3) {
                EXPECT_EQ(containers[i]["packageAid"], Value("A00000039654530000000100060A00"));
            }
        }
        EXPECT_TRUE(logs().contains("Failed to get SSD ID"));
    }
}

TEST_F(NFRemoteAdminStateTest, AnUnreadableSecurityDomainKeepsWhatItsEntryHas) {
    scriptFullSecureElement();
    handle_->on("00A4040003A0007700", {"6A82"});
    Value state = report();
    const Value& applet = state["containers"][size_t(0)];
    EXPECT_EQ(keys(applet), (std::vector<std::string>{"appletAid", "lifeCycleState", "ssdAid"}));
    EXPECT_TRUE(logs().contains("Failed to select SSD A00077: 0x6a82"));
    EXPECT_EQ(state["containers"].size(), 2u);
}

TEST_F(NFRemoteAdminStateTest, UnreadableSecurityDomainItemsAreLoggedAndLeftOut) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> answers;  // command, answer
        std::vector<std::string> missing;                           // report keys left out
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"ISDCounterRefused", {{kGetSequenceCounter, "6A88"}}, {"isdSequenceCounter"}, {"Failed to get sequence counter"}},
        {"PlatformIdRefused", {{kGetPlatformId, "6A88"}}, {"kPlatformId"}, {"Failed to get platform ID"}},
        {"PlatformIdNotText", {{kGetPlatformId, "FE 05 DF20 02 C3 28 9000"}}, {"kPlatformId"},
         {"Fail to encode platform ID into string"}},
        // One byte is not a counter; it must not be read as two.
        {"UpdateInfoTooShort", {{kGetUpdateInfo, "FE 04 DF31 01 07 9000"}}, {"jsblSequenceCounter"},
         {"Failed to get update info"}},
        {"MemoryRefused", {{kGetMemory, "6A88"}}, {"availableMemory"}, {"Failed to get memory info"}},
        {"KeyTemplateRefused", {{kGetKeyInfo, "6A88"}}, {"isdKeyVersionNumber"},
         {"Failed to get key information template"}},
        {"PlatformReportRefused", {{kAuthenticatedGetData, "6982"}}, {"CASDSignedInfo"}, {"Unable to obtain Authenticated GET DATA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
        scriptFullSecureElement();
        for (const auto& [command, answer] : c.answers) handle_->on(command, {answer});
        Value state = report();
        for (const std::string& key : c.missing) EXPECT_FALSE(state.contains(key)) << key;
        // Everything else is still reported.
        EXPECT_TRUE(state.contains("seId"));
        EXPECT_TRUE(state.contains("containers"));
        EXPECT_TRUE(state.contains("amStatus"));
        for (const std::string& line : c.logged) EXPECT_TRUE(logs().contains(line)) << line;
    }
}

TEST_F(NFRemoteAdminStateTest, PlatformReportKeepsOnlyWellFormedValues) {
    scriptFullSecureElement();
    // No certificates: the challenge is the digest of the ISD counter 01 02 alone.
    handle_->setInfo(makeInfo(SecureElementFacts().serial(kSerial).os(0x05A0).migration(2)));
    handle_->on("80CA0101 29 9F37 20 A12871FEE210FB8619291EAEA194581CBD2531E4B23759D225F6806923F63222"
                "5C 04 DF20 DF31 00",
                {"DF31 01 00 DF20 02 C3 28 9000"});
    Value state = report();
    ASSERT_TRUE(state.contains("CASDSignedInfo"));
    EXPECT_EQ(state["CASDSignedInfo"], Value::dictionary({{"SignedResponse", "DF310100DF2002C328"}}));
}

TEST_F(NFRemoteAdminStateTest, UnreadableItemsOfASecurityDomainLeaveTheirKeysOut) {
    struct Case {
        const char* name;
        const char* counter;      // the security domain's answer to GET DATA C1
        const char* obgk;
        const char* certificate;  // to GET DATA 7F21
        std::vector<std::string> keys;
        std::vector<std::string> logged;
    };
    const std::vector<std::string> common = {"appletAid", "auxilaryContainers", "containerInstance", "lifeCycleState",
                                             "moduleAid", "packageAid", "primaryContainer", "proxyInstance", "ssdAid"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const Case cases[] = {
        {"AllRefused", "6A88", "6A88", "6A88", with({}),
         {"Failed to get sequence counter: A00077", "Failed to get OBGK: A00077", "Failed to get certificate: A00077"}},
        {"CertificateWithoutSerial", "C1 01 07 9000", "FE 05 DF30 02 AB CD 9000", "7F21 03 94 01 00 9000",
         with({"obgk", "ssdCounter"}), {"Failed to get certificate serial number: A00077"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
        scriptFullSecureElement();
        handle_->on(kGetSequenceCounter, {"C1 02 01 02 9000", c.counter});
        handle_->on("80CA00FE02DF3000", {c.obgk});
        handle_->on("80CA7F2100", {c.certificate});
        Value state = report();
        EXPECT_EQ(keys(state["containers"][size_t(0)]), c.keys);
        for (const std::string& line : c.logged) EXPECT_TRUE(logs().contains(line)) << line;
    }
}

}  // namespace
