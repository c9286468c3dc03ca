#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"
#include "tapnard/HardwareManager/NFVasProtocolSupport.h"

namespace tapnard {
namespace {

using kestros::nfc::NF_asHexString;
using kestros::nfc::NF_dataWithHexString;
using kestros::nfc::NFMTXLogger;
using kestros::plist::Value;

class NFLoyaltyAgentTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        NFMTXLogger::resetForTests();
    }
    void TearDown() override {
        NFMTXLogger::resetForTests();
        DeviceTest::TearDown();
    }
};

Bytes bytes(const std::string& hex) {
    auto b = NF_dataWithHexString(hex);
    EXPECT_TRUE(b) << hex;
    return b.value_or(Bytes{});
}

std::string hexOf(const std::string& text) { return NF_asHexString(Bytes(text.begin(), text.end())); }

NFCommandAPDU command(const std::string& hex) {
    auto c = NFCommandAPDU::initWithBytes(bytes(hex));
    EXPECT_TRUE(c) << hex;
    return *c;
}

std::string tlv(const std::string& tag, const std::string& valueHex) {
    char length[3];
    std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(valueHex.size() / 2));
    return tag + length + valueHex;
}

std::string repeat(const std::string& byteHex, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += byteHex;
    return out;
}

// A terminal's commands.
const std::string kSelect = "00A404000A" + hexOf("OSE.VAS.01");
const std::string kMerchant = repeat("4B", 32);
const std::string kOtherMerchant = repeat("5C", 32);
const std::string kVersion = tlv("9F22", "0100");
const std::string kMerchantTlv = tlv("9F25", kMerchant);
// Last byte 0x02: loyalty only, bit 7 clear (last request).
const std::string kCapabilities = tlv("9F26", "00000002");

std::string getVasData(uint8_t p1, uint8_t p2, const std::string& dataHex) {
    char header[16];
    std::snprintf(header, sizeof header, "80CA%02X%02X%02X", p1, p2, static_cast<unsigned>(dataHex.size() / 2));
    return header + dataHex;
}
std::string wantsPass(const std::string& dataHex) { return getVasData(0x01, 0x01, dataHex); }
std::string signupOnly(const std::string& dataHex) { return getVasData(0x01, 0x00, dataHex); }

std::shared_ptr<NFValueAddedServiceCard> card(const std::string& merchantHex, int32_t type, Bytes pass,
                                              std::optional<Bytes> token = Bytes{0x70, 0x61, 0x73, 0x73},
                                              bool intervention = false) {
    auto c = NFValueAddedServiceCard::init();
    c->setIdentifier(bytes(merchantHex));
    c->setType(type);
    c->setToken(token);
    c->setData(std::move(pass));
    c->setUserInterventionRequired(intervention);
    return c;
}

std::string answer(NFLoyaltyAgent& agent, const std::string& hex) {
    auto response = agent.handleAPDU(command(hex));
    return response ? NF_asHexString(response->data()) : std::string("none");
}

std::string deviceNonceHex(const NFLoyaltyAgent& agent) {
    auto nonce = agent.sessionData().getData(NFLoyaltyAgent::kDeviceNonceKey);
    return nonce ? NF_asHexString(*nonce) : std::string();
}

// The level of the first line that holds `text`; -1 for none.
int levelOf(const kestros::log::CaptureSink& sink, const std::string& text) {
    auto messages = sink.messages();
    auto levels = sink.priorities();
    for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
        if (messages[i].find(text) != std::string::npos) return levels[i];
    return -1;
}

std::vector<NFMTXLogger::Record> metrics(const char* name) { return NFMTXLogger::sharedMTXLogger().recordsNamed(name); }

// ---- select ------------------------------------------------------------------------------------

