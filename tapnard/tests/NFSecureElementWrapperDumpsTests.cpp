#include <gtest/gtest.h>

#include <functional>

#include "kestros/nfc/NFTLV.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::nfc::NFTLV;
using kestros::plist::Value;

namespace {

// The code of a dump's result, 0 for success; a failure must be the daemon's error with its text.
uint32_t codeOf(const std::optional<kestros::Error>& error) {
    if (!error) return NFSecureElementResultSuccess;
    EXPECT_EQ(error->domain(), kNFErrorDomain);
    EXPECT_EQ(error->localizedDescription(), NFResultCodeText(uint32_t(error->code())));
    EXPECT_NE(error->code(), 0);
    return uint32_t(error->code());
}

constexpr const char* kSelectISD = "00A4040008A000000151000000 00";
constexpr const char* kSelectCASD = "00A404000CA00000015153504341534400 00";
constexpr const char* kSelectCRS = "00A4040009A00000015143525300 00";
constexpr const char* kGetUpdateInfo = "80CA00FE02DF3100";
constexpr const char* kGetCPLC = "80CA9F7F00";
constexpr const char* kGetPlatform = "80CA00FE02DF2000";
constexpr const char* kGetSerial = "80CA00FE02DF2100";
constexpr const char* kGetMemory = "80CA00FE02DF2500";
constexpr const char* kGetFirstCertificate = "80CA7F2100";
constexpr const char* kGetSecondCertificate = "80CC7F2100";
constexpr const char* kGetRegistryVersion = "80CA00D100";
constexpr const char* kGetPlatformConfiguration = "80CA00D900";
constexpr const char* kGetStatusForDump = "80F24000104F005C0C4F808187A2A3A4A69F70C48400";

// Bytes 00 to 29: every CPLC field shows which offsets it came from.
constexpr const char* kCPLC =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728 29";

std::string tlv(uint32_t tag, const std::string& value) { return hexOf(NFTLV::TLVWithTagValue(tag, hex(value)).asData()); }

// A root security domain's SELECT answer with card recognition data under 73.
std::string domainSelectAnswer() {
    std::string management = tlv(0x06, "2A864886FC6B 01") + tlv(0x60, tlv(0x06, "2A864886FC6B 02020201")) +
                             tlv(0x63, tlv(0x06, "2A864886FC6B 03")) + tlv(0x64, tlv(0x06, "2A864886FC6B 040255")) +
                             tlv(0x65, tlv(0x06, "2A864886FC6B 05")) + tlv(0x66, tlv(0x06, "2B0601"));
    std::string proprietary = tlv(0x73, management) + tlv(0x9F6E, "0A0B0C") + tlv(0x9F65, "FF");
    return tlv(0x6F, tlv(0x84, "A000000151000000") + tlv(0xA5, proprietary));
}

class NFSecureElementDumpsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        fresh();
    }
    void TearDown() override {
        wrapper_.reset();
        handle_.reset();
        DeviceTest::TearDown();
    }
    void fresh() {
        handle_ = std::make_shared<NFScriptedSecureElementHandle>();
        handle_->setInfo(makeInfo({}));
        wrapper_ = NFSecureElementWrapper::initWithHandle(handle_);
    }
    // A root security domain that answers every command of its dump.
    void domainAnswersAll(const char* select) {
        handle_->on(select, {domainSelectAnswer() + "9000"});
        handle_->on(kGetUpdateInfo, {"FE 0B DF31 08 0007 0301 0102 0A 05 9000"});
        handle_->on(kGetCPLC, {"9F7F 2A" + std::string(kCPLC) + "9000"});
        handle_->on(kGetSerial, {"FE 06 DF21 03 5E 71 A1 9000"});
        handle_->on(kGetPlatform, {"FE 0A DF20 07 4B 4D 32 2D 30 34 41 9000"});  // "KM2-04A"
        handle_->on(kGetMemory, {"FE 10 DF25 0D 00 02 10 00 01 01 20 02 01 08 03 01 05 9000"});
        handle_->on(kGetFirstCertificate, {"7F21 07 93 02 0102 42 01 0C 6310"});
        handle_->on(kGetSecondCertificate, {"7F21 09 93 02 0304 7F49 02 8600 9000"});
    }
    std::string dumpText(uint8_t domain, uint32_t expected = NFSecureElementResultSuccess) {
        Value info;
        EXPECT_EQ(codeOf(wrapper_->dumpDomain(domain, &info)), expected);
        return info.description();
    }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

