// The command centre's context commands: promises, clearing and rolling back, the alert,
// background and application contexts, acknowledgements and reset, as the session is handed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFDevice.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/messages/MessagesService.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDContextManager.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Speech/VLDRecordingInfo.h"
#include "velorad/Speech/VLDSpeechManager.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using namespace std::chrono_literals;
using plist::Value;

// Idle platform services whose navigation and media answers a test may change.
class QuietPlatform : public VLDContextPlatform {
public:
    // Kept in step by hand with af::AFSetMapsNavigationStatusIsActive: a test sets this answer
    // first and then raises the change, so that asking the platform and hearing the notification
    // give the same state.
    bool navigating = false;
    int mediaRequests = 0;
    bool mapsNavigationStatusIsActive() override { return navigating; }
    // No application serves its context here.
    std::optional<Value> collateContexts(const std::string&, int64_t, double) override { return std::nullopt; }
    // The question is counted and then passed to the base class, so the gathering of a background
    // context still gets its answer. The count tells a fresh gathering from one served out of the
    // cache.
    void getNowPlayingInfo(const dispatch::QueuePtr& q, std::function<void(Value)> reply) override {
        ++mediaRequests;
        VLDContextPlatform::getNowPlayingInfo(q, std::move(reply));
    }
};

class Client : public VLDCommandCenterClient {
public:
    // Handed to the centre as it stands; a test that cares fills it with an array of bulletin
    // dictionaries before the alert context is asked for.
    Value bulletins;
    int bulletinRequests = 0;
    // Completes inside the call, so the answer is there before the asking method returns. The
    // counter shows whether a second update asked again or found the context clean.
    void vldGetBulletinContext(std::function<void(Value)> completion) override {
        ++bulletinRequests;
        completion(bulletins);
    }
};

// A phone-domain service that takes phone searches and keeps them for inspection. With it added, a
// voicemail bulletin given as application context leads to a search; without it no search is
// recorded.
class PhoneService : public VLDService {
public:
    std::vector<std::shared_ptr<VCOPhoneSearch>> searches;
    std::string identifier() const override { return "com.example.phone"; }
    std::vector<std::string> domains() const override { return {"com.quillon.ace.phone"}; }
    std::vector<std::string> commandsForDomain(const std::string&) const override { return {VCOPhoneSearchClassIdentifier}; }
    void handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) override {
        searches.push_back(VCOCast<VCOPhoneSearch>(command));
        // The reply may be empty, so it is tested before the call. The answer is a completed
        // search without an error, which the centre then writes to the log.
        if (reply) reply(VCOPhoneSearchCompleted::create(), std::nullopt);
    }
};

class CommandCenterContextTest : public kestros::testing::DeviceTest {
protected:
    // The connections this server hands out do not open, so whatever the centre sends stays in the
    // session's pending list, where sent() finds it. As a member it exists before SetUp first
    // touches the centre.
    vld_test::ScriptedAssistantServer quietServer{false};
    std::shared_ptr<QuietPlatform> platform = std::make_shared<QuietPlatform>();

