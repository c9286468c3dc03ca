// The daemon's built-in domain services (system, interface, microblog, home automation, managed
// storage) and the task-service pipeline, each against scripted collaborators.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFConstants.h"
#include "kestros/af/AFVeloraTaskMetricsManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/SystemService.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDSystemService.h"
#include "velorad/Daemon/VLDUIService.h"
#include "velorad/Domains/VLDGenericIntent.h"
#include "velorad/Domains/VLDAceDomainSignalRequestHandler.h"
#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"
#include "velorad/Domains/VLDBuiltInServices.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using plist::Value;

// Goes through the dictionary initialiser instead of a typed class, so a test can send class names
// that no typed command has, such as "PostUpdate" or "Anything". The aceId defaults to "C1" for
// tests that don't look at it.
AceObjectPtr generic(const std::string& group, const std::string& className, const std::string& aceId = "C1",
                     std::optional<std::string> refId = std::nullopt) {
    plist::Dictionary d;
    d.set("class", Value(className));
    d.set("group", Value(group));
    d.set("aceId", Value(aceId));
    // The key is left out altogether when no refId is given. The task-service tests depend on this
    // to send a command that belongs to no request.
    if (refId) d.set("refId", Value(*refId));
    auto made = VCOGenericCommand::initWithDictionary(std::move(d).freeze());
    EXPECT_TRUE(made);
    return *made;
}

// An answer may carry neither a reply nor an error, so the two empty fields can't tell "answered
// empty" from "not answered yet". The called flag makes that difference, and tests check it before
// they read the rest.
struct Answer {
    bool called = false;
    AceObjectPtr reply;
    std::optional<Error> error;
};

// The callback holds its own reference to the record, so it may run late, after the handling call
// has returned. A second answer fails the test, so each command sent needs a fresh Answer.
VLDService::Reply recordInto(std::shared_ptr<Answer> a) {
    return [a](AceObjectPtr r, std::optional<Error> e) {
        EXPECT_FALSE(a->called) << "a service answers once";
        a->called = true;
        a->reply = std::move(r);
        a->error = std::move(e);
    };
}

class BuiltInServicesTest : public kestros::testing::DeviceTest {};

// ---- system service ----------------------------------------------------------------------------------------

TEST_F(BuiltInServicesTest, TheSystemServiceServesItsFiveGroupsWhole) {
    VLDSystemService system({});
    EXPECT_EQ(system.identifier(), "SystemService");
    EXPECT_TRUE(system.isSystemService());
    const std::vector<std::string> groups = {VCOSystemGroupIdentifier, VCOSpeechGroupIdentifier, VCOSyncGroupIdentifier,
                                             VCODiagnosticsGroupIdentifier, VCOAcousticIdGroupIdentifier};
    EXPECT_EQ(system.domains(), groups);
    for (const auto& g : groups) {
        // A domain served whole lists a single command, the group's own name. That entry stands
        // for every class in the group, which is why the made-up class "Anything" counts as
        // implemented on the next line.
        EXPECT_EQ(system.commandsForDomain(g), std::vector<std::string>{g});
        EXPECT_TRUE(system.implementsCommand("Anything", g));
    }
    EXPECT_TRUE(system.commandsForDomain(VCOUIGroupIdentifier).empty());
    EXPECT_FALSE(system.implementsCommand(VCOUISayItClassIdentifier, VCOUIGroupIdentifier));
    EXPECT_TRUE(system.firstUnlockRestrictedCommands().empty());
}

TEST_F(BuiltInServicesTest, ReadingMessagesAloudIsLockRestrictedUnlessTheMessagesAppShowsPreviews) {
    // A restricted command is written as group, "#", class. The class name comes from the
    // interface constants but is paired here with the SMS group, so only reading aloud in that
    // group is meant.
    const std::vector<std::string> sayIt = {std::string(VCOSmsGroupIdentifier) + "#" + VCOUISayItClassIdentifier};
    struct Case {
        const char* name;
        // An empty optional means the board gave no list at all, which differs from a list without
        // the messages app. Both end up restricted, but they are separate cases in the table.
        std::optional<std::vector<VLDBulletinSection>> sections;
        bool restricted;
    };
    // Going by the cases, the first flag of a section is "shown on the lock screen" and the second
    // is "shows previews". The restriction is lifted only when the messages section has both:
    // {true, true} gives an empty list, while {true, false} and {false, true} each keep it. Other
    // apps' sections don't count either way, and the identifier is compared without regard to
    // case.
    const Case cases[] = {
        {"previews on", std::vector<VLDBulletinSection>{{"com.quillon.Pinelo", false, false}, {"com.quillon.Missivel", true, true}}, false},
        {"identifier in another case", std::vector<VLDBulletinSection>{{"COM.QUILLON.missivel", true, true}}, false},
        {"previews off", std::vector<VLDBulletinSection>{{"com.quillon.Missivel", true, false}}, true},
        {"not on the lock screen", std::vector<VLDBulletinSection>{{"com.quillon.Missivel", false, true}}, true},
        {"no messages section", std::vector<VLDBulletinSection>{{"com.quillon.Pinelo", true, true}}, true},
        {"no answer from the board", std::nullopt, true},
    };
    for (const auto& c : cases) {
        VLDSystemService system({});
        // The list is copied into the board's closure and handed over before the closure returns,
        // so these cases cover the decision itself and not the timeout.
        system.setBulletinBoard([sections = c.sections](auto answer) { answer(sections); });
        // The caller waits for the board (the manual scheduler runs the board's work meanwhile).
        const auto list = system.lockRestrictedCommands();
        EXPECT_EQ(list, c.restricted ? sayIt : std::vector<std::string>{}) << c.name;
    }
    // Without a bulletin board (this system has none) previews count as off.
    VLDSystemService none({});
    EXPECT_EQ(none.lockRestrictedCommands(), sayIt);
}

