/*
 * Drives domain-object commands (create, retrieve, update, delete, commit, cancel, punch-out)
 * through the shared command center and checks whether a service or the in-memory object cache,
 * called the store here, answers them. Most tests put entries in the store or register a scripted
 * NotesService, send a command through dispatch(), then compare the reply, the commands the
 * service recorded, the store's contents and the log. The command center is a shared object whose
 * state is touched on its own queue, so the fixture helpers enter that queue and drain it before
 * results are read. Plain tests of the cache, the identifiers and the command helpers come first
 * and need no fixture.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VCODExtras.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDomainObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;

// The same string is the group of each note and the one domain NotesService offers. Routing a
// note's command to the service depends on the two being equal.
constexpr const char* kNotes = "com.example.ace.notes";
constexpr const char* kNotesService = "com.example.notes.service";

// A note of the invented notes domain (a class outside the table keeps its class and group).
AceObjectPtr note(std::optional<std::string> identifier, std::vector<plist::Entry> properties = {}) {
    // Without an identifier the property is left out altogether, not stored as an empty string.
    // That is how a create hands over an object that has no name yet.
    if (identifier) properties.push_back({"identifier", plist::Value(*identifier)});
    auto made = VCODomainObject::initWithDictionary(plist::Value::dictionary({
        {"class", plist::Value("Note")},
        {"group", plist::Value(kNotes)},
        {"properties", plist::Value::dictionary(std::move(properties))},
    }));
    EXPECT_TRUE(made);
    return *made;
}

// A service of the notes domain whose behaviour each test sets; it records each command as it
// arrived (a copy, since the store goes on changing the command afterwards).
class NotesService : public VLDService {
public:
    std::string identifier() const override { return kNotesService; }
    std::vector<std::string> domains() const override { return {kNotes}; }
    std::vector<std::string> commandsForDomain(const std::string& d) const override { return {d}; }
    // Tells routing whether the service wants to intercept a command. The domain is ignored, and
    // an empty implemented matches no named command, so a service that is left alone intercepts
    // nothing.
    bool implementsCommand(const std::string& command, const std::string&) const override {
        return implemented == command;
    }
    bool isSystemService() const override { return system; }
    // Records the command before anything else, so received counts it even when no reply is wanted
    // or the answer is null. On both paths the reply has been called by the time this returns,
    // because the extra thread is joined.
    void handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) override {
        received.push_back(command->copy());
        auto answer = this->answer ? this->answer(*command) : nullptr;
        if (!reply) return;
        // The thread gets copies of the reply, answer and error. The join keeps the tests
        // deterministic while the reply still arrives from a thread other than the one that called
        // handleCommand.
        if (onOtherThread)
            std::thread([reply, answer, error = error] { reply(answer, error); }).join();
        else
            reply(answer, error);
    }
    // Left unset, it makes the service reply with a null object, which stands for a service that
    // answers nothing.
    std::function<AceObjectPtr(const AceObject&)> answer;
    std::optional<Error> error;
    std::string implemented;
    bool system = false;
    bool onOtherThread = false;
    std::vector<AceObjectPtr> received;
};

// Gives each test access to the command center's queue, store, services and session. Helpers that
// read or write center state go through onQueue, so a test never touches the store directly from
// its own thread.
class DomainObjectsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block on the center's queue and waits for it, so a block may capture the caller's
    // locals by reference. Work that the block itself posts for later is not waited for; that
    // takes a drain().
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Matches part of a message among all those captured so far. A line logged by an earlier step
    // of the same test also counts, so a loop over cases that share a text has to clear the log
    // first.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // With managedStorage the service declares that objects of the notes domain are kept in the
    // store; without it the service counts as keeping its own. The domains are set before the
    // service is added, so the manager never sees it half configured.
    std::shared_ptr<NotesService> addService(bool managedStorage) {
        auto service = std::make_shared<NotesService>();
        if (managedStorage) service->setManagedStorageDomains({kNotes});
        onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(service); });
        return service;
    }
    // A domain-object command from the server, through the dispatch (the system service's
    // handler table) as the session hands it over; the reply it gets.
    AceObjectPtr dispatch(const AceObjectPtr& command) {
        // These locals are captured by reference in the reply block, which may run after onQueue
        // has returned when a service or the store answers later. They stay valid because drain()
        // runs before the function returns.
        AceObjectPtr reply;
        std::optional<Error> error;
        bool answered = false;
        onQueue([&](VLDCommandCenter& c) {
            c._handleServiceCommand(command, [&](AceObjectPtr r, std::optional<Error> e) {
                reply = std::move(r);
                error = std::move(e);
                answered = true;
            });
        });
        drain();
        // A null reply and no reply at all look the same in the returned pointer, so the flag
        // tells them apart.
        EXPECT_TRUE(answered);
        EXPECT_FALSE(error) << (error ? error->description() : "");
        return reply;
    }
    std::optional<plist::Value> stored(const std::string& key) {
        std::optional<plist::Value> out;
        onQueue([&](VLDCommandCenter& c) { out = c._domainObjectCache()->domainObjectForKey(key); });
        return out;
    }
    // The old identifier is the name the service knows an object by, kept beside the entry. It is
    // empty when there is no entry or when the entry has no service name.
    std::optional<std::string> storedOldId(const std::string& key) {
        std::optional<std::string> out;
        onQueue([&](VLDCommandCenter& c) { out = c._domainObjectCache()->oldIdForKey(key); });
        return out;
    }
    // Writes straight into the cache without a command. The key is not taken from the object, so
    // callers pass the same identifier in both places when the entry should look like one the
    // store made.
    void store(const AceObjectPtr& object, const std::string& key, std::optional<std::string> oldId = std::nullopt) {
        onQueue([&](VLDCommandCenter& c) { c._domainObjectCache()->setDomainObject(object->dictionary(), oldId, key); });
    }
    // A missing entry, an entry without properties and a missing property all give nullopt, so an
    // EXPECT_FALSE on the result does not tell which of them was the case.
    static std::optional<std::string> storedString(const std::optional<plist::Value>& dictionary, const std::string& name) {
        if (!dictionary) return std::nullopt;
        auto properties = dictionary->getDictionary("properties");
        return properties ? properties->getString(name) : std::nullopt;
    }
    // Commands point at an object by carrying a note that has only its identifier. Its group still
    // supplies the domain, which routing needs.
    static AceObjectPtr reference(const std::string& url) { return note(url); }
    // What the session holds for the server, by class.
    std::vector<AceObjectPtr> sent(const std::string& className) {
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            // With no session there is nothing held, and the caller gets an empty list.
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (command->encodedClassName() == className) out.push_back(command);
        });
        return out;
    }
    // The session's connections start but never open: what it sends stays held.
    vld_test::ScriptedAssistantServer quietServer{false};
    // Turns a reply into text that can be compared in one step. A reply that is not a failure
    // yields its class name in the text, so a failed comparison shows what came back; a failure
    // without a reason yields an empty string.
    static std::string reason(const AceObjectPtr& reply) {
        auto failed = VCOCast<VCOCommandFailed>(reply);
        return failed ? failed->reason().value_or("") : "not a failure: " + (reply ? reply->encodedClassName() : "(null)");
    }
};

// ---- the cache -----------------------------------------------------------------------------------------

TEST(DomainObjectCacheTest, EntriesKeepTheirOldIdentifierUntilAnotherIsGivenAndGoOnNilOrReset) {
    VLDDomainObjectCache cache;
    EXPECT_FALSE(cache.domainObjectForKey("amos://A"));
    cache.setDomainObject(plist::Value::dictionary({{"v", plist::Value(1)}}), std::string("svc-1"), "amos://A");
    // This overload gives no old identifier, and that means "leave it as it is": the value goes
    // from 1 to 2 while svc-1 stays. Updates of objects taken over from a service rely on this.
    cache.setDomainObject(plist::Value::dictionary({{"v", plist::Value(2)}}), "amos://A");
    EXPECT_EQ(cache.domainObjectForKey("amos://A")->getInt("v"), 2);
    EXPECT_EQ(cache.oldIdForKey("amos://A"), "svc-1");
    cache.setDomainObject(plist::Value::dictionary({}), std::string("svc-2"), "amos://A");
    EXPECT_EQ(cache.oldIdForKey("amos://A"), "svc-2");
    cache.setDomainObject(plist::Value::dictionary({}), "amos://B");
    EXPECT_FALSE(cache.oldIdForKey("amos://B"));
    // A nullopt value removes the entry together with its old identifier, so a later entry under
    // the same key cannot inherit a stale service name. The entry for B is untouched.
    cache.setDomainObject(std::nullopt, "amos://A");
    EXPECT_FALSE(cache.domainObjectForKey("amos://A"));
    EXPECT_FALSE(cache.oldIdForKey("amos://A"));
    EXPECT_TRUE(cache.domainObjectForKey("amos://B"));
    cache.reset();
    EXPECT_FALSE(cache.domainObjectForKey("amos://B"));
}

// Recognition decides whether a command's object is looked for in the store or with the service,
// so both a fresh identifier and its committed form have to pass.
TEST(DomainObjectIdentifierTest, StoreIdentifiersAreRecognisedAndNothingElse) {
    const std::string made = VLDCreateDomainObjectIdentifier();
    EXPECT_TRUE(isAMOSIdentifier(made));
    EXPECT_TRUE(isAMOSIdentifier(VLDCommittedDomainObjectIdentifier(made)));
    // The scheme is compared without regard to case.
    EXPECT_TRUE(isAMOSIdentifier("AMOS://X"));
    for (const char* other : {"", "amos://", "amos:", "x-quillon-sms:guid=12", "https://amos.example/a", "notes://amos://a"})
        EXPECT_FALSE(isAMOSIdentifier(other)) << other;
}

TEST(DomainObjectCommandsTest, EachCommandNamesItsDomainAndTheReplyItsServiceGives) {
    auto create = VCODomainObjectCreate::create();
    create->setObjectProperty("object", note(std::nullopt));
    auto retrieve = VCODomainObjectRetrieve::create();
    auto contact = VCOPerson::create();
    // The person comes first in the list, yet the domain expected below is the notes domain. The
    // lookup therefore has to go on past an identifier that does not give it.
    retrieve->setObjectsProperty("identifiers", {contact, note("n")});
    auto punchOut = VCODomainObjectPunchOut::create();
    punchOut->setObjectProperty("domainItem", note("n"));
    struct Case {
        AceObjectPtr command;
        const char* expected;
    } cases[] = {
        {create, VCODomainObjectCreateCompletedClassIdentifier},
        {retrieve, VCODomainObjectRetrieveCompletedClassIdentifier},
        {punchOut, VCOCommandSucceededClassIdentifier},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vcod_domainFromVCODObject(*c.command), kNotes) << c.command->className();
        EXPECT_EQ(vcod_expectedResponseClassName(*c.command), c.expected);
    }
    // These four name their object under "identifier" and take their domain from it, unlike the
    // three above, which each use a property of their own.
    std::pair<AceObjectPtr, const char*> byReference[] = {
        {VCODomainObjectUpdate::create(), VCODomainObjectUpdateCompletedClassIdentifier},
        {VCODomainObjectCancel::create(), VCODomainObjectCancelCompletedClassIdentifier},
        {VCODomainObjectDelete::create(), VCODomainObjectDeleteCompletedClassIdentifier},
        {VCODomainObjectCommit::create(), VCODomainObjectCommitCompletedClassIdentifier},
    };
    for (auto& [command, expected] : byReference) {
        // Before the reference is set there is nothing to take a domain from, and the result is an
        // empty string.
        EXPECT_EQ(vcod_domainFromVCODObject(*command), "");
        command->setObjectProperty("identifier", note("n"));
        EXPECT_EQ(vcod_domainFromVCODObject(*command), kNotes) << command->className();
        EXPECT_EQ(vcod_expectedResponseClassName(*command), expected);
    }
    // A command that is not a domain-object command has no expected reply class, so the result is
    // empty.
    EXPECT_FALSE(vcod_expectedResponseClassName(*VCOStartRequest::create()));
}

// ---- routing -------------------------------------------------------------------------------------------------

TEST_F(DomainObjectsTest, ACreateInADomainWithoutServiceIsAnsweredFromTheStore) {
    auto create = VCODomainObjectCreate::create();
    create->setObjectProperty("object", note(std::nullopt, {{"title", plist::Value("Harbour list")}}));
    auto completed = VCOCast<VCODomainObjectCreateCompleted>(dispatch(create));
    ASSERT_TRUE(completed);
    const std::string id = completed->identifier().value_or("");
    // rfind with position 0 can match only at the start, so this is a prefix test. It is an ASSERT
    // because the store lookups below use the identifier as their key.
    ASSERT_EQ(id.rfind("amos://", 0), 0u) << id;
    EXPECT_EQ(id.size(), std::string("amos://").size() + 36);
    EXPECT_EQ(storedString(stored(id), "title"), "Harbour list");
    // The created note came without an identifier. The store writes the one it made into the
    // object's properties, so key and content agree.
    EXPECT_EQ(storedString(stored(id), "identifier"), id);
    EXPECT_TRUE(logged("Service uses AMOS for command"));
    // The managed-storage service reads the same store.
    std::optional<plist::Value> fetched;
    cc().fetchManagedStoreObjectForKey(id, [&](std::optional<plist::Value> v) { fetched = std::move(v); });
    // The fetch is asked for from outside the queue, so its answer may be delivered later; fetched
    // is read only after the drain.
    drain();
    EXPECT_EQ(storedString(fetched, "title"), "Harbour list");
}

TEST_F(DomainObjectsTest, TheServerGetsTheStoresAnswerToItsCommand) {
    auto create = VCODomainObjectCreate::create();
    create->setAceId("SRV-CREATE");
    create->setObjectProperty("object", note(std::nullopt, {{"title", plist::Value("Tide table")}}));
    // Enters where the session delivers a command instead of calling the handler with a reply
    // block. The answer then has to travel back through the session, which is the part this test
    // covers.
    onQueue([&](VLDCommandCenter& c) { c.assistantSessionReceivedCommand(*c._session(), create); });
    drain();
    auto replies = sent(VCODomainObjectCreateCompletedClassIdentifier);
    // The scripted server never opens the connection, so the reply stays among the pending
    // commands and can be counted. Its refId has to equal the create's aceId, since that ties the
    // answer to the request.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->refId(), "SRV-CREATE");
    const auto id = replies[0]->stringProperty("identifier").value_or("");
    EXPECT_EQ(storedString(stored(id), "title"), "Tide table");
}

TEST_F(DomainObjectsTest, CommandsGoToTheServiceOrTheStoreByHowTheServiceKeepsItsObjects) {
    // Each row sets what the service declares and where the command should go first. The third row
    // implements retrieve and still expects the store's log line, because a retrieve is not open
    // to interception.
    struct Case {
        const char* name;
        bool managedStorage;
        const char* implemented;
        bool create;  // else a retrieve, which may not be intercepted
        bool toService;
        const char* log;
    } cases[] = {
        {"own storage", false, "", false, true, "Service does NOT use AMOS for command"},
        {"managed, intercepts create", true, VCODomainObjectCreateClassIdentifier, true, true,
         "Services uses AMOS, but wants to intercept command"},
        {"managed, implements retrieve", true, VCODomainObjectRetrieveClassIdentifier, false, false,
         "Service uses AMOS for command"},
        {"managed, does not intercept", true, "", true, false, "Service uses AMOS for command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command center outlives a single round, so entries left by the previous case have to
        // go before the next one starts.
        onQueue([](VLDCommandCenter& c) { c._domainObjectCache()->reset(); });
        // Two rows expect the same log line, and "Found service" is expected in each of them.
        // Without the clear, a message from an earlier round would satisfy a later one.
        logs().clear();
        auto service = addService(c.managedStorage);
        service->implemented = c.implemented;
        service->answer = [](const AceObject& command) -> AceObjectPtr {
            // The reply's class follows the command, and the created identifier has a scheme of
            // the service's own, so the check below can tell who made the object.
            if (command.encodedClassName() == VCODomainObjectCreateClassIdentifier) {
                auto done = VCODomainObjectCreateCompleted::create();
                done->setIdentifier("notes://service/1");
                return done;
            }
            auto done = VCODomainObjectRetrieveCompleted::create();
            done->setObjectsProperty("objects", {note("notes://service/9")});
            return done;
        };
        AceObjectPtr command;
        if (c.create) {
            auto create = VCODomainObjectCreate::create();
            create->setObjectProperty("object", note(std::nullopt));
            command = create;
        } else {
            auto retrieve = VCODomainObjectRetrieve::create();
            retrieve->setObjectsProperty("identifiers", {reference("notes://service/9")});
            command = retrieve;
        }
        auto reply = dispatch(command);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(logged(c.log));
        EXPECT_TRUE(logged("Found service"));
        if (c.toService) {
            ASSERT_EQ(service->received.size(), 1u);
            EXPECT_EQ(service->received[0]->encodedClassName(), command->encodedClassName());
        }
        if (c.create)
            EXPECT_EQ(isAMOSIdentifier(reply->stringProperty("identifier").value_or("")), !c.toService);
        else  // the store does not have it, so it asks the service in any case
            EXPECT_EQ(service->received.size(), 1u);
    }
}

TEST_F(DomainObjectsTest, AServiceThatAnswersNothingLeavesTheCommandToTheStore) {
    // The service keeps its own objects, so it is asked first, but its answer is unset and it
    // replies with null. The one recorded command shows it was asked before the store stepped in.
    auto service = addService(false);
    auto create = VCODomainObjectCreate::create();
    create->setObjectProperty("object", note(std::nullopt));
    auto completed = VCOCast<VCODomainObjectCreateCompleted>(dispatch(create));
    ASSERT_TRUE(completed);
    EXPECT_EQ(service->received.size(), 1u);
    EXPECT_TRUE(stored(completed->identifier().value_or("")));
}

TEST_F(DomainObjectsTest, ASystemServiceIsNeverHandedADomainObjectCommand) {
    auto service = addService(false);
    service->system = true;
    auto cancel = VCODomainObjectCancel::create();
    cancel->setObjectProperty("identifier", reference("notes://service/1"));
    auto reply = dispatch(cancel);
    // With no service at all a cancel succeeds from the store. Here it comes back ignored, so
    // finding a system service also stops the command from falling through to the store.
    EXPECT_TRUE(VCOCast<VCOCommandIgnored>(reply)) << (reply ? reply->className() : "(null)");
    EXPECT_TRUE(service->received.empty());
    EXPECT_TRUE(logged("Can't route to system service for command"));
    EXPECT_TRUE(logged("Couldn't send VCODOCommand"));
}

// ---- the store operations --------------------------------------------------------------------------------------

TEST_F(DomainObjectsTest, ARetrieveAsksTheServiceOnlyForWhatTheStoreLacksAndListsStoreObjectsFirst) {
    auto service = addService(true);
    service->onOtherThread = true;  // replies come back to the queue
    service->answer = [](const AceObject&) -> AceObjectPtr {
        auto done = VCODomainObjectRetrieveCompleted::create();
        done->setObjectsProperty("objects", {note("notes://service/7", {{"title", plist::Value("Ferry times")}})});
        // As a plug-in's reply arrives: a generic command of the reply's class.
        auto generic = VCOGenericCommand::initWithDictionary(done->dictionary());
        // Makes sure the reply really is a generic command. Otherwise the test would cover only a
        // typed reply and miss the case where the store has to go by the class name.
        EXPECT_TRUE(generic && (*generic)->classInfo().has(kVCOGeneric));
        return generic ? AceObjectPtr(*generic) : nullptr;
    };
    store(note("amos://A", {{"title", plist::Value("Quay")}}), "amos://A");
    store(note("amos://C", {{"title", plist::Value("Lantern")}}), "amos://C");
    auto retrieve = VCODomainObjectRetrieve::create();
    retrieve->setAceId("R-1");
    // The service's object stands between the two store objects on purpose, so that the order of
    // the results can be told from the order of the request.
    retrieve->setObjectsProperty("identifiers", {reference("amos://A"), reference("notes://service/7"), reference("amos://C")});
    auto completed = VCOCast<VCODomainObjectRetrieveCompleted>(dispatch(retrieve));
    ASSERT_TRUE(completed);
    ASSERT_EQ(service->received.size(), 1u);
    auto asked = service->received[0]->objectsProperty("identifiers");
    // A and C were found in the store and are taken out of the list before the service is asked,
    // which leaves a single identifier.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]->stringProperty("identifier"), "notes://service/7");
    std::vector<std::string> titles;
    for (const auto& o : completed->objectsProperty("objects")) titles.push_back(o->stringProperty("title").value_or("-"));
    // Requested as A, 7, C but returned as A, C, 7: store objects keep their order among
    // themselves, and what the service gave is appended.
    EXPECT_EQ(titles, (std::vector<std::string>{"Quay", "Lantern", "Ferry times"}));
    EXPECT_TRUE(logged("Retrieve going to bundle for remaining identifiers notes://service/7"));
}

TEST_F(DomainObjectsTest, ARetrieveTheServiceCannotAnswerGetsTheServicesFailureOrIgnored) {
    auto retrieve = VCODomainObjectRetrieve::create();
    retrieve->setAceId("R-2");
    retrieve->setObjectsProperty("identifiers", {reference("notes://service/7")});
    // No service at all: ignored, referring to the command.
    auto ignored = dispatch(retrieve);
    ASSERT_TRUE(VCOCast<VCOCommandIgnored>(ignored));
    EXPECT_EQ(ignored->refId(), "R-2");
    // A service that answers with something else.
    auto service = addService(true);
    // The service does answer, but with the class that belongs to a delete. A reply of the wrong
    // class becomes a failure with the store's own reason.
    service->answer = [](const AceObject&) -> AceObjectPtr { return VCODomainObjectDeleteCompleted::create(); };
    auto failed = dispatch(retrieve);
    EXPECT_EQ(reason(failed), "Unexpected response from service");
    EXPECT_EQ(failed->refId(), "R-2");
    EXPECT_TRUE(logged("Unexpected response from service. Expecting DomainObjectRetrieveCompleted"));
    // A service that fails: its own failure comes back.
    service->answer = [](const AceObject&) -> AceObjectPtr {
        auto f = VCOCommandFailed::create();
        f->setReason("notes locked");
        return f;
    };
    failed = dispatch(retrieve);
    EXPECT_EQ(reason(failed), "notes locked");
    // The service's failure carried no refId. It is filled in on the way back, so that the failure
    // can be matched to the retrieve that caused it.
    EXPECT_EQ(failed->refId(), "R-2");
}

TEST_F(DomainObjectsTest, AnUpdateOfAStoreObjectAppliesItsFieldsInPlace) {
    store(note("amos://U", {{"title", plist::Value("Dock")}, {"tags", plist::Value::array({plist::Value("a")})},
                            {"colour", plist::Value("teal")}}),
          "amos://U", std::string("notes://service/3"));
    auto update = VCODomainObjectUpdate::create();
    update->setObjectProperty("identifier", reference("amos://U"));
    // The three field sets act differently. Set replaces a value (Dock becomes Dry dock), add
    // appends to an array (a, then b, so two tags), and remove goes by property name alone: colour
    // is dropped although the value given is empty and not teal.
    update->setObjectProperty("setFields", note(std::nullopt, {{"title", plist::Value("Dry dock")}}));
    update->setObjectProperty("addFields", note(std::nullopt, {{"tags", plist::Value::array({plist::Value("b")})}}));
    update->setObjectProperty("removeFields", note(std::nullopt, {{"colour", plist::Value("")}}));
    auto completed = VCOCast<VCODomainObjectUpdateCompleted>(dispatch(update));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->identifier(), "amos://U");
    auto after = stored("amos://U");
    EXPECT_EQ(storedString(after, "title"), "Dry dock");
    EXPECT_FALSE(storedString(after, "colour"));
    EXPECT_EQ(after->getDictionary("properties")->getArray("tags")->size(), 2u);
    // The write after the update gives no new old identifier, so the service's name survives. A
    // later delete or commit needs it to reach the service's object.
    EXPECT_EQ(storedOldId("amos://U"), "notes://service/3");
}

TEST_F(DomainObjectsTest, AnUpdatedServiceObjectLivesInTheStoreAndItsDeleteReachesTheServiceUnderItsOldIdentifier) {
    auto service = addService(true);
    service->answer = [](const AceObject& command) -> AceObjectPtr {
        if (command.encodedClassName() == VCODomainObjectDeleteClassIdentifier) return VCODomainObjectDeleteCompleted::create();
        auto done = VCODomainObjectRetrieveCompleted::create();
        done->setObjectsProperty("objects", {note("notes://service/5", {{"title", plist::Value("Pier")}})});
        return done;
    };
    auto update = VCODomainObjectUpdate::create();
    update->setObjectProperty("identifier", reference("notes://service/5"));
    update->setObjectProperty("setFields", note(std::nullopt, {{"title", plist::Value("Long pier")}}));
    auto completed = VCOCast<VCODomainObjectUpdateCompleted>(dispatch(update));
    ASSERT_TRUE(completed);
    const std::string id = completed->identifier().value_or("");
    EXPECT_TRUE(isAMOSIdentifier(id)) << id;
    EXPECT_EQ(storedString(stored(id), "title"), "Long pier");
    EXPECT_EQ(storedString(stored(id), "identifier"), id);
    EXPECT_EQ(storedOldId(id), "notes://service/5");
    // The service saw only a retrieve. The update itself was applied in the store and never sent
    // on.
    ASSERT_EQ(service->received.size(), 1u);
    EXPECT_EQ(service->received[0]->encodedClassName(), VCODomainObjectRetrieveClassIdentifier);
    EXPECT_TRUE(logged("Going to bundle for object update"));

    auto remove = VCODomainObjectDelete::create();
    remove->setObjectProperty("identifier", reference(id));
    EXPECT_TRUE(VCOCast<VCODomainObjectDeleteCompleted>(dispatch(remove)));
    EXPECT_FALSE(stored(id));
    ASSERT_EQ(service->received.size(), 2u);
    // The delete named the store identifier, which the service has never heard of. It is exchanged
    // for the old identifier before the command is passed on.
    EXPECT_EQ(service->received[1]->objectProperty("identifier")->stringProperty("identifier"), "notes://service/5");
    EXPECT_TRUE(logged("Removing object with identifier " + id + " old identifier notes://service/5 from amos"));
}

TEST_F(DomainObjectsTest, AnUpdateOfAnObjectTheServiceCannotGiveFails) {
    // An update of a service object needs exactly one object back. Zero and two are refused alike,
    // while a failed retrieve has a reason of its own and a status in the log.
    struct Case {
        const char* name;
        std::function<AceObjectPtr(const AceObject&)> answer;
        const char* reason;
        const char* log;
    } cases[] = {
        {"service fails", [](const AceObject&) -> AceObjectPtr { return VCOCommandFailed::create(); },
         "Failed to retrieve object from service", "Failed to retrieve object from service. status: 1"},
        {"no object", [](const AceObject&) -> AceObjectPtr { return VCODomainObjectRetrieveCompleted::create(); },
         "Error retrieving object from service", "Unexpected count of retrieved objects"},
        {"two objects",
         [](const AceObject&) -> AceObjectPtr {
             auto done = VCODomainObjectRetrieveCompleted::create();
             done->setObjectsProperty("objects", {note("notes://1"), note("notes://2")});
             return done;
         },
         "Error retrieving object from service", "Unexpected count of retrieved objects"},
    };
    auto service = addService(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->answer = c.answer;
        auto update = VCODomainObjectUpdate::create();
        update->setObjectProperty("identifier", reference("notes://service/5"));
        EXPECT_EQ(reason(dispatch(update)), c.reason);
        EXPECT_TRUE(logged(c.log));
    }
    // None of the failed updates may leave a partial entry behind, so the whole cache is counted
    // and not just one key.
    size_t entries = 0;
    onQueue([&](VLDCommandCenter& c) { entries = c._domainObjectCache()->size(); });
    EXPECT_EQ(entries, 0u);
    // Without any service the status is 2.
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->removeService(service); });
    auto update = VCODomainObjectUpdate::create();
    update->setObjectProperty("identifier", reference("notes://service/5"));
    // The reason is the same as when the service fails, so only the status in the log separates
    // the two cases.
    EXPECT_EQ(reason(dispatch(update)), "Failed to retrieve object from service");
    EXPECT_TRUE(logged("Failed to retrieve object from service. status: 2"));
}

TEST_F(DomainObjectsTest, DeletesOfStoreAndServiceObjects) {
    auto service = addService(true);
    // A store object the store made: gone at once, no service asked.
    store(note("amos://D"), "amos://D");
    auto remove = VCODomainObjectDelete::create();
    remove->setObjectProperty("identifier", reference("amos://D"));
    EXPECT_TRUE(VCOCast<VCODomainObjectDeleteCompleted>(dispatch(remove)));
    EXPECT_FALSE(stored("amos://D"));
    // The entry had no old identifier, so no service knows the object and there is nobody to tell.
    EXPECT_TRUE(service->received.empty());
    // A service object: the service's failure is the delete's.
    service->answer = [](const AceObject&) -> AceObjectPtr { return VCOCommandFailed::create(); };
    remove = VCODomainObjectDelete::create();
    remove->setObjectProperty("identifier", reference("notes://service/8"));
    // The service's failure carried no reason; the text comes from the store's handling of the
    // delete.
    EXPECT_EQ(reason(dispatch(remove)), "Failed to receive object from service");
    ASSERT_EQ(service->received.size(), 1u);
    service->answer = [](const AceObject&) -> AceObjectPtr { return VCODomainObjectDeleteCompleted::create(); };
    // The same command is sent again after the service has changed its answer, so a failed delete
    // can simply be repeated.
    EXPECT_TRUE(VCOCast<VCODomainObjectDeleteCompleted>(dispatch(remove)));
}

TEST_F(DomainObjectsTest, ACommitKeepsACommittedCopyOnlyWhenTheServiceKeepsTheStoreIdentifier) {
    auto service = addService(true);
    // Captured by reference in the answer below, so each case changes the service's behaviour
    // without installing a new function.
    std::string answerWith;
    service->answer = [&](const AceObject& command) -> AceObjectPtr {
        auto done = VCODomainObjectCommitCompleted::create();
        // When answerWith is empty the service gives back the identifier it was handed, which is
        // how it says that it keeps that name.
        done->setIdentifier(answerWith.empty() ? command.objectProperty("identifier")->stringProperty("identifier") : answerWith);
        return done;
    };
    struct Case {
        const char* name;
        std::optional<std::string> oldId;
        std::string answer;  // empty: the identifier the service was given
        bool keepsCopy;
    } cases[] = {
        {"service identifier", std::nullopt, "notes://service/11", false},
        {"store identifier", std::nullopt, "", true},
        {"taken over from the service", std::string("notes://service/12"), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh key for each case keeps the checks for removed entries and committed copies from
        // seeing what an earlier case left.
        const std::string key = VLDCreateDomainObjectIdentifier();
        store(note(key, {{"title", plist::Value("Moorings")}}), key, c.oldId);
        answerWith = c.answer;
        auto commit = VCODomainObjectCommit::create();
        commit->setAceId("C-" + key);
        commit->setObjectProperty("identifier", reference(key));
        auto completed = VCOCast<VCODomainObjectCommitCompleted>(dispatch(commit));
        ASSERT_TRUE(completed);
        EXPECT_EQ(completed->refId(), "C-" + key);
        // The service got the whole object, under the identifier it knows.
        auto given = service->received.back()->objectProperty("identifier");
        EXPECT_EQ(given->stringProperty("title"), "Moorings");
        EXPECT_EQ(given->stringProperty("identifier"), c.oldId.value_or(key));
        // The uncommitted entry goes in all three cases, whether or not a committed copy takes its
        // place.
        EXPECT_FALSE(stored(key));
        // Spelled out instead of built with the helper, so the test also fixes the form of the
        // identifier that the server gets to see.
        const std::string committed = key + "?committed=yes";
        if (c.keepsCopy) {
            EXPECT_EQ(completed->identifier(), committed);
            EXPECT_EQ(storedString(stored(committed), "identifier"), committed);
            EXPECT_TRUE(logged("Keeping committed object around " + committed));
        } else {
            // Reading oldId is fine here: the only row with neither an answer nor an old
            // identifier is the one that keeps a copy, and it takes the other branch.
            EXPECT_EQ(completed->identifier(), c.answer.empty() ? *c.oldId : c.answer);
            EXPECT_FALSE(stored(committed));
        }
    }
}

TEST_F(DomainObjectsTest, ACommitOfWhatTheStoreLacksOrTheServiceRefusesFailsAndKeepsTheEntry) {
    auto commit = VCODomainObjectCommit::create();
    commit->setObjectProperty("identifier", reference("amos://missing"));
    // No service is registered yet. The commit already fails at the lookup in the store, with a
    // reason of its own.
    EXPECT_EQ(reason(dispatch(commit)), "Object not found in amos");
    EXPECT_TRUE(logged("Object not found in AMOS amos://missing"));

    auto service = addService(true);
    service->answer = [](const AceObject&) -> AceObjectPtr {
        auto f = VCOCommandFailed::create();
        f->setReason("quota");
        return f;
    };
    store(note("amos://K"), "amos://K");
    commit = VCODomainObjectCommit::create();
    commit->setObjectProperty("identifier", reference("amos://K"));
    EXPECT_EQ(reason(dispatch(commit)), "quota");
    // The entry is removed only after the service has accepted the commit, so a refusal loses
    // nothing and the commit can be tried again.
    EXPECT_TRUE(stored("amos://K"));
}

TEST_F(DomainObjectsTest, CancelAlwaysSucceedsAndPunchOutAlwaysFails) {
    store(note("amos://P"), "amos://P");
    // Covers an object in the store, a store identifier with no entry and a service's identifier.
    // No service is registered, so the store answers all three.
    for (const char* url : {"amos://P", "amos://absent", "notes://service/1"}) {
        auto cancel = VCODomainObjectCancel::create();
        cancel->setObjectProperty("identifier", reference(url));
        EXPECT_TRUE(VCOCast<VCODomainObjectCancelCompleted>(dispatch(cancel))) << url;
    }
    // Cancel is answered without changing the store; the object is still there afterwards.
    EXPECT_TRUE(stored("amos://P"));
    auto punchOut = VCODomainObjectPunchOut::create();
    punchOut->setObjectProperty("domainItem", reference("amos://P"));
    EXPECT_EQ(reason(dispatch(punchOut)), "No plugin for command");
    EXPECT_TRUE(logged("We don't know how to generically punch out to domain objects. A non-ui plugin needs to handle this."));
}

TEST_F(DomainObjectsTest, TheStoreRefusesOtherCommandsAndValuesThatAreNotObjects) {
    AceObjectPtr reply;
    onQueue([&](VLDCommandCenter& c) {
        // Calls the store's handler directly, since the point is what it does with a command it
        // should not get. The reply is read without a drain, so the refusal has to come before the
        // handler returns.
        c._handleCommandInAMOS(VCOStartRequest::create(), [&](AceObjectPtr r, std::optional<Error>) { reply = std::move(r); });
    });
    EXPECT_EQ(reason(reply), "Tried to handle non AMOS command as AMOS");
    EXPECT_TRUE(logged("Unsuccessfully tried to handle non AMOS command as AMOS"));
    // What the managed-storage service put under a store key is not an object: read as absent.
    cc().setManagedStoreObject(plist::Value("not an object"), "amos://V");
    // The value is put in from outside the queue; the drain makes sure it is in the store before
    // the commit looks for it.
    drain();
    auto commit = VCODomainObjectCommit::create();
    commit->setObjectProperty("identifier", reference("amos://V"));
    EXPECT_EQ(reason(dispatch(commit)), "Object not found in amos");
    // Reading the value as absent does not remove it. It still belongs to whoever stored it
    // through the managed-storage service.
    EXPECT_TRUE(stored("amos://V"));
}

TEST_F(DomainObjectsTest, ClearingTheContextEmptiesTheStore) {
    store(note("amos://Z"), "amos://Z");
    // Stored objects last only as long as the context, so clearing it has to drop entries that
    // were never committed as well.
    onQueue([](VLDCommandCenter& c) { c._clearContext(); });
    drain();
    EXPECT_FALSE(stored("amos://Z"));
}

}  // namespace