    // The base set-up comes first. The message store is shared by the whole process and is emptied
    // here, and the platform is put in on the centre's queue before a test body can have a context
    // gathered from another one.
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
        messages::MessagesStore::shared().reset();
        onQueue([&](VLDCommandCenter& c) { c._setContextPlatform(platform); });
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // sync returns once the block has run, so a block may capture locals by reference and the
    // lines after it can read what it stored. It is also the way to the centre's underscore
    // methods, which belong on its queue.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Searches for a part of a message in all that has been logged so far, so a hit may stem from
    // an earlier step of the same test.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // Drains first, because the public calls hand their work to queues, and then copies the
    // session's pending commands. It asks _hasSession before _session, so a centre without a
    // session gives an empty list.
    std::vector<AceObjectPtr> sent() {
        drain();
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            if (c._hasSession()) out = c._session()->pendingCommands();
        });
        return out;
    }
    // What went out, in order: the class, with "<-" and the name of the promise a context refers to.
    std::vector<std::string> sentContext(size_t from = 0) {
        auto commands = sent();
        // Maps a promise's identifier to the line printed for it. A promise P1 for ALERT_CONTEXT
        // is stored as "ContextPromise(ALERT_CONTEXT)", and a later SetAlertContext with refId P1
        // prints as "SetAlertContext <- ContextPromise(ALERT_CONTEXT)".
        std::map<std::string, std::string> promises;
        std::vector<std::string> out;
        for (size_t i = 0; i < commands.size(); ++i) {
            const auto& c = commands[i];
            std::string line = c->encodedClassName();
            if (auto promise = VCOCast<VCOContextPromise>(c)) {
                std::string types;
                for (const auto& t : promise->promiseTypes()) types += (types.empty() ? "" : ",") + t;
                line += "(" + types + ")";
                promises[c->aceId().value_or("")] = line;
            } else if (c->refId()) {
                // A reference to something other than a promise seen before is printed raw, as in
                // "SetApplicationContext <- REF-1". A command without a reference is its class
                // name alone.
                auto it = promises.find(*c->refId());
                line += " <- " + (it != promises.end() ? it->second : *c->refId());
            }
            // Commands before `from` are still walked, so that a context after the cut can find a
            // promise before it; only their output is left out.
            if (i >= from) out.push_back(line);
        }
        return out;
    }
    // Filters by cast and keeps the sending order. The list covers the whole test so far, so index
    // 1 is the second command of that class since the start and not since the last call.
    template <class T>
    std::vector<std::shared_ptr<T>> sentOf() {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& c : sent())
            if (auto t = VCOCast<T>(c)) out.push_back(t);
        return out;
    }
    // Builds the line sentContext prints for a promise; several types are joined by commas without
    // spaces.
    static std::string promise(const std::string& types) { return "ContextPromise(" + types + ")"; }
};

// The line for a background context that answers a promise of its own type. One sent without a
// promise prints differently and does not match.
const std::string kBackground = "SetBackgroundContext <- ContextPromise(BACKGROUND_CONTEXT)";

// The mask is a set of bits: 15 names all four types, 12 = 8 + 4 the last two and 3 = 2 + 1 the
// first two. A mask of 0 still sends a promise, with an empty list.
TEST_F(CommandCenterContextTest, APromiseListsTheMasksTypesInTableOrderUnderTheGivenOrANewIdentifier) {
    struct Case {
        uint64_t mask;
        std::optional<std::string> aceId;
        std::vector<std::string> types;
    };
    const std::vector<Case> cases{
        {15, std::nullopt, {"APPLICATION_CONTEXT", "ALERT_CONTEXT", "BACKGROUND_CONTEXT", "REQUEST_ORIGIN"}},
        {0, std::nullopt, {}},
        {12, "P-12", {"BACKGROUND_CONTEXT", "REQUEST_ORIGIN"}},
        {3, std::nullopt, {"APPLICATION_CONTEXT", "ALERT_CONTEXT"}},
    };
    std::vector<std::string> returned;
    onQueue([&](VLDCommandCenter& c) {
        // The return value is the identifier the promise goes out under, either the given one or a
        // new one. The caller needs it to refer its context to the promise.
        for (const auto& k : cases) returned.push_back(c._sendContextPromiseForTypesWithAceId(k.mask, k.aceId));
    });
    auto promises = sentOf<VCOContextPromise>();
    // Stops the test on a wrong count, since the loop below indexes promises by case.
    ASSERT_EQ(promises.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(promises[i]->promiseTypes(), cases[i].types);
        EXPECT_EQ(promises[i]->aceId(), returned[i]);
    }
    EXPECT_EQ(returned[2], "P-12");
    // Two promises without a given identifier must not share one, or a context could not tell
    // which of them it answers.
    EXPECT_NE(returned[0], returned[1]);
}