TEST_F(BuiltInServicesTest, ABulletinBoardThatDoesNotAnswerCountsAsPreviewsOffAndItsLateAnswerIsDropped) {
    VLDSystemService system({});
    // The answer callback is kept here past the end of the query, so that the test can call it
    // once the service has stopped waiting.
    std::function<void(std::optional<std::vector<VLDBulletinSection>>)> late;
    std::string lookupQueue;
    system.setBulletinBoard([&](auto answer) {
        if (auto q = kestros::dispatch::Queue::current()) lookupQueue = q->label();
        late = std::move(answer);
    });
    // Start time for the lower bound checked below. The result alone would not show a wait, since
    // a board that is missing altogether gives the same restricted list.
    const int64_t start = kestros::time::monotonicNanoseconds();
    EXPECT_EQ(system.lockRestrictedCommands(),
              std::vector<std::string>{std::string(VCOSmsGroupIdentifier) + "#" + VCOUISayItClassIdentifier});
    EXPECT_GE(kestros::time::monotonicNanoseconds() - start,
              std::chrono::duration_cast<std::chrono::nanoseconds>(VLDSystemService::kPreviewsQueryTimeout).count()) << "it waited for the board";
    ASSERT_TRUE(late);
    EXPECT_EQ(lookupQueue, "PSTSectionLookupQueue") << "the board is asked on its own lookup queue";
    // The board answers only after its own 10 s: the lookup has given up and the answer changes nothing.
    advance(VLDSystemService::kSectionLookupTimeout + std::chrono::seconds(1));
    // This late answer says that previews are on, the one value that would lift the restriction.
    // If it were kept, the next query could come back empty.
    late(std::vector<VLDBulletinSection>{{"com.quillon.Missivel", true, true}});
    drain();
    // The new board never answers either, so the second query has nothing to go on except what the
    // service might have remembered. The list is still restricted, which shows that the late
    // answer was not stored.
    system.setBulletinBoard([](auto) {});
    EXPECT_EQ(system.lockRestrictedCommands(),
              std::vector<std::string>{std::string(VCOSmsGroupIdentifier) + "#" + VCOUISayItClassIdentifier});
}

class BuiltInServicesThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// With the board's task on a worker, the caller gives up after 0.4 s of the clock and says so.
TEST_F(BuiltInServicesThreadedTest, TheLockRestrictionGivesUpOnASilentBoardAfter400msAndLogsIt) {
    VLDSystemService system({});
    // Guards lookupQueue and late, which the board closure writes on a worker thread while the
    // test thread reads them. The two atomics below carry only the progress signals.
    std::mutex m;
    std::string lookupQueue;
    std::function<void(std::optional<std::vector<VLDBulletinSection>>)> late;
    std::atomic<bool> asked{false}, answered{false};
    system.setBulletinBoard([&](auto answer) {
        std::lock_guard l(m);
        if (auto q = kestros::dispatch::Queue::current()) lookupQueue = q->label();
        late = std::move(answer);
        // Set last, after the queue label and the callback are stored, so a test thread that sees
        // the flag knows that the board has really been reached.
        asked = true;
    });
    std::vector<std::string> list;
    std::thread caller([&] {
        list = system.lockRestrictedCommands();
        answered = true;
    });
    // Waits in real time, about five seconds at most, until the board holds the question. Only
    // then is the clock moved, so the timeout comes from the board's silence and not from a query
    // that had not yet started.
    for (int i = 0; i < 5000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(asked);
    // The caller waits on the test clock, which moves only when told to. Steps of 100 ms need at
    // least four rounds to cover 0.4 s, and the short real sleep gives the caller's thread a
    // chance to wake and finish.
    for (int i = 0; i < 5000 && !answered; ++i) {
        clock().advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The list is a plain vector written by the other thread, so it may be read only after the
    // join.
    caller.join();
    EXPECT_EQ(list, std::vector<std::string>{std::string(VCOSmsGroupIdentifier) + "#" + VCOUISayItClassIdentifier});
    EXPECT_TRUE(logs().contains("Timed out asking the bulletin board for message previews on the lock screen"));
    {
        std::lock_guard l(m);
        EXPECT_EQ(lookupQueue, "PSTSectionLookupQueue");
    }
    // The board answers after its own 10 s: dropped.
    clock().advance(VLDSystemService::kSectionLookupTimeout + std::chrono::seconds(1));
    // The callback is copied out under the lock and called after the lock is released, so no
    // service code runs while the test holds a mutex that the board closure also takes.
    std::function<void(std::optional<std::vector<VLDBulletinSection>>)> answer;
    {
        std::lock_guard l(m);
        answer = late;
    }
    if (answer) answer(std::vector<VLDBulletinSection>{{"com.quillon.Missivel", true, true}});
}

// ---- interface service -----------------------------------------------------------------------------------------

class Client : public VLDCommandCenterClient {
public:
    void vldRequestDidReceiveCommand(const AceObjectPtr& command, CommandReply reply) override {
        received.push_back(command->encodedClassName());
        auto answer = VCOCommandSucceeded::create();
        // The reply callback may be empty, so it is tested before the call.
        if (reply) reply(answer, std::nullopt);
    }
    std::vector<std::string> received;
};

TEST_F(BuiltInServicesTest, TheInterfaceServiceServesItsClientsDomainsAndAnswersEmptyWithoutAClient) {
    auto client = std::make_shared<Client>();
    auto ui = VLDUIService::initWithRequestDelegate(client);
    EXPECT_EQ(ui->domains(), (std::vector<std::string>{VCOUIGroupIdentifier, VCOGLGroupIdentifier, VCOPhoneGroupIdentifier,
                                                       VCOSettingGroupIdentifier, VCOSmsGroupIdentifier, VCOGuidanceGroupIdentifier,
                                                       VCOVCSGroupIdentifier}));
    // Two groups, interface and GL, are served whole and list their own name. Each of the other
    // five offers exactly one command, so a lookup for anything else in those groups should not
    // end here.
    const std::pair<const char*, std::string> table[] = {
        {VCOUIGroupIdentifier, VCOUIGroupIdentifier},
        {VCOGLGroupIdentifier, VCOGLGroupIdentifier},
        {VCOPhoneGroupIdentifier, VCOPhonePlayVoiceMailClassIdentifier},
        {VCOSettingGroupIdentifier, VCOSettingSetUIGuidedAccessClassIdentifier},
        {VCOSmsGroupIdentifier, VCOSmsPlayAudioClassIdentifier},
        {VCOGuidanceGroupIdentifier, VCOGuidanceGuideUpdateClassIdentifier},
        {VCOVCSGroupIdentifier, VCOVCSAddResultsToContentShelfClassIdentifier},
    };
    for (const auto& [domain, command] : table) EXPECT_EQ(ui->commandsForDomain(domain), std::vector<std::string>{command}) << domain;
    EXPECT_TRUE(ui->commandsForDomain(VCOAlarmGroupIdentifier).empty());
    // The client is converted to its delegate base before the comparison, so that both sides point
    // to the same part of the object.
    EXPECT_EQ(ui->handle().get(), static_cast<VLDCommandCenterRequestDelegate*>(client.get()));
    // The identifier belongs to the instance and not to the class: a second service with another
    // client must not get the same one.
    EXPECT_NE(ui->identifier(), VLDUIService::initWithRequestDelegate(std::make_shared<Client>())->identifier());

    auto a = std::make_shared<Answer>();
    ui->handleCommand(generic(VCOUIGroupIdentifier, VCOUISayItClassIdentifier), VCOUIGroupIdentifier, recordInto(a));
    EXPECT_TRUE(a->called);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(a->reply));
    EXPECT_EQ(client->received, std::vector<std::string>{VCOUISayItClassIdentifier});

    // Dropping the test's pointer is enough to make the client disappear, so the service must not
    // keep it alive. Were the service to hold an owning reference, the next command would still
    // reach the client and the empty answer would never be seen.
    client.reset();
    auto b = std::make_shared<Answer>();
    ui->handleCommand(generic(VCOUIGroupIdentifier, VCOUISayItClassIdentifier), VCOUIGroupIdentifier, recordInto(b));
    ASSERT_TRUE(b->called) << "a command without its client is still answered";
    // With the client gone, the answer has neither a reply nor an error. The only trace of the
    // lost delegate is the log line checked below.
    EXPECT_FALSE(b->reply);
    EXPECT_FALSE(b->error);
    EXPECT_TRUE(logs().contains("No request delegate to handle command"));
}

// ---- microblog -------------------------------------------------------------------------------------------------

class Accounts : public VLDMicroblogAccountStore {
public:
    size_t count = 0;
    // Three states: true is granted, false is refused, and empty means that the user was never
    // asked. The service reports the last two as different permissions, so they must not be
    // merged.
    std::optional<bool> entry;
    std::vector<std::string> asked;
    size_t accountCount() override { return count; }
    std::optional<bool> permissionForBundle(const std::string& bundle) override {
        asked.push_back(bundle);
        return entry;
    }
    // What a fetch gives: none is this system's error 800.
    std::optional<Value> credential;
    void fetchCredential(std::function<void(std::optional<Value>, std::optional<Error>)> done) override {
        if (credential) return done(credential, std::nullopt);
        done(std::nullopt, Error(af::kAFAssistantErrorDomain, kVLDCredentialUnavailableErrorCode));
    }
};

TEST_F(BuiltInServicesTest, AFetchedCredentialIsCarriedMarkedAllowedAndTheServersPermissionIsOnlyLogged) {
    VLDTwitterService twitter;
    auto accounts = std::make_shared<Accounts>();
    accounts->count = 1;
    accounts->entry = true;
    auto fetched = VCOMicroblogTwitterCredential::create();
    // The fetched credential starts as "not determined", so the "allowed" seen in the answer can
    // only have been set by the service after the fetch.
    fetched->setPersonalizationPermission(VCOMicroblogPersonalizationPermissionNotDeterminedValue);
    // A marker that a newly made credential would not have. Finding it in the answer shows that
    // the fetched data was passed on.
    fetched->setStringProperty("accountName", "harbour.gull");
    accounts->credential = fetched->dictionary();
    twitter.setAccountStore(accounts);
    auto request = VCOMicroblogGetTwitterCredential::create();
    request->setAceId("T2");
    // The server says "denied" while the user's own entry says "granted". The two are set against
    // each other so that the result shows which one decides: the answer is "allowed".
    request->setUserPermission(VCOMicroblogPersonalizationPermissionDeniedValue);
    auto a = std::make_shared<Answer>();
    twitter.handleCommand(request, VCOMicroblogGroupIdentifier, recordInto(a));
    drain();
    ASSERT_TRUE(a->called);
    EXPECT_FALSE(a->error);
    auto result = VCOCast<VCOMicroblogSocialCredentialResult>(a->reply);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->credential());
    EXPECT_EQ(result->credential()->stringProperty("accountName"), "harbour.gull") << "the fetched one, not a new one";
    EXPECT_EQ(result->credential()->personalizationPermission(), VCOMicroblogPersonalizationPermissionAllowedValue);

    // Stays false when no such line was logged, so the check needs both the message and its
    // warning level. With several matching lines, the last one decides.
    bool warned = false;
    for (const auto& line : logs().lines())
        if (line.find("Setting permission") != std::string::npos) warned = line.find("warning:") != std::string::npos;
    EXPECT_TRUE(warned) << "the server's permission is logged as a warning, never set";
}