TEST_F(NFLoyaltyAgentTest, SelectAnswersLabelVersionFreshNonceAndCapabilities) {
    auto agent = NFLoyaltyAgent::init();
    ASSERT_EQ(agent->mobileCaps(), 0x1Eu);
    // 6F 1B { 50 06 "Tappel", 9F21 02 0100, 9F24 04 nonce, 9F23 04 0000001E } 9000
    std::string first = answer(*agent, kSelect);
    std::string nonce = deviceNonceHex(*agent);
    ASSERT_EQ(nonce.size(), 8u);
    EXPECT_EQ(first, "6F1B" "5006" + hexOf("Tappel") + "9F21020100" "9F2404" + nonce + "9F23040000001E" "9000");
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateSelected);
    EXPECT_TRUE(agent->isSelected());
    EXPECT_EQ(agent->sessionData().getInt(NFLoyaltyAgent::kDeviceCapsKey), 0x1E);

    agent->supportPayment(true);
    std::string second = answer(*agent, kSelect);
    std::string secondNonce = deviceNonceHex(*agent);
    EXPECT_NE(secondNonce, nonce);
    EXPECT_EQ(second, "6F1B" "5006" + hexOf("Tappel") + "9F21020100" "9F2404" + secondNonce + "9F23040000003E" "9000");

    auto selects = metrics("postMTXVASSelectOSE:");
    ASSERT_EQ(selects.size(), 2u);
    EXPECT_EQ(selects[1].params, Value::dictionary({{"version", 256}, {"capabilities", 0x3E}, {"status", 0x9000}}));
    EXPECT_TRUE(metrics("postMTXVASTransactionException:withSWStatus:").empty());
}

TEST_F(NFLoyaltyAgentTest, CapabilityWordFollowsPaymentAndEncryption) {
    auto agent = NFLoyaltyAgent::init();
    agent->supportPayment(true);
    EXPECT_EQ(agent->mobileCaps(), 0x3Eu);
    agent->supportPayment(false);
    EXPECT_EQ(agent->mobileCaps(), 0x1Eu);
    agent->requireEncryption(true);
    EXPECT_EQ(agent->mobileCaps(), 0x1Cu);
    agent->requireEncryption(false);
    EXPECT_EQ(agent->mobileCaps(), 0x1Du);
}

TEST_F(NFLoyaltyAgentTest, RefusedSelectsAnswerTheStatusWordAlone) {
    struct Case {
        std::string apdu;
        std::string answer;
        const char* log;
    };
    const Case cases[] = {
        {"00A400000A" + hexOf("OSE.VAS.01"), "6B00", "Bad p1/p2"},
        {"00A400010A" + hexOf("OSE.VAS.01"), "6B00", "Bad p1/p2"},
        {"00A404000A" + hexOf("OSE.VAS.02"), "6A80", "Bad Select OSE VAS version number"},
        {"00A4040009" + hexOf("OSE.VAS.0"), "6A80", "Bad Select OSE VAS version number"},
        {"00A40400000000", "6A80", "Bad Select OSE VAS version number"},
    };
    for (const auto& c : cases) {
        NFMTXLogger::resetForTests();
        logs().clear();
        auto agent = NFLoyaltyAgent::init();
        // Through both doors: the emulation's select and a select while already selected.
        auto viaSelect = agent->handleSelect(command(c.apdu));
        ASSERT_TRUE(viaSelect) << c.apdu;
        EXPECT_EQ(NF_asHexString(viaSelect->data()), c.answer) << c.apdu;
        EXPECT_EQ(answer(*agent, c.apdu), c.answer) << c.apdu;
        EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateIdle);
        EXPECT_FALSE(agent->isSelected());
        EXPECT_FALSE(agent->isComplete() || agent->hasError());
        EXPECT_EQ(levelOf(logs(), c.log), 3) << c.apdu;

        auto selects = metrics("postMTXVASSelectOSE:");
        ASSERT_EQ(selects.size(), 2u);
        uint32_t status = c.answer == "6B00" ? 0x6B00 : 0x6A80;
        EXPECT_EQ(selects[0].params.getInt("status"), status);
        auto exceptions = metrics("postMTXVASTransactionException:withSWStatus:");
        ASSERT_EQ(exceptions.size(), 2u);
        EXPECT_EQ(exceptions[0].params, Value::dictionary({{"kind", 0}, {"swStatus", status}}));
    }
}

TEST_F(NFLoyaltyAgentTest, RefusedSelectKeepsAnEarlierSelection) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, "00A404000A" + hexOf("OSE.VAS.02")), "6A80");
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateIdle);
    EXPECT_TRUE(agent->isSelected());
}