TEST_F(CommandCenterContextTest, ARollbackWithoutAClearSendsNothingAndEveryClearAndRollbackResendsTheBackground) {
    // No clear has been sent yet, so there is no identifier a rollback request could carry.
    onQueue([](VLDCommandCenter& c) { c._context_rollbackClearContext(); });
    EXPECT_TRUE(sent().empty());

    cc().clearContext();
    drain();
    std::shared_ptr<VCOClearContext> clear;
    // The centre remembers the clear it sent; its identifier is what both rollbacks must name
    // further down.
    onQueue([&](VLDCommandCenter& c) { clear = c._lastClearContext(); });
    ASSERT_TRUE(clear);
    cc().rollbackClearContext();
    drain();
    // The clear is not used up by the first rollback: a second one sends a request again, for the
    // same clear. The drain before it lets the background context of the first follow its promise.
    cc().rollbackClearContext();
    EXPECT_EQ(sentContext(), (std::vector<std::string>{"ClearContext", promise("BACKGROUND_CONTEXT"), kBackground,
                                                        "RollbackRequest", promise("BACKGROUND_CONTEXT"), kBackground,
                                                        "RollbackRequest", promise("BACKGROUND_CONTEXT"), kBackground}));
    for (const auto& rollback : sentOf<VCORollbackRequest>()) EXPECT_EQ(rollback->requestId(), clear->aceId());
    // The media player was asked once: later background contexts come from the cache.
    EXPECT_EQ(platform->mediaRequests, 1);
}

TEST_F(CommandCenterContextTest, AlertContextGoesOutOnceUntilMarkedDirtyWithTheClientsBulletins) {
    auto client = std::make_shared<Client>();
    af::AFBulletin shown;
    shown.sectionID = "com.example.calendar";
    shown.bulletinID = "B1";
    shown.displayName = "Standup";
    shown.date = Value::date(10.0);
    // The second element is no dictionary and is skipped, so two entries become a context of one
    // bulletin.
    client->bulletins = Value::array({shown.dictionary(), Value("not a bulletin")});
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentClient(client);
        c._context_updateAlertContext();
        // The first update leaves the context clean, so this one sends nothing and does not ask
        // the client, even though no drain lies between them.
        c._context_updateAlertContext();
    });
    const std::string alert = "SetAlertContext <- " + promise("ALERT_CONTEXT");
    EXPECT_EQ(sentContext(), (std::vector<std::string>{promise("ALERT_CONTEXT"), alert}));
    ASSERT_EQ(sentOf<VCOSetAlertContext>().size(), 1u);
    EXPECT_EQ(sentOf<VCOSetAlertContext>()[0]->context().size(), 1u);
    EXPECT_EQ(client->bulletinRequests, 1);
    EXPECT_TRUE(logged("Done Getting alert context"));

    // Marking it dirty is what lets the next update send again; without this the last expectation
    // would find no second pair.
    cc().setAlertContextDirty();
    drain();
    // Without a client the fetcher answers at once with nothing.
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentClient(nullptr);
        c._context_updateAlertContext();
    });
    // Skips the first promise and context, so these two lines come from the second update alone.
    EXPECT_EQ(sentContext(2), (std::vector<std::string>{promise("ALERT_CONTEXT"), alert}));
    // An empty context is sent as well, so the promise made before it does not stay unanswered.
    EXPECT_TRUE(sentOf<VCOSetAlertContext>()[1]->context().empty());
}

TEST_F(CommandCenterContextTest, BackgroundChangesGoOutWithoutAReferenceOnlyWhileAClientIsThere) {
    // Sends a first background context directly, without a client, to give a known count that the
    // changes below are measured against.
    onQueue([](VLDCommandCenter& c) { c._setBackgroundContext(); });
    const size_t before = sent().size();
    platform->navigating = true;
    af::AFSetMapsNavigationStatusIsActive(true);
    EXPECT_EQ(sent().size(), before) << "no client: the change is dropped";

    onQueue([](VLDCommandCenter& c) { c._setCurrentClient(std::make_shared<Client>()); });
    // Going back to false is a change again, this time with a client connected, and it adds
    // exactly one command.
    platform->navigating = false;
    af::AFSetMapsNavigationStatusIsActive(false);
    auto all = sent();
    ASSERT_EQ(all.size(), before + 1);
    auto change = VCOCast<VCOSetBackgroundContext>(all.back());
    ASSERT_TRUE(change);
    // No promise precedes a change, so there is nothing for it to refer to.
    EXPECT_FALSE(change->refId());
    // The change carries just the navigation status and not the whole background context.
    ASSERT_EQ(change->objects().size(), 1u);
    EXPECT_EQ(VCOCast<VCONavStatus>(change->objects()[0])->statusValue(), VCONavStatusStatusValueNotActiveValue);
}

