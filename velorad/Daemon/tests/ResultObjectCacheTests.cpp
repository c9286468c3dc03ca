#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDResultObjectCache.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using Ids = std::vector<std::string>;

class ResultObjectCacheTest : public kestros::testing::DeviceTest {
protected:
    template <class T>
    static std::shared_ptr<T> object(const std::string& aceId) {
        auto o = T::create();
        o->setAceId(aceId);
        return o;
    }
    static std::shared_ptr<VCOAddResultObjects> delivery(std::optional<std::string> requestId,
                                                         std::vector<AceObjectPtr> objects) {
        auto add = VCOAddResultObjects::create();
        add->setRefId(std::move(requestId));
        add->setObjects(objects);
        return add;
    }
    static std::shared_ptr<VCOResultCallback> callback(int64_t code, Ids references) {
        auto c = VCOResultCallback::create();
        c->setCode(code);
        c->setCommandReferences(references);
        return c;
    }
    // A command of the request whose callbacks say what runs next.
    static std::shared_ptr<VCOUISayIt> commandWithCallbacks(const std::string& requestId,
                                                            std::vector<std::shared_ptr<VCOResultCallback>> callbacks) {
        auto c = object<VCOUISayIt>("SAY");
        c->setRefId(requestId);
        c->setCallbacks(callbacks);
        return c;
    }
    static Ids ids(const VLDResultObjectCache::Objects& objects) {
        Ids out;
        for (const auto& o : objects) out.push_back(o->aceId().value_or("?"));
        return out;
    }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    VLDResultObjectCache cache;
};

