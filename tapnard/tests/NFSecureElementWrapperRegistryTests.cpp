#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"
#include "tapnard/tests/NFScriptedSecureElementHandle.h"

using namespace tapnard;
using namespace tapnard::testing;
using kestros::nfc::NFMTXLogger;
using kestros::nfc::NFTLV;

namespace {

// SELECT by name of the registry.
constexpr const char* kSelectCRS = "00A4040009A000000151435253 0000";
// GET STATUS with the client criteria, first and following rounds.
constexpr const char* kGetStatusFirst = "80F240000B4F005C074F9F70A687A2A300";
constexpr const char* kGetStatusNext = "80F240010B4F005C074F9F70A687A2A300";

class NFRegistryTest : public kestros::testing::DeviceTest {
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
    // The registry answers GET STATUS with one template holding these applications.
    void registryHolds(const std::string& applications) {
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kGetStatusFirst, {template61(applications) + "9000"});
    }
    static std::string template61(const std::string& applications) {
        Bytes inner = hex(applications);
        return hexOf(NFTLV::TLVWithTagValue(0x61, inner).asData());
    }
    std::vector<std::string> identifiers(const NFAppletList& applets) {
        std::vector<std::string> out;
        for (const auto& a : applets) out.push_back(a->identifier().value_or("?"));
        return out;
    }

    std::shared_ptr<NFScriptedSecureElementHandle> handle_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

TEST_F(NFRegistryTest, ListingSelectsTheRegistryThenAsksWithTheClientCriteria) {
    registryHolds("4F 01 A1 9F70 02 0F 01");
    NFAppletList applets;
    ASSERT_EQ(wrapper_->getApplications(&applets), 0u);
    EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{hexOf(hex(kSelectCRS)), kGetStatusFirst}));
    ASSERT_EQ(applets.size(), 1u);
    EXPECT_EQ(applets[0]->identifier(), "A1");
}

TEST_F(NFRegistryTest, MoreDataRoundsRepeatTheCriteriaAndAreParsedAsOneBuffer) {
    // One template cut in three across the rounds: only the joined buffer parses.
    Bytes whole = hex(template61("4F 02 A0 01 9F70 02 0F 01 4F 02 A0 02 9F70 02 07 00"));
    std::string a = hexOf(Bytes(whole.begin(), whole.begin() + 5));
    std::string b = hexOf(Bytes(whole.begin() + 5, whole.begin() + 11));
    std::string c = hexOf(Bytes(whole.begin() + 11, whole.end()));
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kGetStatusFirst, {a + "6310"});
    handle_->on(kGetStatusNext, {b + "6310", c + "9000"});
    NFAppletList applets;
    ASSERT_EQ(wrapper_->getApplications(&applets), 0u);
    EXPECT_EQ(handle_->sentHex(),
              (std::vector<std::string>{hexOf(hex(kSelectCRS)), kGetStatusFirst, kGetStatusNext, kGetStatusNext}));
    EXPECT_EQ(identifiers(applets), (std::vector<std::string>{"A001", "A002"}));
}

TEST_F(NFRegistryTest, ReadingTheRegistryLogsAtTheLevelsItsMessagesName) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kGetStatusFirst, {"62 03 4F 01 B1" + template61("4F 01 A1 9F70 01 0F") + "9000"});
    ASSERT_EQ(wrapper_->getApplications(nullptr), 0u);
    // The read's trace line is a debug line, not an error; its failures stay errors.
    std::map<std::string, int> levels;
    auto messages = logs().messages();
    auto priorities = logs().priorities();
    ASSERT_EQ(messages.size(), priorities.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        for (const char* method : {"crs_getApplicationsWithSearchCriteria", "Unexpected tag", "Invalid value"})
            if (messages[i].find(method) != std::string::npos) levels[method] = priorities[i];
    }
    EXPECT_EQ(levels, (std::map<std::string, int>{
                          {"crs_getApplicationsWithSearchCriteria", 6}, {"Unexpected tag", 3}, {"Invalid value", 3}}));
}