TEST_F(CommandCenterContextTest, ApplicationContextsSendTheBackgroundFirstOnceAndReferToTheirPromise) {
    // With an empty reference the centre sends a promise of its own and refers the context to it.
    // The 3 is no application info; the call still results in one application context.
    cc().setApplicationContextForApplicationInfos(
        Value::array({af::AFApplicationInfo{"com.example.mail", 10}.dictionary(), Value(3)}), "");
    drain();
    // A given reference replaces the promise: this context points to REF-1 and no second
    // APPLICATION_CONTEXT promise goes out.
    cc().setApplicationContextForApplicationInfos(Value::array({af::AFApplicationInfo{"com.example.mail", 10}.dictionary()}),
                                                  "REF-1");
    auto given = VCOSetApplicationContext::create();
    given->setAceId("CLIENT-1");
    // An ordered context is a list of lists; this one holds a single empty list, which must arrive
    // unchanged.
    given->setOrderedContext(Value::array({Value::array({})}));
    drain();
    cc().setApplicationContext(given->dictionary());
    cc().setApplicationContext(Value("not a command"));
    // The announcement is logged and sends nothing, which is why REF-2 does not occur in the
    // expected lines.
    cc().willSetApplicationContextWithRefId("REF-2");
    // Both promises go out before either context: the background has to be gathered first, and the
    // application promise does not wait for that. The background line then appears once, although
    // three contexts were set.
    EXPECT_EQ(sentContext(), (std::vector<std::string>{promise("BACKGROUND_CONTEXT"), promise("APPLICATION_CONTEXT"),
                                                        kBackground,
                                                        "SetApplicationContext <- " + promise("APPLICATION_CONTEXT"),
                                                        "SetApplicationContext <- REF-1", "SetApplicationContext"}));
    auto contexts = sentOf<VCOSetApplicationContext>();
    ASSERT_EQ(contexts.size(), 3u);
    // A context the client built itself keeps its own identifier and gets no reference.
    EXPECT_EQ(contexts[2]->aceId(), "CLIENT-1");
    EXPECT_EQ(*contexts[2]->orderedContext(), Value::array({Value::array({})}));
    EXPECT_TRUE(logged("Dropping an application context that does not read"));
    EXPECT_TRUE(logged("_context_willSetApplicationContextWithRefId REF-2"));
    ASSERT_TRUE(contexts[1]->orderedContext());
    EXPECT_EQ(contexts[1]->orderedContext()->size(), 1u);

    // Locked, the applications are left out.
    cc().setLockState(true, false);
    cc().setApplicationContextForApplicationInfos(Value::array({af::AFApplicationInfo{"com.example.mail", 10}.dictionary()}),
                                                  "REF-3");
    // The command still goes out while locked, but without an ordered context, so the server
    // learns of no application.
    EXPECT_FALSE(sentOf<VCOSetApplicationContext>().back()->orderedContext());
}

TEST_F(CommandCenterContextTest, TwoContextsBeforeTheBackgroundIsGatheredSendItOnce) {
    auto given = VCOSetApplicationContext::create();
    given->setOrderedContext(Value::array({Value::array({})}));
    // Both run before the manager's own queue has filled its cache.
    onQueue([&](VLDCommandCenter& c) {
        // Both calls need the background context and neither finds it gathered. The first must
        // note at once that it is on its way, or the second would promise and send it again.
        c._context_setApplicationContext(given);
        c._context_setOverriddenApplicationContextWithContext(std::string("com.example.other"), std::nullopt);
    });
    auto lines = sentContext();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), promise("BACKGROUND_CONTEXT")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kBackground), 1);
    EXPECT_EQ(platform->mediaRequests, 1);
    // A new manager sends its own once again.
    onQueue([&](VLDCommandCenter& c) {
        // The note that the background was sent goes away with the old manager. Of the two calls
        // after the reset the first sends it again and the second does not, which makes two in
        // all.
        c._context_reset();
        c._context_setApplicationContext(given);
        c._context_setApplicationContext(given);
    });
    EXPECT_EQ(sentOf<VCOSetBackgroundContext>().size(), 2u);
}