TEST_F(NFLoyaltyAgentTest, HandleSelectDeclinesCommandsThatAreNotSelects) {
    auto agent = NFLoyaltyAgent::init();
    EXPECT_FALSE(agent->handleSelect(command(wantsPass(kVersion + kMerchantTlv + kCapabilities))));
    EXPECT_FALSE(agent->handleSelect(command("80A404000A" + hexOf("OSE.VAS.01"))));
    EXPECT_TRUE(metrics("postMTXVASSelectOSE:").empty());
}

TEST_F(NFLoyaltyAgentTest, RespondsToSelectChecksWithoutAnswering) {
    auto agent = NFLoyaltyAgent::init();
    EXPECT_FALSE(agent->respondsToSelect(command("00A404000A" + hexOf("OSE.VAS.02"))));
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateIdle);
    EXPECT_FALSE(agent->respondsToSelect(command(wantsPass(kVersion))));
    EXPECT_TRUE(agent->respondsToSelect(command(kSelect)));
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateSelected);
    EXPECT_EQ(agent->lastStatus(), 0x9000);
    EXPECT_TRUE(metrics("postMTXVASSelectOSE:").empty());
}

// ---- GET VAS DATA checks -----------------------------------------------------------------------

TEST_F(NFLoyaltyAgentTest, GetVasDataBeforeSelectIsRefusedAndRecorded) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes(10, 0x01))});
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)), "6985");
    EXPECT_TRUE(logs().contains("Applet is not in selected state"));
    EXPECT_TRUE(logs().contains("Get Vas Data request validation failed"));
    ASSERT_TRUE(agent->hasError());
    auto event = agent->getTransactionEvent();
    ASSERT_TRUE(event->error());
    EXPECT_EQ(event->error()->domain(), "GP");
    EXPECT_EQ(event->error()->code(), 0x6985);
    EXPECT_EQ(event->didSucceed(), false);
    EXPECT_EQ(event->error()->localizedDescription(), "Conditions Not Satisfied");
}

TEST_F(NFLoyaltyAgentTest, RefusedRequestsGetTheirStatusWordAndText) {
    struct Case {
        std::string apdu;
        std::string answer;
        const char* log;
        const char* text;  // of the failed transaction
    };
    const std::string good = kVersion + kMerchantTlv + kCapabilities;
    const Case cases[] = {
        {getVasData(0x02, 0x01, good), "6B00", "Invalid P1/P2", "Wrong P1/P2"},
        {getVasData(0x01, 0x02, good), "6B00", "Invalid P1/P2", "Wrong P1/P2"},
        {"80CA0101000000", "6A80", "Missing mandatory fields", "Invalid Params"},
        {wantsPass("9F2205"), "6A80", "Missing mandatory fields", "Invalid Params"},
        {wantsPass(kMerchantTlv + kCapabilities), "6A80", "Missing mandatory fields", "Invalid Params"},
        {wantsPass(kVersion + kCapabilities), "6A80", "Missing mandatory fields", "Invalid Params"},
        {wantsPass(tlv("9F22", "0101") + kMerchantTlv + kCapabilities), "6A80", "Invalid AppVersion", "Invalid Params"},
        {wantsPass(tlv("9F22", "010000") + kMerchantTlv + kCapabilities), "6700",
         "Invalid terminal app version length", "Invalid Field Length"},
        {wantsPass(kVersion + tlv("9F25", repeat("4B", 31)) + kCapabilities), "6700", "Invalid merchantId length: 31",
         "Invalid Field Length"},
        {wantsPass(kVersion + kMerchantTlv + tlv("9F28", "010203") + kCapabilities), "6700", "Invalid nonce length",
         "Invalid Field Length"},
        {wantsPass(kVersion + kMerchantTlv + tlv("9F2B", "0300000001") + kCapabilities), "6A80", "Invalid Filter Type",
         "Invalid Params"},
        {wantsPass(kVersion + kMerchantTlv + tlv("9F2B", "010000000001") + kCapabilities), "6700",
         "Invalid category filter length", "Invalid Field Length"},
        {wantsPass(kVersion + kMerchantTlv + tlv("9F26", "000002")), "6700", "Invalid terminal capabilities length",
         "Invalid Field Length"},
        {wantsPass(kVersion + kMerchantTlv + tlv("9F29", repeat("61", 65)) + kCapabilities), "6700",
         "Invalid merchant url length", "Invalid Field Length"},
        {wantsPass(kVersion + kMerchantTlv), "6A80", "Missing terminal capabilities", "Invalid Params"},
        {signupOnly(kVersion + kMerchantTlv + kCapabilities), "6A80", "Missing URL", "Invalid Params"},
    };
    for (const auto& c : cases) {
        NFMTXLogger::resetForTests();
        logs().clear();
        auto agent = NFLoyaltyAgent::init();
        agent->setHostCards({card(kMerchant, 1, Bytes(10, 0x01))});
        answer(*agent, kSelect);
        EXPECT_EQ(answer(*agent, c.apdu), c.answer) << c.apdu;
        EXPECT_TRUE(logs().contains(c.log)) << c.log;
        EXPECT_EQ(levelOf(logs(), c.log), std::string(c.log) == "Invalid Filter Type" ? 5 : 3) << c.log;
        ASSERT_FALSE(logs().messages().empty());
        EXPECT_TRUE(logs().messages().back().ends_with("Get Vas Data request validation failed"));
        ASSERT_TRUE(agent->hasError()) << c.apdu;
        EXPECT_TRUE(agent->isSelected());
        auto event = agent->getTransactionEvent();
        ASSERT_TRUE(event->error());
        EXPECT_EQ(event->error()->code(), std::stoi(c.answer, nullptr, 16));
        EXPECT_EQ(event->error()->localizedDescription(), c.text);

        auto getData = metrics("postMTXVASGetData:");
        ASSERT_EQ(getData.size(), 1u);
        EXPECT_EQ(getData[0].params.getInt("status"), std::stoi(c.answer, nullptr, 16));
        auto exceptions = metrics("postMTXVASTransactionException:withSWStatus:");
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_EQ(exceptions[0].params,
                  Value::dictionary({{"kind", 1}, {"swStatus", std::stoi(c.answer, nullptr, 16)}}));
    }
}