TEST_F(BuiltInServicesTest, ACredentialRequestIsAnsweredWithThePermissionTheAccountsGive) {
    struct Case {
        const char* name;
        size_t accounts;
        std::optional<bool> entry;
        const char* permission;  // none: the fetch's error 800
    };
    // The rows show the order of the decision. No accounts comes first and gives "no login" even
    // when the entry is granted; then a refusal gives "denied" and a missing entry gives "not
    // determined". Only a granted entry with an account goes on to the fetch, which has no
    // credential here and so ends in error 800.
    const Case cases[] = {
        {"no accounts", 0, std::nullopt, VCOMicroblogPersonalizationPermissionNoLoginValue},
        {"no accounts, entry granted", 0, true, VCOMicroblogPersonalizationPermissionNoLoginValue},
        {"refused", 2, false, VCOMicroblogPersonalizationPermissionDeniedValue},
        {"never asked", 1, std::nullopt, VCOMicroblogPersonalizationPermissionNotDeterminedValue},
        {"granted", 1, true, nullptr},
    };
    for (const auto& c : cases) {
        VLDTwitterService twitter;
        auto accounts = std::make_shared<Accounts>();
        accounts->count = c.accounts;
        accounts->entry = c.entry;
        twitter.setAccountStore(accounts);
        auto request = VCOMicroblogGetTwitterCredential::create();
        request->setAceId("T1");
        // The server's word is no grant: the answer follows the user's own entry.
        request->setUserPermission(VCOMicroblogPersonalizationPermissionAllowedValue);
        auto a = std::make_shared<Answer>();
        twitter.handleCommand(request, VCOMicroblogGroupIdentifier, recordInto(a));
        drain();
        ASSERT_TRUE(a->called) << c.name;
        // Comparing with a one-element list also proves that the permission is looked up exactly
        // once per request, including in the rows where there are no accounts.
        EXPECT_EQ(accounts->asked, std::vector<std::string>{"com.quillon.VeloraViewService"}) << c.name;
        // A failed fetch is passed on as an error without a reply, unlike the permission outcomes,
        // which are ordinary results with no error.
        if (!c.permission) {
            EXPECT_FALSE(a->reply) << c.name;
            ASSERT_TRUE(a->error) << c.name;
            EXPECT_TRUE(a->error->is(af::kAFAssistantErrorDomain, 800)) << c.name;
            continue;
        }
        EXPECT_FALSE(a->error) << c.name;
        auto result = VCOCast<VCOMicroblogSocialCredentialResult>(a->reply);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->refId(), "T1");
        ASSERT_TRUE(result->credential()) << c.name;
        EXPECT_EQ(result->credential()->personalizationPermission(), c.permission) << c.name;
    }
    EXPECT_TRUE(logs().contains("Got credential request"));
    EXPECT_TRUE(logs().contains("effective bundle id com.quillon.VeloraViewService"));
}

TEST_F(BuiltInServicesTest, TheMicroblogServiceAnswersOtherCommandsEmptyAndWithoutAccountsNoLogin) {
    VLDTwitterService twitter;
    EXPECT_EQ(twitter.identifier(), "VLDTwitterService");
    EXPECT_EQ(twitter.commandsForDomain(VCOMicroblogGroupIdentifier),
              std::vector<std::string>{VCOMicroblogGetTwitterCredentialClassIdentifier});
    EXPECT_TRUE(twitter.commandsForDomain(VCOUIGroupIdentifier).empty());
    auto other = std::make_shared<Answer>();
    // Checked without draining: a command that the service doesn't handle is answered before the
    // call returns. The answer is empty, not an error.
    twitter.handleCommand(generic(VCOMicroblogGroupIdentifier, "PostUpdate"), VCOMicroblogGroupIdentifier, recordInto(other));
    ASSERT_TRUE(other->called);
    EXPECT_FALSE(other->reply);
    EXPECT_FALSE(other->error);

    auto a = std::make_shared<Answer>();
    // No account store has been set on this service. That is treated like a store with zero
    // accounts, so the answer is still a normal result that says "no login".
    twitter.handleCommand(VCOMicroblogGetTwitterCredential::create(), VCOMicroblogGroupIdentifier, recordInto(a));
    drain();
    auto result = VCOCast<VCOMicroblogSocialCredentialResult>(a->reply);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->credential()->personalizationPermission(), VCOMicroblogPersonalizationPermissionNoLoginValue);
    EXPECT_FALSE(a->error);
}

// ---- home automation ---------------------------------------------------------------------------------------------

class Home : public VLDHomeAutomationClient {
public:
    std::vector<Value> commands;
    void performCommand(const Value& command, std::function<void(std::optional<Value>, std::optional<Error>)> done) override {
        commands.push_back(command);
        // The client answers with a plain dictionary and not with a command object. The service
        // has to build the typed command from its class and group, which the cast to
        // VCOCommandSucceeded checks later.
        done(Value::dictionary({{"class", Value("CommandSucceeded")}, {"group", Value(VCOSystemGroupIdentifier)}}), std::nullopt);
    }
};

TEST_F(BuiltInServicesTest, HomeAutomationCommandsReachTheServiceOrGet102WithoutIt) {
    VLDDomiloService home;
    EXPECT_EQ(home.identifier(), "VLDDomiloService");
    EXPECT_EQ(home.commandsForDomain(VCOHAGroupIdentifier), std::vector<std::string>{VCOHACommandClassIdentifier});
    auto unavailable = std::make_shared<Answer>();
    // Neither a factory nor a client exists yet, so the command is answered with error 102 instead
    // of being held back until a client appears.
    home.handleCommand(VCOHACommand::create(), VCOHAGroupIdentifier, recordInto(unavailable));
    ASSERT_TRUE(unavailable->called);
    ASSERT_TRUE(unavailable->error);
    EXPECT_TRUE(unavailable->error->is(af::kAFAssistantErrorDomain, 102));

    auto service = std::make_shared<Home>();
    int made = 0;
    home.setClientFactory([&] {
        ++made;
        return service;
    });
    // Preheating makes the client ahead of the first command. The count of 1 after the command
    // below shows that the command used this client and did not ask the factory again.
    home.preheat();
    EXPECT_TRUE(home.hasClient());
    auto a = std::make_shared<Answer>();
    home.handleCommand(VCOHACommand::create(), VCOHAGroupIdentifier, recordInto(a));
    EXPECT_EQ(made, 1);
    ASSERT_EQ(service->commands.size(), 1u);
    EXPECT_TRUE(VCOCast<VCOCommandSucceeded>(a->reply));
    EXPECT_FALSE(a->error);

    auto other = std::make_shared<Answer>();
    // A client is present now, so this 102 comes from the class name alone: only the home
    // automation command class is passed on. The same code therefore covers both "no client" and
    // "not my command".
    home.handleCommand(generic(VCOHAGroupIdentifier, "Other"), VCOHAGroupIdentifier, recordInto(other));
    ASSERT_TRUE(other->error);
    EXPECT_TRUE(other->error->is(af::kAFAssistantErrorDomain, 102));
    // Drops the client but keeps the factory, so the service can be preheated again. The factory
    // is then called a second time, which brings the count to 2.
    home.resetExternalResources();
    EXPECT_FALSE(home.hasClient());
    home.preheat();
    EXPECT_EQ(made, 2);
}