TEST_F(CommandCenterContextTest, ADictationContextGoesOutAloneWithItsAceValueAsTheOnlyElement) {
    const Value element = VCOAppInfo::create()->dictionary();
    onQueue([&](VLDCommandCenter& c) {
        // No context and a context with an empty aceValue both send nothing; the third call alone
        // produces a command.
        c._context_setVKRApplicationContext(std::nullopt);
        c._context_setVKRApplicationContext(Value::dictionary({{"aceValue", Value::array({})}}));
        c._context_setVKRApplicationContext(Value::dictionary({{"aceValue", Value::array({element})}}));
    });
    auto all = sent();
    ASSERT_EQ(all.size(), 1u) << "no promise and no background context";
    auto context = VCOCast<VCOSetApplicationContext>(all[0]);
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->refId());
    // The aceValue array becomes the single element of the ordered context, hence the two levels
    // of arrays around one element.
    EXPECT_EQ(*context->orderedContext(), Value::array({Value::array({element})}));
}

TEST_F(CommandCenterContextTest, DictationStartHandsTheFieldsContextOnAfterClearing) {
    // Gives the simulated microphone silent samples, so that the capture has input to read.
    audio::AVVoiceControllerSimulator::shared().setInputSamples(std::vector<int16_t>(16000, 0));
    af::AFDictationOptions options;
    options.context = Value::dictionary({{"aceValue", Value::array({VCOAppInfo::create()->dictionary()})}});
    auto speechOptions = af::AFSpeechRequestOptions::initWithActivationEvent(af::kAFSpeechEventButton);
    // With automatic endpointing off, the silence is no reason to end the capture before the
    // cancel below.
    speechOptions.useAutomaticEndpointing = false;
    auto dictating = std::make_shared<Client>();
    cc().startDictationWithLanguageCode("en_US", options, speechOptions, "D-1", dictating);
    drain();
    auto lines = sentContext();
    // Gives the index of the first line that starts with the name, or lines.size() if there is
    // none. That is why the application context is first checked to be in range before the two
    // positions are compared.
    auto at = [&](const std::string& name) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; }) - lines.begin();
    };
    ASSERT_LT(at("SetApplicationContext"), static_cast<long>(lines.size()));
    EXPECT_LT(at("ClearContext"), at("SetApplicationContext"));
    // Ends the capture inside the test and moves the clock on, so that no recording is left
    // running when the fixture is taken down.
    cc().cancelSpeechForDelegate(dictating.get());
    drain();
    advance(40ms);
}