TEST_F(NFLoyaltyAgentTest, RefusalPartWayKeepsTheValuesBeforeIt) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + tlv("9F28", "01"))), "6700");
    auto event = agent->getTransactionEvent();
    EXPECT_EQ(event->merchantId(), bytes(kMerchant));
    EXPECT_EQ(event->terminalAppVersion(), 0x0100);
    // The next request starts clean.
    EXPECT_EQ(answer(*agent, wantsPass(tlv("9F22", "0101"))), "6A80");
    EXPECT_FALSE(agent->getTransactionEvent()->merchantId());
}

TEST_F(NFLoyaltyAgentTest, UnknownTagsArePassedOver) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes{0xAB})});
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, wantsPass(tlv("9F1A", "0250") + kVersion + tlv("5F20", "414243") + kMerchantTlv + kCapabilities)),
              "700B" "9F2A0470617373" "9F2701AB" "9000");
}

TEST_F(NFLoyaltyAgentTest, FirstFailingCheckDecides) {
    struct Case {
        const char* name;
        bool selected;
        std::string apdu;
        std::string answer;
        const char* log;
    };
    const std::string badNonce = tlv("9F28", "010203");
    const Case cases[] = {
        {"not selected before bad P1", false, getVasData(0x02, 0x01, "9F2205"), "6985", "Applet is not in selected state"},
        {"bad P2 before no TLV", true, getVasData(0x01, 0x02, "9F2205"), "6B00", "Invalid P1/P2"},
        {"elements in their order: nonce first", true, wantsPass(badNonce + tlv("9F22", "0101") + kMerchantTlv),
         "6700", "Invalid nonce length"},
        {"elements in their order: version first", true, wantsPass(tlv("9F22", "0101") + badNonce + kMerchantTlv),
         "6A80", "Invalid AppVersion"},
        {"a bad element before a missing merchant", true, wantsPass(kVersion + tlv("9F2B", "0102")), "6700",
         "Invalid category filter length"},
        {"missing merchant before missing capabilities", true, wantsPass(kVersion), "6A80",
         "Missing mandatory fields"},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto agent = NFLoyaltyAgent::init();
        if (c.selected) answer(*agent, kSelect);
        EXPECT_EQ(answer(*agent, c.apdu), c.answer) << c.name;
        EXPECT_TRUE(logs().contains(c.log)) << c.name;
        EXPECT_EQ(agent->lastStatus(), std::stoi(c.answer, nullptr, 16)) << c.name;
    }
}

