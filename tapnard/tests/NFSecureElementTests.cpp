#include <gtest/gtest.h>

#include <thread>

#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"
#include "tapnard/tests/NFScriptedAuthorizationResetClient.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::nfc::NFMTXLogger;
using kestros::plist::Value;

namespace {

constexpr const char* kSelectCRS = "00A4040009A000000151435253 0000";
constexpr const char* kGetStatusFirst = "80F240000B4F005C074F9F70A687A2A300";
// SET STATUS of A1 and A2, selectable or not, style 0.
constexpr const char* kSelectA1 = "80F00101034F01A100";
constexpr const char* kDeselectA1 = "80F00100034F01A100";
constexpr const char* kSelectA9 = "80F00101034F01A900";
constexpr const char* kMarkA1 = "80F60000034F01A100";
constexpr const char* kMarkA2 = "80F60000034F01A200";
constexpr const char* kMarkAll = "80F60000024F0000";

std::shared_ptr<NFApplet> applet(const char* identifier, uint8_t activation = NFAppletActivationStateDeactivated) {
    return NFApplet::initWithDictionary(
        Value::dictionary({{"identifier", identifier}, {"activationState", uint32_t(activation)}}));
}

std::vector<uint8_t> states(const NFAppletList& applets) {
    std::vector<uint8_t> out;
    for (const auto& a : applets) out.push_back(a->activationState());
    return out;
}

std::vector<std::string> identifiers(const NFAppletList& applets) {
    std::vector<std::string> out;
    for (const auto& a : applets) out.push_back(a->identifier().value_or("?"));
    return out;
}

class NFSecureElementTest : public kestros::testing::DeviceTest {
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
    std::shared_ptr<NFSecureElement> make(std::optional<NFAppletList> applets) {
        auto se = NFSecureElement::initWithApplets(std::move(applets));
        se->setWrapper(wrapper_);
        return se;
    }
    // The registry lists A1 and A2, both personalized.
    void registryHoldsTwo() {
        handle_->on(kSelectCRS, {"9000"});
        Bytes inner = hex("4F 01 A1 9F70 02 0F 00 4F 01 A2 9F70 02 0F 00");
        handle_->on(kGetStatusFirst, {hexOf(kestros::nfc::NFTLV::TLVWithTagValue(0x61, inner).asData()) + "9000"});
    }
    size_t listings() const { return handle_->countSentWithPrefix("80F240"); }
    static std::vector<NFMTXLogger::Record> records(const char* name) {
        return NFMTXLogger::sharedMTXLogger().recordsNamed(name);
    }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

void expectError(const std::optional<kestros::Error>& error, uint32_t code) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kNFErrorDomain);
    EXPECT_EQ(error->code(), int64_t(code));
    EXPECT_EQ(error->localizedDescription(), NFResultCodeText(code));
}

TEST_F(NFSecureElementTest, TheListGivenAtCreationIsAnsweredWithoutAnExchange) {
    auto se = make(NFAppletList{applet("A1"), applet("A2")});
    NFAppletList out;
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_EQ(identifiers(out), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_TRUE(handle_->sent().empty());
}

TEST_F(NFSecureElementTest, AnUnknownListIsReadOnceFromTheRegistry) {
    registryHoldsTwo();
    auto se = make(std::nullopt);
    NFAppletList out;
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_EQ(identifiers(out), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(listings(), 1u);
}

TEST_F(NFSecureElementTest, AFailedReadLeavesTheOutSlotAndReadsAgainNextTime) {
    handle_->on(kSelectCRS, {"66A5", "9000"});
    auto se = make(std::nullopt);
    NFAppletList out{applet("EE")};
    expectError(se->getApplets(&out), kNFResultRestrictedMode);
    EXPECT_EQ(identifiers(out), (std::vector<std::string>{"EE"}));
    EXPECT_TRUE(logs().contains("Returned err=24 \"Restricted Mode\""));
    registryHoldsTwo();
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_EQ(identifiers(out), (std::vector<std::string>{"A1", "A2"}));
}

TEST_F(NFSecureElementTest, SelectingMakesTheAppletTheOnlyActiveOne) {
    struct Case {
        const char* name;
        const char* selected;
        const char* wire;
        std::vector<uint8_t> after;  // A1, A2, A3 (non-activatable)
    };
    const Case cases[] = {
        {"CachedApplet", "A1", kSelectA1, {1, 0, 0x80}},
        // Not in the cache: accepted by the secure element, every cached one inactive.
        {"UncachedApplet", "A9", kSelectA9, {0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NFMTXLogger::resetForTests();
        handle_->clearSent();
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(c.wire, {"9000"});
        NFAppletList cached{applet("A1"), applet("A2", NFAppletActivationStateActivated),
                            applet("A3", NFAppletActivationStateNonActivatable)};
        auto se = make(cached);
        EXPECT_FALSE(se->selectApplet(applet(c.selected)));
        EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectCRS)), c.wire}));
        EXPECT_EQ(states(cached), c.after);
        auto active = records("setActiveAID:");
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(hexOf(active[0].params["aid"].dataValue()), c.selected);
    }
}