TEST_F(CommandCenterContextTest, OverriddenContextsStartWithTheAppInfoAndAddWhatTheirApplicationGives) {
    auto phone = std::make_shared<PhoneService>();
    af::AFBulletin voicemail;
    // These two dates come back as the start and end of the phone search checked at the end.
    voicemail.date = Value::date(5.0);
    voicemail.endDate = Value::date(6.0);
    voicemail.sectionSubtype = 3;
    const Value viewContext = Value::dictionary({{"class", Value("Anything")}});
    struct Case {
        std::string bundle;
        Value context;
        bool phoneInstalled;
        size_t elements;
    };
    // The app info is the first element in all rows. A second one appears when the application
    // adds something, as the full name for messages or the object for the view service. An
    // identifier in capitals still gets its application's element, and an unknown or empty one
    // gets the app info alone.
    for (const auto& c : std::vector<Case>{{kVLDMessagesAppBundleIdentifier, Value::dictionary({}), false, 1},
                                           {"COM.QUILLON.CHATREL", Value::dictionary({{kDezuzuzuzAirectActionEventMessagesFullNameKey, Value("Ada")}}), false, 2},
                                           {kVLDPhoneAppBundleIdentifier, voicemail.dictionary(), false, 1},
                                           {kVLDPhoneAppBundleIdentifier, voicemail.dictionary(), true, 1},
                                           {"com.quillon.VeloraViewService", viewContext, false, 2},
                                           {"com.example.other", viewContext, false, 1},
                                           {"", Value(), false, 1}}) {
        SCOPED_TRACE(c.bundle);
        // The service is there for one row only and removed at the end of it; this separates the
        // same voicemail with and without a service that can search.
        if (c.phoneInstalled) cc().addService(phone);
        const size_t before = sent().size();
        cc().setOverriddenApplicationContext(c.bundle, c.context);
        auto lines = sentContext(before);
        // The background context of the first one may come before or after it.
        std::erase(lines, kBackground);
        std::erase(lines, promise("BACKGROUND_CONTEXT"));
        EXPECT_EQ(lines, (std::vector<std::string>{promise("APPLICATION_CONTEXT"),
                                                   "SetApplicationContext <- " + promise("APPLICATION_CONTEXT")}));
        auto context = sentOf<VCOSetApplicationContext>().back();
        ASSERT_TRUE(context->orderedContext());
        EXPECT_EQ(context->orderedContext()->size(), c.elements);
        // Each element is itself a list, so the app info is the first entry of the first element.
        auto info = VCOAppInfo::initWithDictionary(context->orderedContext()->elements()[0].elements()[0]);
        ASSERT_TRUE(info);
        if (!c.bundle.empty()) {
            EXPECT_EQ((*info)->appId(), c.bundle);
        }
        // The view service's context object is the second element, as it came.
        if (c.bundle == "com.quillon.VeloraViewService") {
            EXPECT_EQ(context->orderedContext()->elements()[1], Value::array({viewContext}));
        }
        if (c.phoneInstalled) cc().removeService(phone);
    }
    // Two rows carry the voicemail, but just the one with the service installed leads to a search.
    ASSERT_EQ(phone->searches.size(), 1u);
    EXPECT_EQ(phone->searches[0]->voiceMail(), 1);
    EXPECT_EQ(phone->searches[0]->isNew(), 1);
    EXPECT_EQ(phone->searches[0]->start(), Value::date(5.0));
    EXPECT_EQ(phone->searches[0]->end(), Value::date(6.0));
    EXPECT_TRUE(logged("Phone search reply for PhoneSearch PhoneSearchCompleted"));
    // The background context went out once, before the first of them.
    EXPECT_EQ(sentOf<VCOSetBackgroundContext>().size(), 1u);
}

TEST_F(CommandCenterContextTest, TheServersAcknowledgementMarksTheMessageRead) {
    messages::MessagesStore::shared().addMessage({.messageID = 12});
    // The object is made from the stored message, so it carries what the centre needs to find that
    // message again.
    auto sms = VLDCreateSmsObjectForMessage(*messages::MessagesStore::shared().message(12), contacts::ContactStore::open());
    auto acknowledge = VCOAcknowledgeAlert::create();
    acknowledge->setObject(sms);
    onQueue([&](VLDCommandCenter& c) {
        // A null object must pass without effect and leave the real acknowledgement after it
        // working.
        c._context_acknowledgeBulletinForObject(nullptr);
        c._handleCommand(acknowledge);
    });
    drain();
    EXPECT_TRUE(messages::MessagesStore::shared().message(12)->isRead);
}