// What a dump of each applet answering every command looks like, exactly.
const char* const kISDDump = R"dump({
    "<SELECT>" = {
        "File Control Info" = {
            "Dedicated File Name" = <a0000001 51000000>;
            "File Control Info (Proprietary)" = {
                "Command Max Data Length" = <ff>;
                "App Production Lifecycle" = <0a0b0c>;
            };
            "Security Domain Management" = {
                "Tag Allocation Authority" = <01>;
                "Card Management Type and Version" = <02020201>;
                "Card Identification Scheme" = <03>;
                "Secure Channel Protocol" = <040255>;
                "Card Configuration" = <2a864886 fc6b05>;
                "Card/Chip Details" = <2b0601>;
            };
        };
    };
    COUNTER = 7;
    CPLC = (
        "IC Fabricator: 0001",
        "IC Type: 0203",
        "OS Provider: 0405",
        "OS Release Date: 0607",
        "OS Release Level: 0809",
        "IC Fabrication Date: 0A0B",
        "IC Serial Number: 0C0D0E0F",
        "IC Batch Identifier: 1011",
        "IC Module Fabricator: 1213",
        "IC Module Packaging Date: 1415",
        "IC Manufacturer: 1617",
        "IC Embedding Date: 1819",
        "Prepersonalizer Identifier: 1A1B",
        "Prepersonalization Date: 1C1D",
        "Prepersonalization Equipment: 1E1F2021",
        "Personalizer Identifier: 2223",
        "Personalization Date: 2425",
        "Personalization Equipment: 26272829"
    );
    SERIAL = <5e71a1>;
    UPDATE = (
        "Sequence Number: 0007",
        "Firmware Version: 0301",
        "OS Version: 0102",
        "Hardware Version: 0A",
        "Device Type: 05"
    );
})dump";
const char* const kCASDDump = R"dump({
    "<SELECT>" = {
        "File Control Info" = {
            "Dedicated File Name" = <a0000001 51000000>;
            "File Control Info (Proprietary)" = {
                "Command Max Data Length" = <ff>;
                "App Production Lifecycle" = <0a0b0c>;
            };
            "Security Domain Management" = {
                "Tag Allocation Authority" = <01>;
                "Card Management Type and Version" = <02020201>;
                "Card Identification Scheme" = <03>;
                "Secure Channel Protocol" = <040255>;
                "Card Configuration" = <2a864886 fc6b05>;
                "Card/Chip Details" = <2b0601>;
            };
        };
    };
    COUNTER = 7;
    CPLC = (
        "IC Fabricator: 0001",
        "IC Type: 0203",
        "OS Provider: 0405",
        "OS Release Date: 0607",
        "OS Release Level: 0809",
        "IC Fabrication Date: 0A0B",
        "IC Serial Number: 0C0D0E0F",
        "IC Batch Identifier: 1011",
        "IC Module Fabricator: 1213",
        "IC Module Packaging Date: 1415",
        "IC Manufacturer: 1617",
        "IC Embedding Date: 1819",
        "Prepersonalizer Identifier: 1A1B",
        "Prepersonalization Date: 1C1D",
        "Prepersonalization Equipment: 1E1F2021",
        "Personalizer Identifier: 2223",
        "Personalization Date: 2425",
        "Personalization Equipment: 26272829"
    );
    CERTIFICATE-RSA = {
        "Certificate Serial Number" = <0102>;
        "CA Identifier" = <0c>;
    };
    CERTIFICATE-ECC = {
        "Certificate Serial Number" = <0304>;
        "Public Key" = <>;
    };
    PLATFORM = KM2-04A;
    SERIAL = <5e71a1>;
    MEMORY = {
        Persistent = 4096;
        "Clear on Reset" = 32;
        "Clear on Deselect" = 8;
        "Available Indicies" = 5;
    };
})dump";
const char* const kCRSDump = R"dump({
    "<SELECT>" = {
        "File Control Info" = {
            "Dedicated File Name" = <a0000001 51435253>;
            "File Control Info (Proprietary)" = {
                Version = <0201>;
                "Global Update Counter" = <0042>;
            };
        };
    };
    APPS = (
        {
            identifier = A000000777;
            family = 0;
            familyStr = UNKNOWN;
            lifecycle = 7;
            lifecycleStr = selectable;
            activation = 1;
            activationStr = activated;
            authTransient = NO;
            isContainer = NO;
            isProxy = NO;
            activationStyle = 0;
        }
    );
    Version = 0103;
    PlatformConfiguration = {
        MaxTimeout = 60;
        ZemraSupport = true;
        ButtonSupport = false;
        AuthMandatory = true;
    };
})dump";