TEST_F(NFSecureElementTest, DeselectingTouchesOnlyThatApplet) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kDeselectA1, {"9000"});
    NFAppletList cached{applet("A1", NFAppletActivationStateActivated), applet("A2", NFAppletActivationStateActivated)};
    auto se = make(cached);
    EXPECT_FALSE(se->deselectApplet(applet("A1")));
    EXPECT_EQ(handle_->sentHex().back(), kDeselectA1);
    EXPECT_EQ(states(cached), (std::vector<uint8_t>{0, 1}));
    auto active = records("setActiveAID:");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_FALSE(active[0].params["aid"].isData()) << active[0].params.description();
}

TEST_F(NFSecureElementTest, ARefusedChangeForgetsTheListHereAndInTheWrapper) {
    using Change = std::optional<kestros::Error> (NFSecureElement::*)(const std::shared_ptr<NFApplet>&);
    struct Case {
        const char* name;
        Change change;
        const char* wire;
    };
    const Case cases[] = {{"Select", &NFSecureElement::selectApplet, kSelectA1},
                          {"Deselect", &NFSecureElement::deselectApplet, kDeselectA1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle_->clearSent();
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(c.wire, {"6985"});
        wrapper_->setCachedApplets(NFAppletList{applet("A1")});
        NFAppletList cached{applet("A1", NFAppletActivationStateActivated)};
        auto se = make(cached);
        expectError((se.get()->*c.change)(applet("A1")), kNFResultCommandError);
        EXPECT_EQ(states(cached), (std::vector<uint8_t>{1}));
        EXPECT_TRUE(wrapper_->cachedApplets().empty());
        EXPECT_TRUE(records("setActiveAID:").empty());
        registryHoldsTwo();
        NFAppletList out;
        EXPECT_FALSE(se->getApplets(&out));
        EXPECT_EQ(identifiers(out), (std::vector<std::string>{"A1", "A2"}));
    }
    EXPECT_TRUE(logs().contains("Returned err=16 \"Commmand Error\""));
}

TEST_F(NFSecureElementTest, MissingArgumentsAreRefusedBeforeAnyExchange) {
    auto se = make(NFAppletList{applet("A1")});
    expectError(se->selectApplet(nullptr), kNFResultMissingParameter);
    expectError(se->deselectApplet(nullptr), kNFResultMissingParameter);
    expectError(se->deleteApplets(std::nullopt), kNFResultMissingParameter);
    expectError(se->deleteApplets(NFAppletList{}), kNFResultMissingParameter);
    // An identifier that is no AID would go out empty, which the registry reads as every
    // application.
    for (const char* identifier : {"", "not hex"}) {
        SCOPED_TRACE(identifier);
        expectError(se->selectApplet(applet(identifier)), kNFResultMissingParameter);
        expectError(se->deselectApplet(applet(identifier)), kNFResultMissingParameter);
        expectError(se->deleteApplets(NFAppletList{applet("A1"), applet(identifier)}), kNFResultMissingParameter);
    }
    expectError(se->deleteApplets(NFAppletList{applet("A1"), nullptr}), kNFResultMissingParameter);
    EXPECT_TRUE(handle_->sent().empty());
    EXPECT_TRUE(logs().contains("Missing applet parameter"));
    // Nothing was touched: the cache is still answered without an exchange.
    NFAppletList out;
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_TRUE(handle_->sent().empty());
}

TEST_F(NFSecureElementTest, WithoutAWrapperEveryExchangeIsRefused) {
    auto se = NFSecureElement::initWithApplets(std::nullopt);
    NFAppletList out;
    expectError(se->getApplets(&out), kNFResultMissingParameter);
    expectError(se->selectApplet(applet("A1")), kNFResultMissingParameter);
    expectError(se->deleteApplets(NFAppletList{applet("A1")}), kNFResultMissingParameter);
    expectError(se->deleteAllApplets(), kNFResultMissingParameter);
}

TEST_F(NFSecureElementTest, DeletingTwoLowersTheCardCountByTwoAndRereadsTheList) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kMarkA1, {"9000"});
    handle_->on(kMarkA2, {"9000"});
    kestros::metrics::setValueForScalarKey("totalCardsAvailable", 5);
    auto se = make(NFAppletList{applet("A1"), applet("A2")});
    EXPECT_FALSE(se->deleteApplets(NFAppletList{applet("A1"), applet("A2")}));
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectCRS)), kMarkA1, kMarkA2}));
    auto stats = records("updateStats:reset:");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].params["stats"]["totalCardsAvailable"].asInt64(), -2);
    EXPECT_FALSE(stats[0].params["reset"].truthValue());
    EXPECT_EQ(kestros::metrics::recorder().counters()["totalCardsAvailable"], 3);

    registryHoldsTwo();
    NFAppletList out;
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_EQ(listings(), 1u);
}