TEST_F(NFRegistryTest, ARegistryThatNeverEndsIsCutOffAfterSixtyFourRounds) {
    struct Case {
        int moreDataAnswers;  // 6310 answers before the 9000 one (-1: never 9000)
        uint32_t code;
        size_t getStatusSent;
    };
    const Case cases[] = {
        {-1, NFSecureElementResultCommandError, 64},
        {63, NFSecureElementResultSuccess, 64},
        {62, NFSecureElementResultSuccess, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moreDataAnswers);
        handle_->clearSent();
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kGetStatusFirst, {c.moreDataAnswers == 0 ? "9000" : "6310"});
        std::vector<std::string> next;
        if (c.moreDataAnswers < 0) {
            next = {"6310"};
        } else {
            next.assign(size_t(c.moreDataAnswers - 1), "6310");
            next.push_back(template61("4F 01 B1") + "9000");
        }
        handle_->on(kGetStatusNext, next);
        NFAppletList applets;
        EXPECT_EQ(wrapper_->getApplications(&applets), c.code);
        EXPECT_EQ(handle_->countSentWithPrefix("80F240"), c.getStatusSent);
    }
    EXPECT_TRUE(logs().contains("Registry answer not complete after 64 rounds"));
    EXPECT_TRUE(logs().contains("Failed to get applications"));
}

TEST_F(NFRegistryTest, AnswerTemplatesDecodeIntoApplets) {
    // The applet of each template given as the dictionary an applet is made from.
    struct Case {
        const char* name;
        const char* children;  // inside 61
        std::vector<kestros::plist::Value> expected;
        const char* logged;
    };
    using kestros::plist::Value;
    const Case cases[] = {
        {"TwoApplicationsTheSecondWithoutState", "4F 01 A1 9F70 02 0F 01 4F 01 C2",
         {Value::dictionary({{"identifier", "A1"}, {"lifecycleState", 0x0F}, {"activationState", 1}}),
          Value::dictionary({{"identifier", "C2"}})},
         nullptr},
        {"TagsBeforeTheFirstAidBelongToIt", "87 01 02 4F 01 A1",
         {Value::dictionary({{"identifier", "A1"}, {"family", 2}})}, nullptr},
        {"NoAidGivesNoApplet", "87 01 02 9F70 02 07 00", {}, nullptr},
        {"LifeCycleOfAnotherLengthIsLoggedAndLeftOut", "4F 01 A1 9F70 01 0F",
         {Value::dictionary({{"identifier", "A1"}})}, "Invalid value: 0F"},
        {"GroupsAndIdentifiers",
         "4F 02 A0 01 A2 06 4F 01 11 4F 01 12 A3 06 4F 01 21 4F 01 22 A4 03 4F 01 31 84 02 0A 0B C4 01 0C 87 02 01 02",
         {Value::dictionary({{"identifier", "A001"},
                             {"groupHead", "11"},
                             {"groupMembers", Value::array({"21", "22"})},
                             {"referencedApps", Value::array({"31"})},
                             {"moduleIdentifier", "0A0B"},
                             {"packageIdentifier", "0C"},
                             {"family", 0x0102}})},
         nullptr},
        {"EmptyGroupListsAndAHeadlessGroupHead", "4F 01 A1 A2 00 A3 00",
         {Value::dictionary({{"identifier", "A1"}, {"groupMembers", Value::array({})}})}, nullptr},
        {"FlagsOfTheDiscretionaryData", "4F 01 A1 A6 07 FE 05 DF 40 02 00 35",
         {Value::dictionary({{"identifier", "A1"},
                             {"discresionary", Value::data(hex("FE05DF40020035"))},
                             {"authTransientSupport", 1},
                             {"containerInstance", 1},
                             {"proxyInstance", 0},
                             {"groupActivationStyle", 3}})},
         nullptr},
        {"OtherFlagBitsAndTagsArePassedOver", "4F 01 A1 A6 0E FE 0C 80 01 00 DF 40 02 FF CA DF 40 01 FF",
         {Value::dictionary({{"identifier", "A1"},
                             {"discresionary", Value::data(hex("FE0C800100DF4002FFCADF4001FF"))},
                             {"authTransientSupport", 0},
                             {"containerInstance", 0},
                             {"proxyInstance", 1},
                             {"groupActivationStyle", 0}})},
         nullptr},
        {"DiscretionaryDataWithoutTemplateHasNoFlags", "4F 01 A1 A6 03 CC 01 55",
         {Value::dictionary({{"identifier", "A1"}, {"discresionary", Value::data(hex("CC0155"))}})}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tlv = NFTLV::TLVWithData(hex(template61(c.children)));
        ASSERT_TRUE(tlv);
        auto applets = wrapper_->crs_applicationsFromTLV(*tlv);
        ASSERT_TRUE(applets);
        ASSERT_EQ(applets->size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            auto expected = NFApplet::initWithDictionary(c.expected[i]);
            EXPECT_EQ((*applets)[i]->asDictionary(), expected->asDictionary()) << (*applets)[i]->description();
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
    }
}

TEST_F(NFRegistryTest, ATopLevelItemThatIsNoTemplateAddsNothing) {
    handle_->on(kSelectCRS, {"9000"});
    handle_->on(kGetStatusFirst, {"62 03 4F 01 B1" + template61("4F 01 A1") + "9000"});
    NFAppletList applets;
    ASSERT_EQ(wrapper_->getApplications(&applets), 0u);
    EXPECT_EQ(identifiers(applets), (std::vector<std::string>{"A1"}));
    EXPECT_TRUE(logs().contains("Unexpected tag: 0x62"));
}

TEST_F(NFRegistryTest, ClientsNeverSeeSystemTerminatedContainerOrProxyApplets) {
    registryHolds(
        "4F 02 A0 01 9F70 02 0F 01"                                   // personalized: shown, counted
        "4F 02 A0 02 9F70 02 0F 00"                                   // personalized: shown, counted
        "4F 02 A0 03 9F70 02 07 00"                                   // selectable: shown
        "4F 02 A0 04 9F70 02 81 00"                                   // terminated
        "4F 02 A0 05 9F70 02 0F 00 A6 07 FE 05 DF 40 02 00 04"        // container
        "4F 02 A0 06 9F70 02 0F 00 A6 07 FE 05 DF 40 02 00 08"        // proxy
        "4F 0E 32 50 41 59 2E 53 59 53 2E 44 44 46 30 31 9F70 02 0F 00"  // the payment directory
        "4F 0C D2 76 00 00 85 54 65 73 74 01 01 01"
        "4F 07 A0 00 00 00 98 08 40"
        "4F 07 A0 00 00 00 04 22 03");
    NFAppletList applets;
    ASSERT_EQ(wrapper_->getApplications(&applets), 0u);
    EXPECT_EQ(identifiers(applets), (std::vector<std::string>{"A001", "A002", "A003"}));
    EXPECT_EQ(identifiers(wrapper_->cachedApplets()), identifiers(applets));
    auto stats = NFMTXLogger::sharedMTXLogger().recordsNamed("updateStats:reset:");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].params["stats"]["totalCardsAvailable"].asUInt64(), 2u) << stats[0].params.description();
    EXPECT_TRUE(stats[0].params["reset"].truthValue());
}