TEST_F(NFLoyaltyAgentTest, EachRequestClearsTheExchangeValuesButNotTheSelectOnes) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 4, Bytes{0x0F})});
    answer(*agent, kSelect);
    const std::string url = "https://club.example.test";
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + tlv("9F28", "0A0B0C0D") + tlv("9F2B", "0200000006") +
                                       tlv("9F29", hexOf(url)) + tlv("9F26", "00000001"))),
              "700B" "9F2A0470617373" "9F27010F" "9000");
    auto getData = metrics("postMTXVASGetData:");
    ASSERT_EQ(getData.size(), 1u);
    EXPECT_EQ(getData[0].params, Value::dictionary({{"version", 256},
                                                    {"capabilities", 1},
                                                    {"merchantID", Value::data(bytes(kMerchant))},
                                                    {"merchantURL", url},
                                                    {"filterType", 2},
                                                    {"filterValue", 6},
                                                    {"signupOnly", 0},
                                                    {"status", 0x9000}}));
    const char* cleared[] = {"MerchantId", "TerminalAppVersion", "Filter", "FilterType", "SignupUrl",
                             "PassData",   "TerminalMode",       "Token",  "LastRequest"};
    for (const char* key : cleared) EXPECT_TRUE(agent->sessionData().contains(key)) << key;

    // Refused at its first element: nothing of the previous request is left, and the values of
    // the select and the terminal's nonce and capabilities stay until overwritten.
    EXPECT_EQ(answer(*agent, wantsPass(tlv("9F22", "0101"))), "6A80");
    const Value data = agent->sessionData();
    for (const char* key : cleared) EXPECT_FALSE(data.contains(key)) << key;
    for (const char* key : {"DeviceCaps", "DeviceNonce", "TerminalNonce", "TerminalCaps"})
        EXPECT_TRUE(data.contains(key)) << key;
    EXPECT_EQ(data.getData("TerminalNonce"), bytes("0A0B0C0D"));
    EXPECT_EQ(data.getInt("TerminalCaps"), 1);
    auto event = agent->getTransactionEvent();
    EXPECT_FALSE(event->merchantId() || event->passData() || event->token() || event->filter() ||
                 event->signupUrl() || event->terminalMode());
}

// ---- sign-up only -------------------------------------------------------------------------------

TEST_F(NFLoyaltyAgentTest, SignupOnlyIsAcknowledgedWithTrimmedUrl) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    const std::string url = "https://rewards.example.test/join";
    EXPECT_EQ(answer(*agent, signupOnly(kVersion + kMerchantTlv + tlv("9F29", hexOf("  \t" + url + "\r\n")))), "9000");
    ASSERT_TRUE(agent->isComplete());
    auto event = agent->getTransactionEvent();
    EXPECT_EQ(event->terminalMode(), 1);
    EXPECT_STREQ(event->terminalModeDescription(), "Loyalty - Signup Only");
    EXPECT_EQ(event->signupUrl(), url);
    EXPECT_EQ(event->didSucceed(), true);
    ASSERT_TRUE(event->error());
    EXPECT_EQ(event->error()->domain(), "tapnard");
    EXPECT_EQ(event->error()->code(), 0);
    EXPECT_EQ(event->error()->localizedDescription(), "Success");
    EXPECT_FALSE(event->passData());

    auto getData = metrics("postMTXVASGetData:");
    ASSERT_EQ(getData.size(), 1u);
    EXPECT_EQ(getData[0].params, Value::dictionary({{"version", 256},
                                                    {"merchantID", Value::data(bytes(kMerchant))},
                                                    {"merchantURL", url},
                                                    {"signupOnly", 1},
                                                    {"status", 0x9000}}));
}

TEST_F(NFLoyaltyAgentTest, SixtyFourByteUrlIsAccepted) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, signupOnly(kVersion + kMerchantTlv + tlv("9F29", repeat("61", 64)))), "9000");
    EXPECT_EQ(agent->getTransactionEvent()->signupUrl(), std::string(64, 'a'));
}

// ---- the pass ----------------------------------------------------------------------------------