// ---- managed storage ----------------------------------------------------------------------------------------------

TEST_F(BuiltInServicesTest, TheManagedObjectServiceMarksItsDomainAndServesNoCommand) {
    auto managed = VLDManagedObjectService::initWithDomainName(VCOSmsGroupIdentifier);
    EXPECT_EQ(managed->identifier(), std::string("com.quillon.velora.ManagedObjectService.") + VCOSmsGroupIdentifier);
    EXPECT_EQ(managed->domains(), std::vector<std::string>{VCOSmsGroupIdentifier});
    EXPECT_TRUE(managed->usesManagedStorageForDomain(VCOSmsGroupIdentifier));
    EXPECT_FALSE(managed->usesManagedStorageForDomain(VCOUIGroupIdentifier));
    EXPECT_TRUE(managed->commandsForDomain(VCOSmsGroupIdentifier).empty());
    VLDServiceManager registry;
    registry.addService(managed);
    // The service lists this domain but offers no commands in it, so the registry finds nobody for
    // the command. Naming a domain is not enough to be chosen.
    EXPECT_FALSE(registry.serviceForDomain(VCOSmsGroupIdentifier, VCODomainObjectCreateClassIdentifier));
    auto a = std::make_shared<Answer>();
    managed->handleCommand(generic(VCOSmsGroupIdentifier, "Anything"), VCOSmsGroupIdentifier, recordInto(a));
    // If a command is handed to the service directly, past the registry, it gets an explicit error
    // and not an empty answer.
    ASSERT_TRUE(a->error);
    EXPECT_TRUE(a->error->is(VLDServiceErrorDomain, -1));
}

// ---- task services ---------------------------------------------------------------------------------------------------

class Transformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    bool giveRequest = true;
    bool giveCommand = true;
    // When set, both steps check that they run on this queue. A null pointer turns the check off.
    kestros::dispatch::QueuePtr expectedQueue;
    std::vector<std::string> calls;
    void getVeloraRequestForClientBoundAceCommand(const AceObjectPtr& command, VLDVeloraRequestCompletion done) override {
        if (expectedQueue) {
            EXPECT_TRUE(expectedQueue->isCurrent());
        }
        calls.push_back("request");
        // An empty request means that the command could not be translated. The service then ends
        // with code 100 and asks neither the handler nor the response step.
        if (!giveRequest) return done(std::nullopt);
        done(VLDVeloraRequest{command->aceId().value_or(""), command->encodedClassName(), command->dictionary()});
    }
    AceObjectPtr aceCommandForVeloraResponse(const std::optional<Value>&, const std::optional<Error>& error,
                                             const AceObjectPtr& requestCommand) override {
        if (expectedQueue) {
            EXPECT_TRUE(expectedQueue->isCurrent());
        }
        calls.push_back(error ? "response error " + std::to_string(error->code()) : std::string("response"));
        if (!giveCommand) return nullptr;
        // Always a "failed" command, even when the handler succeeded. It makes the transformer's
        // own reply easy to recognise and shows that the service passes on what the transformer
        // returns without judging it.
        auto failed = VCOCommandFailed::create();
        failed->setRefId(requestCommand->aceId());
        return failed;
    }
};

class Handler : public VLDVeloraRequestHandler {
public:
    // Empty means that the handler succeeds, though still without a response value. It is copied
    // into the block when a request arrives, so changing it later doesn't affect a request already
    // under way.
    std::optional<Error> error;
    std::vector<std::string> requestIds;
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler,
                             VLDVeloraResponseCompletion completion) override {
        requestIds.push_back(request.requestId);
        // Any thread may complete.
        kestros::dispatch::Queue::global()->async([completion, e = error] { completion(std::nullopt, e); });
    }
};

// Gives each test a fresh alarm-creation service wired to the scripted transformer and handler.
// The run helper sends one command through it and waits for the outcome.
class TaskServiceTest : public BuiltInServicesTest {
protected:
    void SetUp() override {
        BuiltInServicesTest::SetUp();
        // The metrics manager and the analytics are shared by the whole process. Without this
        // clearing, identifiers and events left by an earlier test would show up in the exact
        // comparisons below.
        af::AFVeloraTaskMetricsManager::sharedManager().deleteRegisteredIdentifiers();
        (void)af::AFAnalytics::sharedAnalytics().takeStagedEvents();
        service = VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier),
                                                            transformer, transformer, handler);
        // Can be set only once the service exists, because the queue belongs to the service.
        transformer->expectedQueue = service->queue();
    }
    // Sends a command and drains the queues, so the returned record is complete when the caller
    // gets it. It has its own callback instead of recordInto because it also checks which queue
    // the reply arrives on.
    std::shared_ptr<Answer> run(const AceObjectPtr& command) {
        auto a = std::make_shared<Answer>();
        auto queue = service->queue();
        service->handleCommand(command, VCOAlarmGroupIdentifier, [a, queue](AceObjectPtr r, std::optional<Error> e) {
            EXPECT_TRUE(queue->isCurrent()) << "the reply comes on the task service's queue";
            a->called = true;
            a->reply = std::move(r);
            a->error = std::move(e);
        });
        drain();
        return a;
    }
    // Taking the staged events also removes them, so each call reports only what has happened
    // since the last one. Tests call it once and drop the result to start from a clean list.
    std::vector<int64_t> eventTypes() {
        std::vector<int64_t> out;
        for (const auto& e : af::AFAnalytics::sharedAnalytics().takeStagedEvents())
            if (e.type == 36 || e.type == 37) out.push_back(e.type);
        return out;
    }
    std::shared_ptr<Transformer> transformer = std::make_shared<Transformer>();
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    std::shared_ptr<VLDVeloraTaskService> service;
};