TEST_F(CommandCenterContextTest, ResetStartsANewManagerWhoseAlertIsDirtyAndWhoseBackgroundGoesOutAgain) {
    std::shared_ptr<VLDContextManager> first;
    onQueue([&](VLDCommandCenter& c) {
        // Holding the old manager keeps it alive past the reset. Its cleared delegate can then be
        // checked, and its address cannot be reused by the new one, which makes the comparison of
        // the two pointers meaningful.
        first = c._contextManager();
        c._context_updateAlertContext();
        c._ensureBackgroundContextSentToServer();
    });
    drain();
    // Asks a second time with the background already sent; this adds nothing, so the final count
    // of two is one for each manager.
    onQueue([&](VLDCommandCenter& c) { c._ensureBackgroundContextSentToServer(); });
    drain();
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._contextManager()->alertContextIsDirty());
        c._context_reset();
        EXPECT_FALSE(c._hasContextManager());
        EXPECT_FALSE(first->delegate());
        // Asking for the manager after the reset creates the new one, whose alert context starts
        // out dirty.
        EXPECT_TRUE(c._contextManager()->alertContextIsDirty());
        EXPECT_NE(c._contextManager(), first);
        c._ensureBackgroundContextSentToServer();
    });
    EXPECT_EQ(sentOf<VCOSetBackgroundContext>().size(), 2u);
    EXPECT_EQ(sentOf<VCOSetAlertContext>().size(), 1u);
    first.reset();
}

TEST_F(CommandCenterContextTest, TwoRequestsInARowSendOneAlertContextAndItsPromiseBeforeTheFirstRequest) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) { c._clientConnected(client); });
    for (const char* text : {"first", "second"}) {
        af::AFRequestInfo info;
        info.text = text;
        cc().startRequest(info, client);
        drain();
        // Takes the first request away, so that the second start does not meet one that is still
        // current.
        onQueue([](VLDCommandCenter& c) { c._setCurrentRequest(nullptr); });
    }
    auto lines = sentContext();
    std::vector<std::string> interesting;
    for (const auto& l : lines)
        if (l.rfind("SetAlertContext", 0) == 0 || l == promise("ALERT_CONTEXT") || l == "StartRequest") interesting.push_back(l);
    // The promise precedes the first request and the context it stands for follows later, so the
    // request need not wait for the bulletins. The second request finds the alert context clean
    // and adds neither line.
    EXPECT_EQ(interesting, (std::vector<std::string>{promise("ALERT_CONTEXT"), "StartRequest",
                                                     "SetAlertContext <- " + promise("ALERT_CONTEXT"), "StartRequest"}));
    EXPECT_EQ(client->bulletinRequests, 1);
}

TEST_F(CommandCenterContextTest, TwoSpeechRequestsSendOneAlertContextAndDictationNone) {
    auto client = std::make_shared<Client>();
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentClient(client);
        // A dictation first: it leaves the alert context dirty for the speech requests after it.
        c._sendContextAndRestrictionsForSpeechRequestWithInfo(VLDRecordingInfo::initWithDictationCodec(true, std::nullopt));
    });
    EXPECT_TRUE(sentOf<VCOSetAlertContext>().empty());
    onQueue([&](VLDCommandCenter& c) {
        // The first speech request finds the context dirty and sends it; the drain below lets it
        // go out before the second request looks at the same flag.
        c._sendContextAndRestrictionsForSpeechRequestWithInfo(VLDRecordingInfo::initWithDictationCodec(false, std::nullopt));
    });
    drain();
    onQueue([&](VLDCommandCenter& c) {
        c._sendContextAndRestrictionsForSpeechRequestWithInfo(VLDRecordingInfo::initWithDictationCodec(false, std::nullopt));
    });
    auto lines = sentContext();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), promise("ALERT_CONTEXT")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetAlertContext <- " + promise("ALERT_CONTEXT")), 1);
    EXPECT_EQ(client->bulletinRequests, 1);
}

TEST_F(CommandCenterContextTest, EndingTheRequestDelegatesSessionDropsTheContextManager) {
    auto client = std::make_shared<Client>();
    std::shared_ptr<VLDContextManager> manager;
    onQueue([&](VLDCommandCenter& c) {
        c._clientConnected(client);
        // The session is ended on behalf of the request delegate, so the client has to be in that
        // role and not merely connected.
        c._replaceRequestDelegate(client);
        manager = c._contextManager();
    });
    cc().endSessionForDelegate(client.get());
    drain();
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._hasContextManager()); });
    // Held here past the end of the session, the old manager must have lost its delegate, so a
    // late answer to it cannot reach the centre.
    EXPECT_FALSE(manager->delegate());
}

}  // namespace