TEST_F(ResultObjectCacheTest, ReplyCodesOfEachReplyClass) {
    auto failed = [](std::optional<int64_t> code) {
        auto f = VCOCommandFailed::create();
        f->setErrorCode(code);
        return f;
    };
    auto phoneSearch = [](bool results) {
        auto s = VCOPhoneSearchCompleted::create();
        if (results) s->setPhoneSearchResults(std::vector<AceObjectPtr>{VCOPhoneCall::create()});
        return s;
    };
    // A service's reply as it arrives: a generic command keeping the class it names.
    auto generic = [](const AceObjectPtr& typed) -> AceObjectPtr {
        auto g = VCOGenericCommand::initWithDictionary(typed->dictionary());
        EXPECT_TRUE(g);
        return g ? AceObjectPtr(*g) : typed;
    };
    auto unknown = [] {
        plist::Dictionary d;
        d.set("class", plist::Value("HarbourTideShown"));
        d.set("group", plist::Value("com.example.tides"));
        return *VCOGenericCommand::initWithDictionary(plist::Value(d));
    };
    struct Case {
        const char* what;
        AceObjectPtr reply;
        int64_t code;
    };
    const Case cases[] = {
        {"command succeeded", VCOCommandSucceeded::create(), 0},
        {"command failed with a code", failed(7), 7},
        {"command failed with code 0", failed(0), -1},
        {"command failed without a code", failed(std::nullopt), -1},
        {"phone search with results", phoneSearch(true), VCOPhonePhoneSearchHasResultsErrorCode},
        {"phone search without results", phoneSearch(false), VCOPhonePhoneSearchHasNoResultsErrorCode},
        {"map points shown", VCOLocalSearchShowMapPointsCompleted::create(), 0},
        {"domain object committed", VCODomainObjectCommitCompleted::create(), 0},
        {"domain object deleted", VCODomainObjectDeleteCompleted::create(), 0},
        {"domain object cancelled", VCODomainObjectCancelCompleted::create(), 0},
        {"any other command", VCOUISayIt::create(), -1},
        {"generic command failed", generic(failed(42)), 42},
        {"generic command failed with code 0", generic(failed(0)), -1},
        {"generic phone search with results", generic(phoneSearch(true)), VCOPhonePhoneSearchHasResultsErrorCode},
        {"generic phone search without results", generic(phoneSearch(false)), VCOPhonePhoneSearchHasNoResultsErrorCode},
        {"generic command succeeded", generic(VCOCommandSucceeded::create()), 0},
        {"generic reply of a class outside the table", unknown(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vld_resultCallbackCode(*c.reply), c.code);
    }
}

TEST_F(ResultObjectCacheTest, OnlyClientBoundCommandsWithACallbackListHaveCallbacks) {
    EXPECT_FALSE(vld_hasCallbacks(*VCOUISayIt::create()));
    EXPECT_TRUE(vld_hasCallbacks(*commandWithCallbacks("REQ", {})));
    EXPECT_TRUE(vld_hasCallbacks(*commandWithCallbacks("REQ", {callback(0, {"A"})})));
    EXPECT_FALSE(vld_hasCallbacks(*VCOStartRequest::create()));
}

TEST_F(ResultObjectCacheTest, TheCallbackOfTheRepliesCodeIsChosenAndFailuresFallBackToTheCatchAll) {
    cache.addResultObjects(*delivery("REQ", {object<VCOUISayIt>("DONE"), object<VCOUISayIt>("OOPS"),
                                             object<VCOUISayIt>("NONE-FOUND")}));
    auto command = commandWithCallbacks("REQ", {callback(-1, {"OOPS"}), callback(0, {"DONE"}),
                                                callback(VCOPhonePhoneSearchHasNoResultsErrorCode, {"NONE-FOUND"})});
    auto failedWith = [](int64_t code) {
        auto f = VCOCommandFailed::create();
        f->setErrorCode(code);
        return f;
    };
    auto noResults = VCOPhoneSearchCompleted::create();
    struct Case {
        const char* what;
        AceObjectPtr reply;
        Ids expected;
    };
    const Case cases[] = {
        {"success", VCOCommandSucceeded::create(), {"DONE"}},
        {"a failure without a callback of its own", failedWith(9), {"OOPS"}},
        {"a failure with its own callback", noResults, {"NONE-FOUND"}},
        {"no reply: the service failed", nullptr, {"OOPS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Ids> missing = Ids{"stale"};
        auto commands = cache.commandsForReply(c.reply.get(), *command, &missing);
        ASSERT_TRUE(commands);
        EXPECT_EQ(ids(*commands), c.expected);
        EXPECT_FALSE(missing);
    }

    // A success never falls back to the catch-all.
    auto onlyCatchAll = commandWithCallbacks("REQ", {callback(-1, {"OOPS"})});
    auto commands = cache.commandsForReply(VCOCommandSucceeded::create().get(), *onlyCatchAll, nullptr);
    ASSERT_TRUE(commands);
    EXPECT_TRUE(commands->empty());
}

TEST_F(ResultObjectCacheTest, OneMissingReferenceReturnsNoCommandsButTheMissingOnes) {
    cache.addResultObjects(*delivery("REQ", {object<VCOUISayIt>("A"), object<VCOUISayIt>("C")}));
    auto command = commandWithCallbacks("REQ", {callback(0, {"A", "B", "C", "D"})});
    std::optional<Ids> missing;
    EXPECT_FALSE(cache.commandsForReply(VCOCommandSucceeded::create().get(), *command, &missing));
    EXPECT_EQ(missing, (Ids{"B", "D"}));
}

TEST_F(ResultObjectCacheTest, AReplyForARequestWithoutObjectsIsNoLongerInContext) {
    auto command = commandWithCallbacks("GONE", {callback(0, {"A"})});
    std::optional<Ids> missing;
    EXPECT_FALSE(cache.commandsForReply(nullptr, *command, &missing));
    EXPECT_FALSE(missing);
    EXPECT_TRUE(logged("No result map for reply. Assuming request is no longer in context."));
}

TEST_F(ResultObjectCacheTest, ObjectsWithoutARequestAreFoundByIdentifierInTheOrderAsked) {
    EXPECT_FALSE(cache.objectsForIds({"X"}, nullptr));
    std::optional<Ids> missing;
    cache.objectsForIds({"X", "Y"}, &missing);
    EXPECT_EQ(missing, (Ids{"X", "Y"}));

    cache.addResultObjects(*delivery(std::nullopt, {object<VCOUISayIt>("X"), object<VCOUISayIt>("Y"),
                                                    VCOUISayIt::create() /* no identifier: skipped */}));
    EXPECT_TRUE(cache.hasResultObjectsForRequestId(std::nullopt));
    auto found = cache.objectsForIds({"Y", "Q", "X"}, &missing);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found), (Ids{"Y", "X"}));
    EXPECT_EQ(missing, (Ids{"Q"}));
    found = cache.objectsForIds({"X"}, &missing);
    EXPECT_FALSE(missing);
    // Filed under the nil key, so a request's lookup does not see them.
    EXPECT_FALSE(cache.hasResultObjectsForRequestId("REQ"));
}

TEST_F(ResultObjectCacheTest, APhoneCallAmongTheObjectsMakesACallPossibleUntilTheRequestIsCleared) {
    auto call = object<VCOPhoneCall>("CALL");
    call->setCallRecipient("Ilse Marrow");
    cache.addResultObjects(*delivery("REQ", {object<VCOUISayIt>("SAY"), call}));
    cache.addResultObjects(*delivery("OTHER", {object<VCOUISayIt>("SAY")}));
    EXPECT_TRUE(cache.callIsPossibleForRequestId("REQ"));
    EXPECT_FALSE(cache.callIsPossibleForRequestId("OTHER"));

    cache.clearResultObjectsForRequestId("REQ");
    EXPECT_FALSE(cache.callIsPossibleForRequestId("REQ"));
    EXPECT_FALSE(cache.hasResultObjectsForRequestId("REQ"));
    EXPECT_TRUE(cache.hasResultObjectsForRequestId("OTHER"));
}

TEST_F(ResultObjectCacheTest, ALaterObjectWithTheSameIdentifierReplacesTheEarlierOne) {
    auto first = object<VCOUISayIt>("SAY");
    auto second = object<VCOUISayIt>("SAY");
    cache.addResultObjects(*delivery("REQ", {first}));
    cache.addResultObjects(*delivery("REQ", {second}));
    auto commands = cache.commandsForReply(VCOCommandSucceeded::create().get(),
                                           *commandWithCallbacks("REQ", {callback(0, {"SAY"})}), nullptr);
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 1u);
    EXPECT_EQ((*commands)[0], second);
}