TEST_F(NFRegistryTest, NoPersonalizedAppletsStillReportsZero) {
    registryHolds("4F 02 A0 03 9F70 02 07 00");
    ASSERT_EQ(wrapper_->getApplications(nullptr), 0u);
    auto stats = NFMTXLogger::sharedMTXLogger().recordsNamed("updateStats:reset:");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].params["stats"]["totalCardsAvailable"].asUInt64(), 0u);
}

TEST_F(NFRegistryTest, AFailedListingLeavesTheOutSlotAndTheCacheAlone) {
    struct Case {
        const char* secondRound;  // "" for no answer
        const char* logged;
    };
    const Case cases[] = {{"6A80", "Returned error: 0x6a80"}, {"", "Command failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        auto kept = NFApplet::initWithDictionary(kestros::plist::Value::dictionary({{"identifier", "EE"}}));
        wrapper_->setCachedApplets(NFAppletList{kept});
        handle_->on(kSelectCRS, {"9000"});
        handle_->on(kGetStatusFirst, {template61("4F 01 A1") + "6310"});
        handle_->on(kGetStatusNext, {c.secondRound});
        NFAppletList out{kept};
        EXPECT_EQ(wrapper_->getApplications(&out), NFSecureElementResultCommandError);
        EXPECT_EQ(identifiers(out), (std::vector<std::string>{"EE"}));
        EXPECT_EQ(identifiers(wrapper_->cachedApplets()), (std::vector<std::string>{"EE"}));
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_TRUE(logs().contains("Failed to get applications"));
        EXPECT_TRUE(NFMTXLogger::sharedMTXLogger().recordsNamed("updateStats:reset:").empty());
    }
}

TEST_F(NFRegistryTest, ARegistryThatCannotBeSelectedStopsEveryFlowBeforeAnyRegistryCommand) {
    struct Case {
        std::string answer;  // to the registry's selection; empty: no answer
        uint32_t code;
        const char* logged;
    };
    const Case cases[] = {
        {"66A5", NFSecureElementResultRestrictedMode, "Failed to select CRS: 0x66a5"},
        {"6A82", NFSecureElementResultCommandError, "Failed to select CRS: 0x6a82"},
        {"", NFSecureElementResultCommandError, "Failed to select CRS: 0x0000"},
    };
    auto cached = NFApplet::initWithDictionary(kestros::plist::Value::dictionary({{"identifier", "EE"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        handle_->on(kSelectCRS, {c.answer});
        wrapper_->setCachedApplets(NFAppletList{cached});
        handle_->clearSent();
        EXPECT_EQ(wrapper_->getApplications(nullptr), c.code);
        EXPECT_EQ(wrapper_->setApplications({hex("A001")}, true, 0), c.code);
        EXPECT_EQ(wrapper_->markApplicationsForDelete({hex("A001")}), c.code);
        EXPECT_EQ(handle_->sent().size(), 3u);
        EXPECT_EQ(handle_->countSentWithPrefix("00A40400"), 3u);
        // A mark that never reached the registry keeps the cache.
        EXPECT_EQ(wrapper_->cachedApplets().size(), 1u);
        EXPECT_TRUE(logs().contains(c.logged));
    }
}

TEST_F(NFRegistryTest, SetStatusTakesItsP2FromStyleAndFlag) {
    struct Case {
        uint8_t style;
        bool selectable;
        const char* sent;  // nullptr: nothing is sent
    };
    const Case cases[] = {
        {0, true, "80F00101034F01A100"},  {0, false, "80F00100034F01A100"}, {1, true, "80F0018B034F01A100"},
        {1, false, "80F00189034F01A100"}, {2, true, "80F00187034F01A100"},  {2, false, "80F00185034F01A100"},
        {3, true, nullptr},
    };
    handle_->otherwise("9000");
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style) * 2 + c.selectable);
        handle_->clearSent();
        Bytes aid = hex("A1");
        EXPECT_EQ(wrapper_->crs_setApplication(aid, c.selectable, c.style), c.sent != nullptr);
        if (c.sent) {
            EXPECT_EQ(handle_->sentHex(), (std::vector<std::string>{c.sent}));
        } else {
            EXPECT_TRUE(handle_->sent().empty());
        }
    }
    EXPECT_TRUE(logs().contains("Invalid activation style: 3"));
}

TEST_F(NFRegistryTest, SetStatusFailuresAreLoggedWithTheStatusWord) {
    handle_->on("80F00101034F01A100", {"6985"});
    EXPECT_FALSE(wrapper_->crs_setApplication(hex("A1"), true, 0));
    EXPECT_TRUE(logs().contains("Returned error: 0x6985"));
    EXPECT_FALSE(wrapper_->crs_setApplication(hex("A2"), true, 0));
    EXPECT_TRUE(logs().contains("Command failed"));
}

TEST_F(NFRegistryTest, SettingApplicationsStopsAtTheFirstRefusalAndUpdatesOnlyThoseDone) {
    using kestros::plist::Value;
    auto first = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A001"}, {"activationState", 0}}));
    auto second = NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A002"}, {"activationState", 0}}));
    wrapper_->setCachedApplets(NFAppletList{first, second});
    handle_->on(kSelectCRS, {"9000"});
    handle_->on("80F00101044F02A00100", {"9000"});
    handle_->on("80F00101044F02A00200", {"6A88"});
    handle_->on("80F00101044F02A00300", {"9000"});
    EXPECT_EQ(wrapper_->setApplications({hex("A001"), hex("A002"), hex("A003")}, true, 0),
              NFSecureElementResultCommandError);
    EXPECT_EQ(handle_->countSentWithPrefix("80F001"), 2u);
    EXPECT_EQ(first->activationState(), NFAppletActivationStateActivated);
    EXPECT_EQ(second->activationState(), NFAppletActivationStateDeactivated);
    EXPECT_TRUE(logs().contains("Failed to enable application: A002"));

    handle_->on("80F00100044F02A00100", {"9000"});
    EXPECT_EQ(wrapper_->setApplications({hex("A001")}, false, 0), NFSecureElementResultSuccess);
    EXPECT_EQ(first->activationState(), NFAppletActivationStateDeactivated);
}

TEST_F(NFRegistryTest, MarkingForDeleteTriesEveryAidAndEmptiesTheCache) {
    auto cached = NFApplet::initWithDictionary(kestros::plist::Value::dictionary({{"identifier", "A001"}}));
    wrapper_->setCachedApplets(NFAppletList{cached});
    handle_->on(kSelectCRS, {"9000"});
    handle_->on("80F60000044F02A00100", {"9000"});
    handle_->on("80F60000044F02A00200", {"6A82"});
    handle_->on("80F60000044F02A00300", {"9000"});
    EXPECT_EQ(wrapper_->markApplicationsForDelete({hex("A001"), hex("A002"), hex("A003")}),
              NFSecureElementResultCommandError);
    EXPECT_EQ(handle_->countSentWithPrefix("80F600"), 3u);
    EXPECT_TRUE(wrapper_->cachedApplets().empty());
    EXPECT_TRUE(logs().contains("Failed to mark application for delete: A002"));
}

TEST_F(NFRegistryTest, NotFoundCountsAsMarkedOnlyWithoutAnAid) {
    handle_->on("80F60000024F0000", {"6A82"});
    handle_->on("80F60000034F01A100", {"6A82"});
    EXPECT_TRUE(wrapper_->crs_markApplicationForDelete(std::nullopt));
    Bytes aid = hex("A1");
    EXPECT_FALSE(wrapper_->crs_markApplicationForDelete(std::span<const uint8_t>(aid)));
    EXPECT_TRUE(logs().contains("Returned error: 0x6a82"));
    EXPECT_FALSE(wrapper_->crs_markApplicationForDelete(std::span<const uint8_t>(hex("A2"))));
    EXPECT_TRUE(logs().contains("Command failed"));
}

TEST_F(NFRegistryTest, AnAidTooLongForOneCommandIsRefusedBeforeAnythingIsSent) {
    handle_->otherwise("9000");
    // 4F 81 F6 and 246 bytes fill 249; one byte more does not fit.
    Bytes fits(246, 0xA5), tooLong(247, 0xA5);
    EXPECT_EQ(wrapper_->setApplications({hex("A001"), tooLong}, true, 0), NFSecureElementResultInvalidParameter);
    EXPECT_EQ(wrapper_->markApplicationsForDelete({tooLong}), NFSecureElementResultInvalidParameter);
    EXPECT_TRUE(handle_->sent().empty());
    EXPECT_EQ(wrapper_->setApplications({fits}, true, 0), NFSecureElementResultSuccess);
    ASSERT_EQ(handle_->sent().size(), 2u);
    EXPECT_EQ(handle_->sent()[1].size(), 255u);
}

TEST_F(NFRegistryTest, TheCachedListIsReadAndReplacedWholeWhileAnotherThreadReadsIt) {
    using kestros::plist::Value;
    NFAppletList one{NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A1"}}))};
    NFAppletList two{NFApplet::initWithDictionary(Value::dictionary({{"identifier", "B1"}})),
                     NFApplet::initWithDictionary(Value::dictionary({{"identifier", "B2"}}))};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) wrapper_->setCachedApplets(i % 3 == 2 ? std::nullopt : std::optional(i % 3 ? one : two));
    });
    size_t torn = 0;
    for (int i = 0; i < 2000; ++i) {
        auto seen = identifiers(wrapper_->cachedApplets());
        if (!seen.empty() && seen != identifiers(one) && seen != identifiers(two)) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
}

}  // namespace