TEST_F(NFSecureElementTest, AFailedDeleteStillForgetsTheListAndCountsNothing) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kMarkA1, {"6A88"});
    auto se = make(NFAppletList{applet("A1")});
    expectError(se->deleteApplets(NFAppletList{applet("A1")}), kNFResultCommandError);
    EXPECT_TRUE(records("updateStats:reset:").empty());
    registryHoldsTwo();
    NFAppletList out;
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_EQ(listings(), 1u);
}

TEST_F(NFSecureElementTest, DeletingAllLeavesAKnownEmptyListAndResetsTheCount) {
    // The reset's own steps (random, handshake, time-out) are the wrapper's tests' business.
    ScopedAuthorizationResetClient service;
    service->timeoutAccepted = false;
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kMarkAll, {"9000"});
    handle_->onPrefix("80E2B000", {"9000"});
    handle_->onPrefix("80F80000", {"00112233445566778899AABBCCDDEEFF 9000"});
    wrapper_->setCachedApplets(NFAppletList{applet("A1")});
    auto se = make(NFAppletList{applet("A1")});
    EXPECT_FALSE(se->deleteAllApplets());
    ASSERT_GE(handle_->sentHex().size(), 2u);
    EXPECT_EQ(handle_->sentHex()[0], hexOf(hex(kSelectCRS)));
    EXPECT_EQ(handle_->sentHex()[1], kMarkAll);
    EXPECT_TRUE(wrapper_->cachedApplets().empty());
    auto stats = records("updateStats:reset:");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].params["stats"]["totalCardsAvailable"].asInt64(), 0);
    EXPECT_TRUE(stats[0].params["reset"].truthValue());

    handle_->clearSent();
    NFAppletList out{applet("EE")};
    EXPECT_FALSE(se->getApplets(&out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(handle_->sent().empty());
}

TEST_F(NFSecureElementTest, AFailedDeleteAllForgetsTheList) {
    handle_->on(kSelectCRS, {"66A5"});
    auto se = make(NFAppletList{applet("A1")});
    expectError(se->deleteAllApplets(), kNFResultRestrictedMode);
    EXPECT_TRUE(records("updateStats:reset:").empty());
    NFAppletList out;
    expectError(se->getApplets(&out), kNFResultRestrictedMode);
    EXPECT_EQ(listings(), 0u);
    EXPECT_EQ(handle_->countSentWithPrefix("00A404"), 2u);
}

// Two threads select different applets: the object's lock keeps each exchange together with its
// flags, so the applet the secure element selected last is the one the list shows active.
TEST_F(NFSecureElementTest, ConcurrentSelectionsLeaveTheLastSelectedActive) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kSelectA1, {"9000"});
    handle_->on("80F00101034F01A200", {"9000"});
    NFAppletList cached{applet("A1"), applet("A2")};
    auto se = make(cached);
    std::vector<std::thread> threads;
    for (const char* identifier : {"A1", "A2"}) {
        threads.emplace_back([&se, identifier] {
            for (int i = 0; i < 50; ++i) EXPECT_FALSE(se->selectApplet(applet(identifier)));
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string last = handle_->sentHex().back();
    const std::vector<uint8_t> expected = last == kSelectA1 ? std::vector<uint8_t>{1, 0} : std::vector<uint8_t>{0, 1};
    EXPECT_EQ(states(cached), expected);
    auto active = records("setActiveAID:");
    ASSERT_EQ(active.size(), 100u);
    EXPECT_EQ(hexOf(active.back().params["aid"].dataValue()), last == kSelectA1 ? "A1" : "A2");
}

}  // namespace