TEST_F(ResultObjectCacheTest, KeepingSomeRequestsDropsTheOthersAndTheirCalls) {
    cache.addResultObjects(*delivery("KEEP", {object<VCOPhoneCall>("C1")}));
    cache.addResultObjects(*delivery("DROP", {object<VCOPhoneCall>("C2")}));
    cache.addResultObjects(*delivery(std::nullopt, {object<VCOUISayIt>("N")}));

    cache.clearResultObjectsForAllRequestIdsExcept(Ids{"KEEP", "NEVER-SEEN"});
    EXPECT_TRUE(cache.hasResultObjectsForRequestId("KEEP"));
    EXPECT_TRUE(cache.callIsPossibleForRequestId("KEEP"));
    EXPECT_FALSE(cache.hasResultObjectsForRequestId("DROP"));
    EXPECT_FALSE(cache.callIsPossibleForRequestId("DROP"));
    EXPECT_FALSE(cache.hasResultObjectsForRequestId(std::nullopt));
    EXPECT_FALSE(cache.hasResultObjectsForRequestId("NEVER-SEEN"));

    for (const auto& nothing : {std::optional<Ids>(), std::optional<Ids>(Ids{})}) {
        cache.addResultObjects(*delivery("KEEP", {object<VCOPhoneCall>("C1")}));
        cache.clearResultObjectsForAllRequestIdsExcept(nothing);
        EXPECT_FALSE(cache.hasResultObjectsForRequestId("KEEP"));
        EXPECT_FALSE(cache.callIsPossibleForRequestId("KEEP"));
    }
}

}  // namespace