TEST_F(NFSecureElementDumpsTest, RootSecurityDomainDumpsEverySectionInOrder) {
    domainAnswersAll(kSelectISD);
    EXPECT_EQ(dumpText(1), kISDDump);
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectISD)), kGetUpdateInfo, kGetCPLC,
                                                            kGetSerial, kGetUpdateInfo}));
}

TEST_F(NFSecureElementDumpsTest, AuthorityDomainDumpsItsCertificatesPlatformAndMemory) {
    domainAnswersAll(kSelectCASD);
    EXPECT_EQ(dumpText(2), kCASDDump);
    EXPECT_EQ(handle_->sentHex(),
              (std::vector<std::string>{hexOf(hex(kSelectCASD)), kGetUpdateInfo, kGetCPLC, kGetFirstCertificate,
                                        kGetSecondCertificate, kGetPlatform, kGetSerial, kGetMemory}));
}

TEST_F(NFSecureElementDumpsTest, RegistryDumpsItsSelectAnswerAppletsVersionAndConfiguration) {
    handle_->on(kSelectCRS, {tlv(0x6F, tlv(0x84, "A000000151435253") + tlv(0xA5, tlv(0x9F08, "0201") + tlv(0x80, "0042"))) + "9000"});
    handle_->on(kGetStatusForDump, {tlv(0x61, "4F 05 A000000777 9F70 02 0701") + "9000"});
    handle_->on(kGetRegistryVersion, {"D1 02 0103 9000"});
    handle_->on(kGetPlatformConfiguration, {"D9 05 01 003C 05 FF 9000"});
    EXPECT_EQ(dumpText(3), kCRSDump);
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectCRS)), kGetStatusForDump,
                                                            kGetRegistryVersion, kGetPlatformConfiguration}));
}