TEST_F(NFLoyaltyAgentTest, KnownMerchantGetsTokenAndPass) {
    auto agent = NFLoyaltyAgent::init();
    Bytes pass(100);
    for (size_t i = 0; i < pass.size(); ++i) pass[i] = uint8_t(i);
    agent->setHostCards({card(kOtherMerchant, 1, Bytes{0x01}), card(kMerchant, 1, pass)});
    answer(*agent, kSelect);
    // 70 6D { 9F2A 04 token, 9F27 64 pass } 9000
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + tlv("9F28", "0A0B0C0D") + kCapabilities)),
              "706E" "9F2A0470617373" "9F2764" + NF_asHexString(pass) + "9000");
    ASSERT_TRUE(agent->isComplete());
    auto event = agent->getTransactionEvent();
    EXPECT_EQ(event->passData(), pass);
    EXPECT_EQ(event->token(), (Bytes{0x70, 0x61, 0x73, 0x73}));
    EXPECT_EQ(event->merchantId(), bytes(kMerchant));
    EXPECT_EQ(event->terminalMode(), 2);
    EXPECT_EQ(event->didSucceed(), true);
    EXPECT_EQ(agent->sessionData().getData(NFLoyaltyAgent::kTerminalNonceKey), bytes("0A0B0C0D"));

    auto getData = metrics("postMTXVASGetData:");
    ASSERT_EQ(getData.size(), 1u);
    EXPECT_EQ(getData[0].params, Value::dictionary({{"version", 256},
                                                    {"capabilities", 2},
                                                    {"merchantID", Value::data(bytes(kMerchant))},
                                                    {"signupOnly", 0},
                                                    {"status", 0x9000}}));
}

TEST_F(NFLoyaltyAgentTest, PassTemplateSplitsLongPassData) {
    struct Case {
        size_t length;
        std::string head;  // the template up to the pass bytes
        size_t sent;
        std::string status;
        uint8_t state;
    };
    const Case cases[] = {
        {0, "7007" "9F2A0470617373", 0, "9000", kNFLoyaltyAgentStateComplete},
        {128, "70818B" "9F2A0470617373" "9F278180", 128, "9000", kNFLoyaltyAgentStateComplete},
        {300, "70818B" "9F2A0470617373" "9F278180", 128, "61AC", kNFLoyaltyAgentStateMoreData},
        {384, "70818B" "9F2A0470617373" "9F278180", 128, "6100", kNFLoyaltyAgentStateMoreData},
    };
    for (const auto& c : cases) {
        auto agent = NFLoyaltyAgent::init();
        Bytes pass(c.length, 0xC3);
        agent->setHostCards({card(kMerchant, 1, pass)});
        answer(*agent, kSelect);
        EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)),
                  c.head + repeat("C3", c.sent) + c.status)
            << c.length;
        EXPECT_EQ(agent->state(), c.state) << c.length;
        EXPECT_EQ(agent->isComplete() || agent->hasError(), c.state == kNFLoyaltyAgentStateComplete);
    }
}

TEST_F(NFLoyaltyAgentTest, CardWithoutTokenSendsAnEmptyTokenElement) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes{0x01, 0x02}, std::nullopt)});
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)), "7008" "9F2A00" "9F27020102" "9000");
    EXPECT_FALSE(agent->getTransactionEvent()->token());
}

TEST_F(NFLoyaltyAgentTest, NoMatchingPassIsRefused) {
    struct Case {
        const char* name;
        bool giveCards;
        std::string capabilities;
        std::string answer;
    };
    const Case cases[] = {
        {"no list, last request", false, tlv("9F26", "00000002"), "6287"},
        {"no list, more requests follow", false, tlv("9F26", "00000082"), "6A83"},
        {"no card of the merchant", true, tlv("9F26", "00000002"), "6A83"},
    };
    for (const auto& c : cases) {
        auto agent = NFLoyaltyAgent::init();
        if (c.giveCards) agent->setHostCards({card(kOtherMerchant, 1, Bytes{0x01})});
        answer(*agent, kSelect);
        EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + c.capabilities)), c.answer) << c.name;
        ASSERT_TRUE(agent->hasError()) << c.name;
        EXPECT_EQ(agent->lastStatus(), std::stoi(c.answer, nullptr, 16));
        EXPECT_EQ(agent->getTransactionEvent()->error()->code(), std::stoi(c.answer, nullptr, 16)) << c.name;
        EXPECT_EQ(metrics("postMTXVASGetData:").back().params.getInt("status"), std::stoi(c.answer, nullptr, 16));
    }
    // An empty list is a list: no card matches.
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({});
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)), "6A83");
}