TEST_F(TaskServiceTest, ATaskServiceServesOnlyItsOwnCommand) {
    EXPECT_EQ(service->identifier(), std::string("VeloraTaskService-") + VCOAlarmGroupIdentifier + "#" + VCOAlarmCreateClassIdentifier);
    EXPECT_EQ(service->domains(), std::vector<std::string>{VCOAlarmGroupIdentifier});
    EXPECT_EQ(service->commandsForDomain(VCOAlarmGroupIdentifier), std::vector<std::string>{VCOAlarmCreateClassIdentifier});
    EXPECT_TRUE(service->commandsForDomain(VCOTimerGroupIdentifier).empty());
    EXPECT_TRUE(service->implementsCommand(VCOAlarmCreateClassIdentifier, VCOAlarmGroupIdentifier));
    // Both halves must match: the right group with another class is refused here, and the right
    // class in another group is refused on the next line.
    EXPECT_FALSE(service->implementsCommand(VCOAlarmDeleteClassIdentifier, VCOAlarmGroupIdentifier));
    EXPECT_FALSE(service->implementsCommand(VCOAlarmCreateClassIdentifier, VCOTimerGroupIdentifier));
    EXPECT_EQ(service->requestCommandAceType(), VLDServiceCommandType(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier));

    // Two for the same command: the later one is asked.
    VLDServiceManager registry;
    auto later = VLDVeloraTaskService::initWithCommandType(VLDServiceCommandType(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier),
                                                           transformer, transformer, handler);
    registry.addService(service);
    registry.addService(later);
    EXPECT_EQ(registry.serviceForDomain(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier), later);
    EXPECT_FALSE(registry.serviceForDomain(VCOTimerGroupIdentifier, VCOTimerGetClassIdentifier));
}

TEST_F(TaskServiceTest, ACommandRunsThroughTheThreeStepsWithTheRequestItAnswers) {
    auto a = run(generic(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier, "A1", "REQ-7"));
    ASSERT_TRUE(a->called);
    EXPECT_FALSE(a->error);
    auto failed = VCOCast<VCOCommandFailed>(a->reply);
    ASSERT_TRUE(failed);
    // The reply refers to the command's own aceId, "A1", and not to "REQ-7", the request that the
    // command itself belongs to.
    EXPECT_EQ(failed->refId(), "A1");
    EXPECT_EQ(transformer->calls, (std::vector<std::string>{"request", "response"}));
    EXPECT_EQ(handler->requestIds.size(), 1u);
    // The metrics manager also goes by the command's aceId, so "A1" is registered here and not
    // "REQ-7".
    EXPECT_EQ(af::AFVeloraTaskMetricsManager::sharedManager().registeredIdentifiers(), std::vector<std::string>{"A1"});
    EXPECT_EQ(eventTypes(), (std::vector<int64_t>{36, 37}));
    EXPECT_TRUE(logs().contains("handling"));
    EXPECT_TRUE(logs().contains("Got response (null) (error=(null)) for command:"));
}

TEST_F(TaskServiceTest, ItsQueueIsNamedForItsCommandAndTheReplyEventCarriesBothSides) {
    EXPECT_EQ(service->queue()->label(),
              std::string("VeloraTaskService-") + VCOAlarmGroupIdentifier + "#" + VCOAlarmCreateClassIdentifier);
    EXPECT_EQ(service->queue()->target(), kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive));

    struct Case {
        const char* name;
        bool giveCommand;
        std::vector<std::pair<std::string, Value>> expected;
    };
    const Case cases[] = {
        // The reply's keys win where both name one; the command's refId stays.
        {"a reply", true, {{"groupIdentifier", Value(VCOSystemGroupIdentifier)}, {"classIdentifier", Value(VCOCommandFailedClassIdentifier)},
                           {"refId", Value("A1")}}},
        {"no reply", false, {{"groupIdentifier", Value(VCOAlarmGroupIdentifier)}, {"classIdentifier", Value(VCOAlarmCreateClassIdentifier)},
                             {"aceId", Value("A1")}, {"refId", Value("REQ-7")},
                             {"errorDomain", Value("com.quillon.velora.TaskServiceErrorDomain")}, {"errorCode", Value(int64_t(100))}}},
    };
    for (const auto& c : cases) {
        // In the second case the handler still succeeds and only the last translation gives
        // nothing. The service makes its own error 100, which is then expected in the event next
        // to the command's keys.
        transformer->giveCommand = c.giveCommand;
        (void)af::AFAnalytics::sharedAnalytics().takeStagedEvents();
        auto a = run(generic(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier, "A1", "REQ-7"));
        ASSERT_TRUE(a->called) << c.name;
        std::optional<Value> replied;
        for (const auto& e : af::AFAnalytics::sharedAnalytics().takeStagedEvents())
            if (e.type == 37) replied = e.context;
        ASSERT_TRUE(replied && replied->isDictionary()) << c.name;
        // Only the listed keys are compared, so the event may carry more. With a reply, refId is
        // "A1", as set on the reply; without one it is "REQ-7", as set on the command.
        for (const auto& [key, value] : c.expected) {
            auto got = replied->get(key);
            ASSERT_TRUE(got) << c.name << " " << key;
            EXPECT_EQ(*got, value) << c.name << " " << key;
        }
    }
}

TEST_F(TaskServiceTest, TheRequestIsTheCommandsRefIdAndTheCommandCentreHearsOfItBeforeTheHandler) {
    // The test transformer names the request by the command's own aceId; the service corrects it.
    std::vector<std::string> events;
    // The closure checks the order from inside: when it is called, the handler must not have
    // recorded any request yet. Comparing the two lists after the run could not show which came
    // first.
    service->setAppLaunchPreparer([&](const std::string& requestId) {
        EXPECT_TRUE(handler->requestIds.empty()) << "told before the handler runs";
        events.push_back("prepare " + requestId);
    });
    auto a = run(generic(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier, "A1", "REQ-7"));
    ASSERT_TRUE(a->called);
    EXPECT_EQ(events, std::vector<std::string>{"prepare REQ-7"});
    // The transformer named the request "A1", yet the handler sees "REQ-7". The service therefore
    // replaces the identifier between the translation and the handler.
    EXPECT_EQ(handler->requestIds, std::vector<std::string>{"REQ-7"});

    // A command of no request: nobody is told, and the request names none.
    events.clear();
    handler->requestIds.clear();
    a = run(generic(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier, "A2"));
    ASSERT_TRUE(a->called);
    EXPECT_TRUE(events.empty());
    // Without a refId the identifier is emptied and does not stay "A2", so a handler can't mistake
    // the command's own aceId for a request.
    EXPECT_EQ(handler->requestIds, std::vector<std::string>{""});
}