TEST_F(NFSecureElementDumpsTest, UnknownDomainsAndMissingOutSlotsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<std::optional<kestros::Error>(NFSecureElementWrapper&, Value*)> dump;
        bool givesSlot;
        const char* logged;
    };
    const Case cases[] = {
        {"AppIdZero", [](auto& w, Value* v) { return w.dumpDomain(0, v); }, true, "Unknown app id: 0"},
        {"AppIdFour", [](auto& w, Value* v) { return w.dumpDomain(4, v); }, true, "Unknown app id: 4"},
        {"DomainTwo", [](auto& w, Value* v) { return w.dumpRootSecurityDomain(2, v); }, true, "Invalid domain parameter"},
        {"DomainNegative", [](auto& w, Value* v) { return w.dumpRootSecurityDomain(-1, v); }, true,
         "Invalid domain parameter"},
        {"DomainWithoutSlot", [](auto& w, Value*) { return w.dumpDomain(1, nullptr); }, false, nullptr},
        {"RegistryWithoutSlot", [](auto& w, Value*) { return w.dumpDomain(3, nullptr); }, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        handle_->otherwise("9000");
        Value info = "untouched";
        EXPECT_EQ(codeOf(c.dump(*wrapper_, c.givesSlot ? &info : nullptr)), NFSecureElementResultInvalidParameter);
        EXPECT_TRUE(handle_->sent().empty());
        EXPECT_EQ(info, Value("untouched"));
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFSecureElementDumpsTest, AFailedSelectionIsAnErrorAndLeavesTheSlotUntouched) {
    struct Case {
        const char* name;
        uint8_t domain;
        const char* select;
        const char* answer;  // "" for none
        uint32_t code;
        const char* logged;
    };
    const Case cases[] = {
        {"ISDRestricted", 1, kSelectISD, "66A5", NFSecureElementResultRestrictedMode, "Failed to select: 0x66a5"},
        {"CASDNotFound", 2, kSelectCASD, "6A82", NFSecureElementResultCommandError, "Failed to select: 0x6a82"},
        {"CASDRestricted", 2, kSelectCASD, "66A5", NFSecureElementResultRestrictedMode, "Failed to select: 0x66a5"},
        {"RegistrySilent", 3, kSelectCRS, "", NFSecureElementResultCommandError, "Failed to select: 0x0000"},
        {"RegistryRestricted", 3, kSelectCRS, "66A5", NFSecureElementResultRestrictedMode, "Failed to select: 0x66a5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        handle_->on(c.select, {c.answer});
        handle_->otherwise("9000");
        Value info = "untouched";
        EXPECT_EQ(codeOf(wrapper_->dumpDomain(c.domain, &info)), c.code);
        EXPECT_EQ(info, Value("untouched"));
        EXPECT_EQ(handle_->sent().size(), 1u);
        EXPECT_TRUE(logs().contains(c.logged));
    }
}

TEST_F(NFSecureElementDumpsTest, ASectionThatCannotBeReadIsMarkedAndTheDumpGoesOn) {
    const Value error = "<ERROR>";
    struct Case {
        const char* name;
        uint8_t domain;
        std::vector<std::pair<const char*, std::string>> answers;  // replacing those of a full dump
        std::vector<std::pair<const char*, Value>> sections;
        std::vector<const char*> absent;
        const char* logged;
    };
    const Case cases[] = {
        // The counter is read from the same data object as the update information.
        {"ISDWithoutUpdateInfo", 1, {{kGetUpdateInfo, "6A88"}}, {{"COUNTER", error}, {"UPDATE", error}}, {}, nullptr},
        {"ISDCounterZero", 1, {{kGetUpdateInfo, "FE 07 DF31 04 0000 0102 9000"}},
         {{"COUNTER", error}, {"UPDATE", Value::array({"Sequence Number: 0000"})}}, {}, nullptr},
        {"CPLCTooShort", 1, {{kGetCPLC, "9F7F 29" + std::string(kCPLC).substr(0, 82) + "9000"}}, {{"CPLC", error}}, {},
         "Invalid length: 41"},
        {"CPLCMissing", 2, {{kGetCPLC, ""}}, {{"CPLC", error}}, {}, nullptr},
        {"SerialMissing", 1, {{kGetSerial, "6A88"}}, {{"SERIAL", error}}, {}, nullptr},
        {"SingleCertificate", 2, {{kGetFirstCertificate, "7F21 03 42 01 0C 9000"}},
         {{"CERTIFICATE-Unknown", Value::dictionary({{"CA Identifier", Value::data(hex("0C"))}})}},
         {"CERTIFICATE-RSA", "CERTIFICATE-ECC"}, nullptr},
        {"NoCertificates", 2, {{kGetFirstCertificate, "6A88"}},
         {{"CERTIFICATE-RSA", error}, {"CERTIFICATE-ECC", error}}, {"CERTIFICATE-Unknown"}, nullptr},
        {"SecondCertificateMissing", 2, {{kGetSecondCertificate, ""}},
         {{"CERTIFICATE-RSA", Value::dictionary({{"Certificate Serial Number", Value::data(hex("0102"))},
                                                 {"CA Identifier", Value::data(hex("0C"))}})}},
         {"CERTIFICATE-ECC"}, nullptr},
        {"PlatformNotText", 2, {{kGetPlatform, "FE 06 DF20 03 4B FF 32 9000"}},
         {{"PLATFORM", Value::data(hex("4BFF32"))}}, {}, nullptr},
        {"PlatformMissing", 2, {{kGetPlatform, "6A88"}}, {{"PLATFORM", error}}, {}, nullptr},
        {"MemoryMissing", 2, {{kGetMemory, ""}}, {{"MEMORY", error}}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        domainAnswersAll(c.domain == 1 ? kSelectISD : kSelectCASD);
        for (const auto& [command, answer] : c.answers) handle_->on(command, {answer});
        Value info;
        ASSERT_EQ(codeOf(wrapper_->dumpDomain(c.domain, &info)), NFSecureElementResultSuccess);
        for (const auto& [key, value] : c.sections) {
            ASSERT_TRUE(info.contains(key)) << key;
            EXPECT_EQ(info[key], value) << key;
        }
        for (const char* key : c.absent) EXPECT_FALSE(info.contains(key)) << key;
        EXPECT_TRUE(info.contains("SERIAL"));
        // The second certificate is asked for only when the first says there is one.
        if (c.domain == 2) {
            bool secondAnnounced = handle_->countSentWithPrefix(kGetFirstCertificate) == 1 &&
                                   c.answers.front().first != std::string_view(kGetFirstCertificate);
            EXPECT_EQ(handle_->countSentWithPrefix(kGetSecondCertificate), secondAnnounced ? 1u : 0u);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFSecureElementDumpsTest, ASelectAnswerWithoutProprietaryDataFailsADomainDumpButNotARegistryDump) {
    const char* answer = "6F 05 84 03 A0 00 00 9000";
    handle_->on(kSelectISD, {answer});
    handle_->otherwise("9000");
    Value info = "untouched";
    EXPECT_EQ(codeOf(wrapper_->dumpDomain(1, &info)), NFSecureElementResultUnknownError);
    EXPECT_EQ(info, Value("untouched"));
    EXPECT_EQ(handle_->sent().size(), 1u);
    EXPECT_TRUE(logs().contains("Missing tag: 0xa5"));

    fresh();
    handle_->on(kSelectCRS, {answer});
    handle_->on(kGetStatusForDump, {"6A88"});
    handle_->on(kGetRegistryVersion, {"D1 02 0103 9000"});
    handle_->on(kGetPlatformConfiguration, {"D9 04 02 003C 05 9000"});
    ASSERT_EQ(codeOf(wrapper_->dumpDomain(3, &info)), NFSecureElementResultSuccess);
    EXPECT_EQ(info, Value::dictionary({{"<SELECT>", "<ERROR>"},
                                       {"APPS", "<ERROR>"},
                                       {"Version", "0103"},
                                       {"PlatformConfiguration", "<ERROR>"}}));
    EXPECT_TRUE(logs().contains("Unknown version: 2"));
}

TEST_F(NFSecureElementDumpsTest, SelectAnswersAreDecodedByTheirTemplates) {
    auto data = [](const char* h) { return Value::data(hex(h)); };
    auto fci = [](Value inner) { return Value::dictionary({{"File Control Info", std::move(inner)}}); };
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Value> decoded;
        const char* logged;
    };
    const Case cases[] = {
        {"NoManagementData", tlv(0x6F, tlv(0xA5, tlv(0x9F65, "80"))),
         fci(Value::dictionary({{"File Control Info (Proprietary)",
                                 Value::dictionary({{"Command Max Data Length", data("80")}})}})),
         nullptr},
        // Identifiers shorter than the common prefix are left out; the prefix alone shows as empty.
        {"ShortIdentifiers",
         tlv(0x6F, tlv(0xA5, tlv(0x73, tlv(0x06, "2A8648") + tlv(0x60, tlv(0x06, "2A864886FC6B")) +
                                          tlv(0x63, tlv(0x06, "")) + tlv(0x64, tlv(0x06, "2A864886FC6B 04"))))),
         fci(Value::dictionary({{"File Control Info (Proprietary)", Value::dictionary({})},
                                {"Security Domain Management",
                                 Value::dictionary({{"Card Management Type and Version", data("")},
                                                    {"Secure Channel Protocol", data("04")}})}})),
         nullptr},
        // Only the value of 06 counts, not whatever follows it.
        {"IdentifierAmongOthers",
         tlv(0x6F, tlv(0xA5, tlv(0x73, tlv(0x65, tlv(0x04, "99") + tlv(0x06, "0102") + tlv(0x07, "88"))))),
         fci(Value::dictionary({{"File Control Info (Proprietary)", Value::dictionary({})},
                                {"Security Domain Management", Value::dictionary({{"Card Configuration", data("0102")}})}})),
         nullptr},
        {"OtherOuterTag", tlv(0x62, tlv(0xA5, "")), std::nullopt, "Unexpected tag: 0x62"},
        {"Truncated", "6F 05 84", std::nullopt, "Unexpected tag: 0x0"},
        {"Empty", "", std::nullopt, "Unexpected tag: 0x0"},
        {"NoProprietaryData", "6F 05 84 03 A0 00 00", std::nullopt, "Missing tag: 0xa5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = wrapper_->decodeRootSecurityDomainResponse(hex(c.answer));
        EXPECT_EQ(decoded, c.decoded);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }

    EXPECT_EQ(wrapper_->decodeCRSResponse(hex(tlv(0x6F, tlv(0x84, "A0") + tlv(0xA5, tlv(0x73, ""))))),
              fci(Value::dictionary({{"Dedicated File Name", data("A0")},
                                     {"File Control Info (Proprietary)", Value::dictionary({})}})));
    EXPECT_FALSE(wrapper_->decodeCRSResponse(hex(tlv(0x6F, tlv(0x84, "A0")))));
    EXPECT_FALSE(wrapper_->decodeCRSResponse(hex(tlv(0x61, tlv(0xA5, "")))));
}

TEST_F(NFSecureElementDumpsTest, CertificateItemsAreNamedByTheirTags) {
    auto data = [](const char* h) { return Value::data(hex(h)); };
    struct Case {
        const char* name;
        std::string body;
        Value decoded;
    };
    const Case cases[] = {
        {"Empty", "", Value::dictionary({})},
        {"UnnamedTags", tlv(0x5F4C, "01") + tlv(0x01, "02"), Value::dictionary({{"0x5f4c", data("01")}, {"0x01", data("02")}})},
        {"PublicKeyIsItsValuePart", tlv(0x7F49, tlv(0x06, "2A") + tlv(0x86, "04AABB")),
         Value::dictionary({{"Public Key", data("04AABB")}})},
        {"PublicKeyWithoutValuePart", tlv(0x7F49, tlv(0x06, "2A")) + tlv(0x95, "80"),
         Value::dictionary({{"Key Usage", data("80")}})},
        {"LaterItemWins", tlv(0x93, "01") + tlv(0x5F20, "0A") + tlv(0x93, "02"),
         Value::dictionary({{"Certificate Serial Number", data("02")}, {"Subject Identifier", data("0A")}})},
        {"StopsAtWhatDoesNotParse", tlv(0x5F24, "251231") + "5F25 09 2501", Value::dictionary({{"Expiration Date", data("251231")}})},
        {"EveryNamedTag",
         tlv(0x42, "01") + tlv(0x45, "02") + tlv(0x53, "03") + tlv(0x5F25, "04") + tlv(0x5F37, "05") + tlv(0x5F38, "06"),
         Value::dictionary({{"CA Identifier", data("01")},
                            {"CA Security Domain Image Number", data("02")},
                            {"Discretionary Data", data("03")},
                            {"Effective Date", data("04")},
                            {"Signature", data("05")},
                            {"Public Key Modulus Remainder", data("06")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapper_->decodeCertificateResponse(hex(c.body)), c.decoded);
    }
}

TEST_F(NFSecureElementDumpsTest, LineDecodersTakeOnlyTheLengthsTheyKnow) {
    // Production data is exactly 42 bytes.
    for (size_t length : {size_t(0), size_t(41), size_t(43)}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(wrapper_->decodeCPLCResponse(Bytes(length, 0x11)));
        EXPECT_TRUE(logs().contains("Invalid length: " + std::to_string(length)));
    }
    auto cplc = wrapper_->decodeCPLCResponse(hex(kCPLC));
    ASSERT_TRUE(cplc);
    EXPECT_EQ(cplc->size(), 18u);

    struct Case {
        const char* bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"01", {}},
        {"0102", {"Sequence Number: 0102"}},
        {"0102 03", {"Sequence Number: 0102"}},
        {"0005 0201 0A 0B", {"Sequence Number: 0005", "Firmware Version: 0201", "Hardware Version: 0A", "Device Type: 0B"}},
        {"0005 0201 0A 0B 0C", {"Sequence Number: 0005"}},
        {"0007 0301 0102 0A 05",
         {"Sequence Number: 0007", "Firmware Version: 0301", "OS Version: 0102", "Hardware Version: 0A", "Device Type: 05"}},
        {"0007 0301 0102 0A 05 FF", {"Sequence Number: 0007"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<Value> lines(c.lines.begin(), c.lines.end());
        EXPECT_EQ(wrapper_->decodeUpdateInfoResponse(hex(c.bytes)), Value::array(lines));
    }
}

TEST_F(NFSecureElementDumpsTest, PlatformConfigurationOfVersionOneIsDecoded) {
    auto configuration = [](uint16_t timeout, bool zemra, bool button, bool auth) {
        return Value::dictionary({{"MaxTimeout", timeout}, {"ZemraSupport", zemra}, {"ButtonSupport", button}, {"AuthMandatory", auth}});
    };
    struct Case {
        const char* bytes;
        std::optional<Value> decoded;
        const char* logged;
    };
    const Case cases[] = {
        {"01 003C 05", configuration(60, true, false, true), nullptr},
        {"01 FFFF 02 FF FF", configuration(65535, false, true, false), nullptr},
        {"01 0100 F8", configuration(256, false, false, false), nullptr},
        {"02 003C 05", std::nullopt, "Unknown version: 2"},
        {"01 003C", std::nullopt, "Invalid length: 3"},
        {"", std::nullopt, "Invalid length: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(wrapper_->decodeCRSPlatformConfiguration(hex(c.bytes)), c.decoded);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFSecureElementDumpsTest, UpdateCounterIsTheFirstTwoBytesOfTheUpdateInformation) {
    struct Case {
        const char* answer;
        uint16_t counter;
    };
    const Case cases[] = {
        {"FE 09 DF31 06 012C 0300 1234 9000", 300},
        {"FE 05 DF31 02 FFFE 9000", 0xFFFE},
        {"FE 04 DF31 01 01 9000", 0},
        {"6A88", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fresh();
        handle_->on(kGetUpdateInfo, {c.answer});
        EXPECT_EQ(wrapper_->getUpdateCounter(), c.counter);
        if (c.counter == 0) {
            EXPECT_TRUE(logs().contains("Failed to get update info"));
        }
    }
}

TEST_F(NFSecureElementDumpsTest, CertificatesAreReadOneOrTwoByTheFirstStatusWord) {
    auto data = [](const char* h) { return Value::data(hex(h)); };
    struct Case {
        const char* name;
        const char* first;   // "" for none
        const char* second;  // "" for none
        std::optional<Value> certificates;
        size_t secondRequests;
        const char* logged;
    };
    const Case cases[] = {
        {"OnlyOne", "7F21 02 93 00 9000", "7F21 02 42 00 9000", Value::dictionary({{"Unknown", data("9300")}}), 0, nullptr},
        {"Two", "7F21 02 93 00 6310", "7F21 02 42 00 9000",
         Value::dictionary({{"RSA", data("9300")}, {"ECC", data("4200")}}), 1, nullptr},
        {"SecondSilent", "7F21 02 93 00 6310", "", Value::dictionary({{"RSA", data("9300")}}), 1, "Command failed"},
        {"SecondRefused", "7F21 02 93 00 6310", "6A88", Value::dictionary({{"RSA", data("9300")}}), 1, "Command failed"},
        {"SecondOtherTag", "7F21 02 93 00 6310", "7F22 00 9000", Value::dictionary({{"RSA", data("9300")}}), 1,
         "Unexpected tag: 0x7f22"},
        {"FirstRefused", "6A88", "", std::nullopt, 0, "Failed to get certificate, 0x6a88"},
        {"FirstSilent", "", "", std::nullopt, 0, "Command failed"},
        {"FirstOtherTag", "7F22 00 9000", "", std::nullopt, 0, "Unexpected tag: 0x7f22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        handle_->on(kGetFirstCertificate, {c.first});
        handle_->on(kGetSecondCertificate, {c.second});
        EXPECT_EQ(wrapper_->getCertificates(), c.certificates);
        EXPECT_EQ(handle_->countSentWithPrefix(kGetSecondCertificate), c.secondRequests);
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

}  // namespace