TEST_F(NFLoyaltyAgentTest, PassNeedingTheWearerIsNotSent) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes{0x01}, Bytes{0x02}, true)});
    answer(*agent, kSelect);
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)), "6984");
    ASSERT_TRUE(agent->hasError());
    auto event = agent->getTransactionEvent();
    EXPECT_FALSE(event->passData());
    EXPECT_FALSE(event->token());
    EXPECT_EQ(event->error()->code(), 0x6984);
}

TEST_F(NFLoyaltyAgentTest, CategoryFilterNarrowsTheChoice) {
    struct Case {
        const char* name;
        std::string filter;  // tag 9F2B value, empty for none
        std::vector<int32_t> types;
        std::string chosenPass;  // the pass byte of the chosen card, empty for none
    };
    const Case cases[] = {
        {"type 1 equals", "0100000005", {4, 5, 7}, "05"},
        {"type 1 none equal", "0100000005", {4, 7}, ""},
        {"type 2 any bit", "0200000006", {1, 4, 2}, "04"},
        {"type 2 no shared bit", "0200000006", {1, 8}, ""},
        {"four-byte filter does not narrow", "00000005", {1, 2}, "01"},
        {"no filter: the first card wins", "", {3, 5}, "03"},
    };
    for (const auto& c : cases) {
        auto agent = NFLoyaltyAgent::init();
        NFLoyaltyAgent::Cards cards;
        for (int32_t type : c.types) cards.push_back(card(kMerchant, type, Bytes{uint8_t(type)}));
        agent->setHostCards(cards);
        answer(*agent, kSelect);
        std::string filter = c.filter.empty() ? "" : tlv("9F2B", c.filter);
        std::string got = answer(*agent, wantsPass(kVersion + kMerchantTlv + filter + kCapabilities));
        if (c.chosenPass.empty()) {
            EXPECT_EQ(got, "6A83") << c.name;
        } else {
            EXPECT_EQ(got, "700B" "9F2A0470617373" "9F2701" + c.chosenPass + "9000") << c.name;
        }
        if (c.filter.size() == 10) {
            auto event = agent->getTransactionEvent();
            EXPECT_EQ(event->filterType(), std::stoi(c.filter.substr(0, 2), nullptr, 16)) << c.name;
            EXPECT_EQ(event->filter(), std::stoi(c.filter.substr(2), nullptr, 16)) << c.name;
        }
    }
}

TEST_F(NFLoyaltyAgentTest, NegativeFourByteFilterIsRecordedSigned) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    answer(*agent, signupOnly(kVersion + kMerchantTlv + tlv("9F2B", "FFFFFFFE") + tlv("9F29", hexOf("u"))));
    EXPECT_EQ(agent->getTransactionEvent()->filter(), -2);
    EXPECT_FALSE(agent->getTransactionEvent()->filterType());
}

TEST_F(NFLoyaltyAgentTest, TerminalModeComesFromTheCapabilityByte) {
    struct Case {
        std::string last;
        std::optional<int64_t> mode;
        const char* text;
    };
    const Case cases[] = {
        {"00", 8, "Payment Or Loyalty"},
        {"01", 4, "Payment + Loyalty"},
        {"02", 2, "Loyalty Only"},
        {"03", std::nullopt, "Unknown"},
    };
    for (const auto& c : cases) {
        auto agent = NFLoyaltyAgent::init();
        agent->setHostCards({card(kMerchant, 1, Bytes{0x01})});
        answer(*agent, kSelect);
        answer(*agent, wantsPass(kVersion + kMerchantTlv + tlv("9F26", "000000" + c.last)));
        auto event = agent->getTransactionEvent();
        EXPECT_EQ(event->terminalMode(), c.mode) << c.last;
        EXPECT_STREQ(event->terminalModeDescription(), c.text);
    }
}