TEST_F(TaskServiceTest, TranslationFailuresAnswerCode100AndAHandlerErrorMadeACommandIsNoError) {
    struct Case {
        const char* name;
        bool giveRequest, giveCommand, handlerFails;
        bool expect100;
        std::vector<std::string> calls;
    };
    // A handler error is not final. The response step gets it and may turn it into a command,
    // which is then a normal reply with no error. Only when that step gives nothing does the
    // caller see an error, and it is the service's code 100, not the handler's 9.
    const Case cases[] = {
        {"no request", false, true, false, true, {"request"}},
        {"no command", true, false, false, true, {"request", "response"}},
        {"no command after a handler error", true, false, true, true, {"request", "response error 9"}},
        {"handler error made a command", true, true, true, false, {"request", "response error 9"}},
    };
    for (const auto& c : cases) {
        // The transformer, handler and service are shared by all the rows, so the calls of the
        // previous row must be cleared and every switch set again.
        transformer->calls.clear();
        transformer->giveRequest = c.giveRequest;
        transformer->giveCommand = c.giveCommand;
        handler->error = c.handlerFails ? std::optional<Error>(Error("com.example.alarms", 9)) : std::nullopt;
        (void)eventTypes();
        auto a = run(generic(VCOAlarmGroupIdentifier, VCOAlarmCreateClassIdentifier));
        ASSERT_TRUE(a->called) << c.name;
        EXPECT_EQ(transformer->calls, c.calls) << c.name;
        if (c.expect100) {
            EXPECT_FALSE(a->reply) << c.name;
            ASSERT_TRUE(a->error) << c.name;
            EXPECT_TRUE(a->error->is("com.quillon.velora.TaskServiceErrorDomain", 100)) << c.name;
        } else {
            EXPECT_TRUE(a->reply) << c.name;
            EXPECT_FALSE(a->error) << c.name;
        }
        // A command the transformer cannot read ends before any reply event.
        EXPECT_EQ(eventTypes(), (c.giveRequest ? std::vector<int64_t>{36, 37} : std::vector<int64_t>{36})) << c.name;
    }
    EXPECT_TRUE(logs().contains("No transformed requests returned from request transformer"));
}

TEST_F(TaskServiceTest, TheDomainSignalIsNoPunchOutAndEveryOtherClientBoundCommandIs) {
    EXPECT_FALSE(vld_commandCausesPunchout(*VCOAceDomainSignal::create()));
    EXPECT_TRUE(vld_commandCausesPunchout(*VCOAlarmCreate::create()));
    EXPECT_TRUE(vld_commandCausesPunchout(*generic(VCOAlarmGroupIdentifier, "Anything")));
    EXPECT_FALSE(vld_commandCausesPunchout(*VCOStartRequest::create())) << "server-bound";

    // Sent straight to the alarm service, which does not check the class again and still answers.
    // Since the signal is no punch-out, nothing is registered for it, whereas the alarm command in
    // the earlier test left "A1" behind.
    auto signal = VCOAceDomainSignal::create();
    signal->setAceId("S1");
    auto a = run(signal);
    ASSERT_TRUE(a->called);
    EXPECT_TRUE(af::AFVeloraTaskMetricsManager::sharedManager().registeredIdentifiers().empty());
}

TEST_F(BuiltInServicesTest, TheGenericIntentServiceServesTheSupportedIntentCommand) {
    auto intents = VLDGenericIntentService::create();
    EXPECT_EQ(intents->identifier(),
              std::string("VeloraTaskService-") + VCOIntentGroupGroupIdentifier + "#" + VCOIntentGroupSupportedIntentResponseClassIdentifier);
    EXPECT_EQ(intents->commandsForDomain(VCOIntentGroupGroupIdentifier),
              std::vector<std::string>{VCOIntentGroupSupportedIntentResponseClassIdentifier});
    EXPECT_TRUE(std::dynamic_pointer_cast<VLDGenericIntentRequestHandler>(intents->requestHandler()));
    auto command = VCOIntentGroupSupportedIntentResponse::create();
    command->setAceId("I1");
    auto a = std::make_shared<Answer>();
    intents->handleCommand(command, VCOIntentGroupGroupIdentifier, recordInto(a));
    drain();
    ASSERT_TRUE(a->called);
    auto failed = VCOCast<VCOCommandFailed>(a->reply);
    ASSERT_TRUE(failed) << "no app carries intents out here";
    EXPECT_EQ(failed->refId(), "I1");
}

// ---- domain signal ---------------------------------------------------------------------------------------

struct SignalRun {
    std::vector<std::string> preheated;
    std::vector<std::pair<std::string, Value>> launches;
};

std::shared_ptr<VCOAceDomainSignal> signalFor(const std::string& domain, std::vector<std::string> hints = {}) {
    auto signal = VCOAceDomainSignal::create();
    signal->setAceId("SIG-1");
    signal->setDomain(domain);
    // Without hints the property is left unset, so the handler sees a signal that has none and not
    // one with an empty list.
    if (!hints.empty()) signal->setAppIdHints(hints);
    return signal;
}