TEST_F(NFLoyaltyAgentTest, ReplacedCardListServesTheNextRequest) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kOtherMerchant, 1, Bytes{0x01})});
    answer(*agent, kSelect);
    const std::string request = wantsPass(kVersion + kMerchantTlv + kCapabilities);
    EXPECT_EQ(answer(*agent, request), "6A83");
    agent->setHostCards({card(kMerchant, 1, Bytes{0x02})});
    // Still selected: the second request is checked anew.
    EXPECT_EQ(answer(*agent, request), "700B" "9F2A0470617373" "9F270102" "9000");
    EXPECT_TRUE(agent->isComplete());
}

TEST_F(NFLoyaltyAgentTest, CardListSwapsWhileTerminalsAreServed) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes{0x01})});
    answer(*agent, kSelect);
    const std::string request = wantsPass(kVersion + kMerchantTlv + kCapabilities);
    std::atomic<bool> done{false};
    // The client's list arrives on another queue while the reader exchange runs.
    std::thread client([&] {
        for (int i = 0; !done.load(); ++i) {
            if (i % 2) agent->setHostCards({card(kMerchant, 1, Bytes{0x02}), card(kOtherMerchant, 2, Bytes{0x03})});
            else agent->setHostCards({});
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::string got = answer(*agent, request);
        EXPECT_TRUE(got == "6A83" || got == "700B9F2A04706173739F2701029000" || got == "700B9F2A04706173739F2701019000")
            << got;
    }
    done = true;
    client.join();
}

TEST_F(NFLoyaltyAgentTest, UnservedCommandsGetNoAnswer) {
    auto agent = NFLoyaltyAgent::init();
    agent->setHostCards({card(kMerchant, 1, Bytes(300, 0x01))});
    answer(*agent, kSelect);
    answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities));
    ASSERT_EQ(agent->state(), kNFLoyaltyAgentStateMoreData);
    logs().clear();
    for (const std::string apdu : {"80C00000000000", "00B0000000000000", "84CA010100000000"}) {
        EXPECT_EQ(answer(*agent, apdu), "none") << apdu;
        EXPECT_EQ(levelOf(logs(), "Unrecognized VAS command"), 4);
    }
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateMoreData);

    // Every command starts from a good last status, one the agent does not serve too.
    EXPECT_EQ(answer(*agent, wantsPass(kVersion)), "6A80");
    ASSERT_EQ(agent->lastStatus(), 0x6A80);
    EXPECT_EQ(answer(*agent, "80C00000000000"), "none");
    EXPECT_EQ(agent->lastStatus(), 0x9000);
    EXPECT_TRUE(agent->hasError());
}

TEST_F(NFLoyaltyAgentTest, DeselectEndsTheSelectionButKeepsTheValues) {
    auto agent = NFLoyaltyAgent::init();
    answer(*agent, kSelect);
    answer(*agent, signupOnly(kVersion + kMerchantTlv + tlv("9F29", hexOf("u"))));
    agent->handleDeselect();
    EXPECT_EQ(agent->state(), kNFLoyaltyAgentStateIdle);
    EXPECT_FALSE(agent->isSelected());
    EXPECT_TRUE(agent->sessionData().getData(NFLoyaltyAgent::kMerchantIdKey));
    // Neither failed nor complete: no result.
    EXPECT_FALSE(agent->getTransactionEvent()->error());
    EXPECT_EQ(answer(*agent, wantsPass(kVersion + kMerchantTlv + kCapabilities)), "6985");
}

TEST_F(NFLoyaltyAgentTest, StatusTextsSearchTheTableFromTheTop) {
    EXPECT_STREQ(NFLoyaltyAgentStatusText(0x9000), "Success");
    EXPECT_STREQ(NFLoyaltyAgentStatusText(0x6A81), "Card Locked");
    EXPECT_STREQ(NFLoyaltyAgentStatusText(0x6A88), "Data Not Found");
    EXPECT_STREQ(NFLoyaltyAgentStatusText(0x6F00), "Unknown");
    EXPECT_STREQ(NFLoyaltyAgentStatusText(0x6D00), "Unknown Error");
    Bytes buffer{0xAA};
    nfc_appendInt16AsBigE(buffer, 0x61AC);
    EXPECT_EQ(buffer, (Bytes{0xAA, 0x61, 0xAC}));
}

}  // namespace
}  // namespace tapnard