TEST_F(BuiltInServicesTest, ADomainSignalPreheatsItsGroupAndStartsItsAppsInTheBackground) {
    struct Case {
        const char* name;
        bool wrist;
        std::string domain;
        std::vector<std::string> hints;
        std::vector<std::string> preheated;
        std::vector<std::string> launched;
    };
    // Messages and media player preheat a group and start nothing. The next six domains start one
    // fixed application, tried here on the wrist; the alarm domain elsewhere starts nothing, even
    // when a hint is given. For the sync domain it is the other way round: its hints are started
    // in order off the wrist and ignored on it.
    const Case cases[] = {
        {"messages", true, VCOAceDomainSignalDomainMESSAGESValue, {}, {VCOSmsGroupIdentifier}, {}},
        {"media player", false, VCOAceDomainSignalDomainMEDIA_PLAYERValue, {}, {VCOMediaGroupIdentifier}, {}},
        {"alarm on the wrist", true, VCOAceDomainSignalDomainALARMValue, {}, {}, {"com.quillon.PeltoAlarm"}},
        {"timer on the wrist", true, VCOAceDomainSignalDomainTIMERValue, {}, {}, {"com.quillon.private.PeltoTimer"}},
        {"calendar on the wrist", true, VCOAceDomainSignalDomainCALENDARValue, {}, {}, {"com.quillon.PeltoCalendar"}},
        {"health on the wrist", true, VCOAceDomainSignalDomainHEALTHValue, {}, {}, {"com.quillon.Stridelo"}},
        {"maps on the wrist", true, VCOAceDomainSignalDomainMAPSValue, {}, {}, {"com.quillon.PeltoMaps"}},
        {"settings on the wrist", true, VCOAceDomainSignalDomainSETTINGSValue, {}, {}, {"com.quillon.PeltoSettings"}},
        {"alarm elsewhere", false, VCOAceDomainSignalDomainALARMValue, {"com.example.Hint"}, {}, {}},
        {"sync domain elsewhere: the hints, in order", false, VCOAceDomainSignalDomainNEURELValue,
         {"com.example.One", "com.example.Two"}, {}, {"com.example.One", "com.example.Two"}},
        {"sync domain on the wrist", true, VCOAceDomainSignalDomainNEURELValue, {"com.example.One"}, {}, {}},
    };
    for (const auto& c : cases) {
        SignalRun seen;
        auto handler = std::make_shared<VLDAceDomainSignalRequestHandler>([&](const std::string& d) { seen.preheated.push_back(d); });
        handler->setWristDevice(c.wrist);
        handler->setLauncher([&](const std::string& bundle, const Value& options, std::function<void(std::optional<Error>)> done) {
            seen.launches.emplace_back(bundle, options);
            done(std::nullopt);
        });
        // Both transformers only pass things through, so the replies checked here come from the
        // handler's own result.
        auto service = VLDVeloraTaskService::initWithCommandType(
            VLDServiceCommandType(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
            std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(), handler);
        auto a = std::make_shared<Answer>();
        service->handleCommand(signalFor(c.domain, c.hints), VCOSystemGroupIdentifier, recordInto(a));
        drain();
        ASSERT_TRUE(a->called) << c.name;
        EXPECT_FALSE(a->error) << c.name;
        auto succeeded = VCOCast<VCOCommandSucceeded>(a->reply);
        // Success is reported even when there was nothing to preheat or start, as in the rows for
        // the alarm elsewhere and the sync domain on the wrist.
        ASSERT_TRUE(succeeded) << c.name;
        EXPECT_EQ(succeeded->refId(), "SIG-1") << c.name;
        EXPECT_EQ(seen.preheated, c.preheated) << c.name;
        std::vector<std::string> launched;
        for (const auto& [bundle, options] : seen.launches) {
            launched.push_back(bundle);
            // Every launch must ask for the application to be activated suspended, so the signal
            // gets it ready without bringing it to the front.
            EXPECT_EQ(options.getBool(kestros::scene::kOpenApplicationOptionActivateSuspended), std::optional<bool>(true)) << c.name;
        }
        EXPECT_EQ(launched, c.launched) << c.name;
    }
}

TEST_F(BuiltInServicesTest, ADomainSignalWhoseAppCannotStartFailsAndOtherCommandsAreNotHandled) {
    auto handler = std::make_shared<VLDAceDomainSignalRequestHandler>();
    // The hints are used only off the wrist. With a wrist device nothing would be launched and
    // there would be no pending answers to play with.
    handler->setWristDevice(false);
    // The second application fails while the first is still starting: one answer, after both.
    std::vector<std::function<void(std::optional<Error>)>> pending;
    handler->setLauncher([&](const std::string&, const Value&, std::function<void(std::optional<Error>)> done) {
        pending.push_back(std::move(done));
    });
    auto service = VLDVeloraTaskService::initWithCommandType(
        VLDServiceCommandType(VCOSystemGroupIdentifier, VCOAceDomainSignalClassIdentifier),
        std::make_shared<VLDAcePassthroughRequestTransformer>(), std::make_shared<VLDAcePassthroughResponseTransformer>(), handler);
    auto a = std::make_shared<Answer>();
    service->handleCommand(signalFor(VCOAceDomainSignalDomainNEURELValue, {"com.example.One", "com.example.Two"}),
                           VCOSystemGroupIdentifier, recordInto(a));
    drain();
    // Both launches are requested before either has answered, so they run side by side. The size
    // must hold before the elements are used by index below.
    ASSERT_EQ(pending.size(), 2u);
    pending[1](Error("com.example.launch", 4));
    drain();
    EXPECT_FALSE(a->called) << "not before every application answered";
    // The last answer is a success, yet the whole signal still fails: the handler has to remember
    // the earlier error until every launch has reported.
    pending[0](std::nullopt);
    drain();
    ASSERT_TRUE(a->called);
    auto failed = VCOCast<VCOCommandFailed>(a->reply);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->refId(), "SIG-1");

    // Any other command: the assistant's not-handled error.
    std::optional<Error> error;
    // Calls the handler directly, because the service would only wrap the outcome. The error is
    // there as soon as the call returns, so no draining is needed.
    handler->handleVeloraRequest(*vld_passthroughRequestWithClientBoundCommand(VCOAlarmCreate::create()), {},
                                 [&](std::optional<Value>, std::optional<Error> e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(af::kAFAssistantErrorDomain, 700));
    EXPECT_TRUE(logs().contains("ACE domain signal request handler asked to handle request"));
}

}  // namespace
