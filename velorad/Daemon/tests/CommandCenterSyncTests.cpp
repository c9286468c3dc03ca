// Anchor sync and sync verification of the command centre, against scripted domain services and
// a session that never connects: what would go to the server stays in the session's pending list,
// and the server's answers are dispatched as the session would hand them over.
#include <gtest/gtest.h>

#include <zlib.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDNeurelService.h"
#include "velorad/Domains/VLDSyncManager.h"
#include "velorad/Session/VLDSession.h"
#include "../../Session/tests/SessionTestServer.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using plist::Value;

// Syncs its keys (and vocabulary slots) by sending `chunksPerAnchor` chunks, one per continue.
class ChunkService : public VLDService {
public:
    // `keys` are the anchor keys this service syncs. `vocab` maps an application's bundle
    // identifier to the intent slots it syncs for that application, such as "com.example.notes" to
    // {"title"}. Empty keys turn the service into the vocabulary source, because the identifier
    // below depends on them; otherwise the first key names the service, so two services need
    // different first keys to be told apart.
    ChunkService(std::vector<std::string> keys, std::map<std::string, std::vector<std::string>> vocab = {})
        : keys_(std::move(keys)), vocab_(std::move(vocab)) {}
    // The vocabulary sources come only from the sync plug-in's service.
    std::string identifier() const override { return keys_.empty() ? kVLDNeurelSyncPluginIdentifier : "com.example.sync." + keys_[0]; }
    std::vector<std::string> syncAnchorKeys() const override { return keys_; }
    std::map<std::string, std::vector<std::string>> customVocabSyncInfo() const override { return vocab_; }
    // Both parts have to match: a known bundle identifier with a slot that is not in its list is
    // refused, just as an unknown bundle identifier is.
    bool syncsAppBundleId(const std::string& b, const std::string& s) const override {
        auto it = vocab_.find(b);
        return it != vocab_.end() && std::find(it->second.begin(), it->second.end(), s) != it->second.end();
    }
    // Records the request before anything is sent, so a test finds it in `requests` even when
    // `chunksPerAnchor` is 0 and no chunk follows. Chunk 0 goes to the handler within this call;
    // later chunks wait for the continuation.
    void beginSyncForInfo(const af::AFSyncInfo& info, SyncChunkHandler handler) override {
        requests.push_back(info);
        send(info, std::move(handler), 0);
    }
    // Hands over one chunk and leaves the next to the continuation, so whoever holds the
    // continuation sets the pace. With `chunksPerAnchor` at 1, index 0 yields a chunk from
    // generation "0" to "1"; continuing calls this with index 1, which is past the end and reports
    // completion with a null chunk. With 0 the completion comes at once.
    void send(const af::AFSyncInfo& info, SyncChunkHandler handler, int index) {
        if (index >= chunksPerAnchor) {
            handler(nullptr, nullptr, std::nullopt);
            return;
        }
        auto chunk = std::make_shared<VLDSyncChunkInfo>();
        // Generations are the chunk's index and its successor, so each chunk starts where the one
        // before it ended: "0" to "1", then "1" to "2". They do not take up the generation of the
        // anchor in `info`.
        chunk->pre = std::to_string(index);
        chunk->post = std::to_string(index + 1);
        chunk->validity = "v1";
        auto object = VCODomainObject::create();
        // Identifiers are predictable: the normalized key, a slash and the index, as in
        // "com.example.people/0", or "com.example.notes#title/0" for a vocabulary slot. The
        // checksum test rebuilds the same string to compute the expected CRC, so changing this
        // format breaks it.
        object->setIdentifier(VLDNormalizedKeyForSyncInfo(info) + "/" + std::to_string(index));
        chunk->toAdd = objects ? *objects : std::vector<Value>{object->dictionary()};
        // Left unset, `removed` stays absent in the chunk, which is not the same as an empty list:
        // the command sent to the server then has no "toRemove" property at all.
        chunk->toRemove = removed;
        // The continuation captures a bare `this`, and the sync may hold it for long when its
        // window is full or a client is active, so the service has to outlive it. Being told to
        // stop still ends in the null chunk, so the handler hears of an end in either case.
        handler(chunk,
                [this, info, handler, index](bool keepGoing) {
                    if (keepGoing) send(info, handler, index + 1);
                    else handler(nullptr, nullptr, std::nullopt);
                },
                std::nullopt);
    }
    // Counts the calls, so a test can tell whether a reset of a running sync reached the services.
    void resetExternalResources() override { ++resets; }
    int resets = 0;
    // Tests change this to steer a run: 0 finishes without a chunk, and 6 or 7 exceed the five
    // chunks that may be outstanding, so the run stays in progress until the server answers.
    int chunksPerAnchor = 1;
    // What the chunks add and remove in place of one domain object each.
    std::optional<std::vector<Value>> objects, removed;
    // One entry per anchor asked for, not per chunk: the later chunks of an anchor come from
    // `send`, which does not add to it. A second entry therefore means the service was asked to
    // start over.
    std::vector<af::AFSyncInfo> requests;

private:
    std::vector<std::string> keys_;
    std::map<std::string, std::vector<std::string>> vocab_;
};

// Keeps what the command centre reports during a verification pass: a partial result for each
// checksummed group, and the server's own report when one is passed on.
class SyncDelegate : public VLDCommandCenterSyncDelegate {
public:
    void vldSyncVerificationPartialResult(const Value& v) override { partials.push_back(v); }
    void vldSyncVerificationServerReport(const Value& v) override { reports.push_back(v); }
    std::vector<Value> partials, reports;
};

// Sets up three services on the shared command centre and plays the server by hand. A test usually
// calls `startSync`, which sends a get-anchors request, then `answerAnchors`, which starts the
// run, then `acceptChunk` or `acceptAll`, which let the remaining chunks out and the run end.
class CommandCenterSyncTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A phone with a supported language is the state in which syncing is allowed. The watch
        // device class and an unknown language each suppress the request, so both are set before
        // the services are added and any test begins.
        device::setAnswerForTests("DeviceClass", Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
        contacts = std::make_shared<ChunkService>(std::vector<std::string>{"com.example.people"});
        places = std::make_shared<ChunkService>(std::vector<std::string>{"com.example.places"});
        // No keys, only a vocabulary slot: this service takes the plug-in's identifier and adds
        // nothing to the `sources` of a get-anchors request, only to its vocabulary sources.
        vocab = std::make_shared<ChunkService>(std::vector<std::string>{},
                                               std::map<std::string, std::vector<std::string>>{{"com.example.notes", {"title"}}});
        onQueue([&](VLDCommandCenter& c) {
            for (const auto& s : {contacts, places, vocab}) c._serviceManager()->addService(s);
        });
    }
    VLDCommandCenter& cc() { return VLDCommandCenter::sharedCommandCenter(); }
    // Runs the block on the command centre's queue and returns when it is done, so blocks may
    // capture the caller's locals by reference and fill them in. Work the block leaves on the
    // queue for later is not covered; that is what `drain` is for.
    void onQueue(const std::function<void(VLDCommandCenter&)>& block) {
        auto& center = cc();
        center.queue()->sync([&] { block(center); });
    }
    // Commands of one class in the order they were queued. Nothing takes them off the list as the
    // run proceeds, so the counts add up over a whole test: a second sync makes it two get-anchors
    // requests, not one. Without a session the result is empty.
    std::vector<AceObjectPtr> sent(const std::string& className) {
        std::vector<AceObjectPtr> out;
        onQueue([&](VLDCommandCenter& c) {
            if (!c._hasSession()) return;
            for (const auto& command : c._session()->pendingCommands())
                if (command->encodedClassName() == className) out.push_back(command);
        });
        return out;
    }
    // Delivers a command as the session's callback would, then drains, so what the command sets
    // off, such as further chunks, has happened before the test looks. It dereferences the
    // session, so one must exist.
    void fromServer(const AceObjectPtr& command) {
        onQueue([&](VLDCommandCenter& c) { c.assistantSessionReceivedCommand(*c._session(), command); });
        drain();
    }
    // An empty key list stands for everything: all known keys and vocabulary sources. The fixed
    // reason "test" is what the log check for the start of a sync looks for.
    void startSync(std::vector<std::string> keys = {}, bool forceReset = false) {
        onQueue([&](VLDCommandCenter& c) { c._sync_syncAnchorKeysForceResetReason(keys, forceReset, std::string("test")); });
        drain();
    }
    // Null when no request has gone out, which is how the tests check that one was suppressed.
    std::shared_ptr<VCOSyncGetAnchors> lastGetAnchors() {
        auto all = sent(VCOSyncGetAnchorsClassIdentifier);
        return all.empty() ? nullptr : VCOCast<VCOSyncGetAnchors>(all.back());
    }
    static std::shared_ptr<VCOSyncAnchor> anchor(const std::string& key, const char* generation = "5") {
        auto a = VCOSyncAnchor::create();
        a->setKey(key);
        a->setGeneration(std::string(generation));
        return a;
    }
    // The server's answer to the last get-anchors request.
    void answerAnchors(std::vector<AceObjectPtr> anchors, std::optional<std::string> refId = std::nullopt) {
        auto response = VCOSyncGetAnchorsResponse::create();
        // Responses are numbered from 1 within a test, so the first is "resp-1" and the second
        // "resp-2". The log checks quote these identifiers, so an extra answer placed earlier in a
        // test shifts them.
        response->setAceId(std::string("resp-") + std::to_string(++responses));
        // The reference ties the response to its request. Without an explicit one the latest
        // request is used and must exist, since it is dereferenced; passing an older request's
        // identifier produces a response that is no longer expected.
        response->setRefId(refId ? refId : lastGetAnchors()->aceId());
        response->setAnchors(std::move(anchors));
        fromServer(response);
    }
    // The reference to the chunk's identifier is what takes it off the outstanding list and frees
    // its place in the window.
    void acceptChunk(const AceObjectPtr& chunk) {
        auto accepted = VCOSyncChunkAccepted::create();
        accepted->setRefId(chunk->aceId());
        fromServer(accepted);
    }
    // Accepts every chunk, including those the accepts let out, until the run ends.
    void acceptAll() {
        // Accepting a chunk may let another out, so the list is read again until a reading brings
        // nothing new. With seven chunks and a window of five, the first reading has five and
        // later ones pick up the other two. Each call starts again at the first chunk, so chunks
        // answered earlier are accepted a second time; the tests rely on such a repeat changing
        // nothing.
        for (size_t done = 0;;) {
            auto chunks = sent(VCOSyncChunkClassIdentifier);
            if (done == chunks.size()) return;
            for (; done < chunks.size(); ++done) acceptChunk(chunks[done]);
        }
    }
    bool syncing() {
        bool s = false;
        onQueue([&](VLDCommandCenter& c) { s = c._sync_isSyncing(); });
        return s;
    }
    std::shared_ptr<ChunkService> contacts, places, vocab;
    vld_test::ScriptedAssistantServer quietServer{false};
    // Source of the "resp-N" identifiers handed out by `answerAnchors`.
    int responses = 0;
};

// ---- requesting anchors -------------------------------------------------------------------------

TEST_F(CommandCenterSyncTest, AKeyListAsksForThoseKeysAndAnEmptyOneForEveryKeyAndVocabularySource) {
    startSync({"com.example.people"});
    auto some = lastGetAnchors();
    ASSERT_TRUE(some);
    EXPECT_EQ(some->sources(), std::vector<std::string>{"com.example.people"});
    EXPECT_FALSE(some->includeAllKnownAnchors());
    // A request for named keys leaves the vocabulary out, even though a vocabulary service is
    // registered.
    EXPECT_EQ(some->customVocabSources()->size(), 0u);
    EXPECT_TRUE(logs().contains("Starting a sync for reason: test"));
    // The request is tracked in two places: the command centre's list of outstanding identifiers,
    // by which a reply is recognised, and the sync manager's current request, against which a
    // response is compared.
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._hasOutstandingAnchorsRequestId(some->aceId()));
        EXPECT_TRUE(c._sync_hasCommandForRefId(some->aceId()));
        EXPECT_EQ(c._syncManager()->getAnchorsRequest(), some);
    });

    // The first request is still unanswered here. That does not hold back a second one, which
    // simply becomes the latest.
    startSync();
    auto all = lastGetAnchors();
    EXPECT_EQ(all->sources(), (std::vector<std::string>{"com.example.people", "com.example.places"}));
    EXPECT_TRUE(all->includeAllKnownAnchors());
    EXPECT_EQ(*all->customVocabSources(), Value::dictionary({{"com.example.notes", Value::array({Value("title")})}}));
}

TEST_F(CommandCenterSyncTest, NoRequestLeavesTheWristDeviceAnUnsupportedLanguageOrAMisuse) {
    struct Case {
        const char* name;
        std::function<void(CommandCenterSyncTest&)> arrange;
        // Null where no particular message is expected, as for the wrist device.
        const char* log;
    };
    const Case cases[] = {
        {"wrist device", [](CommandCenterSyncTest&) { device::setAnswerForTests("DeviceClass", Value("Watch")); }, nullptr},
        {"unsupported language", [](CommandCenterSyncTest&) { VLDPreferences::sharedPreferences().setLanguageCode("xx-XX"); },
         "Ignoring request to sync using unsupported language xx-XX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        startSync({"com.example.people"});
        EXPECT_FALSE(lastGetAnchors());
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log));
        }
        // Each case starts from the permitted state again; otherwise the watch setting would also
        // suppress the request in the language case and hide what that case is about.
        device::setAnswerForTests("DeviceClass", Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
    }
    // No keys, no vocabulary sources and no wish for all known anchors: nothing is left to ask
    // for. An empty list alone is no misuse, since `startSync` with no keys leads to a request
    // that includes all known anchors.
    onQueue([](VLDCommandCenter& c) {
        c._requestAnchorsForKeysVocabSourcesForceResetIncludeAllKnownAnchorsReason({}, {}, false, false, std::nullopt);
    });
    EXPECT_FALSE(lastGetAnchors());
    EXPECT_TRUE(logs().contains("!!!Misuse of this method: need to have at least some sources to sync!!!"));
}

TEST_F(CommandCenterSyncTest, BeforeTheAssistantLoadsTheAggressiveKeysAreLeftToTheLoad) {
    // An active account that already has an assistant identifier, while no assistant has been
    // loaded in the session: the state in which the aggressive keys are held back for the load.
    auto account = VLDAccount::accountForIdentifier("acct");
    account->setAssistantIdentifier(std::string("A-1"));
    account->save();
    VLDPreferences::sharedPreferences().setActiveAccountIdentifier("acct");
    // Both keys are aggressive ones, so removing them empties the list. The request is then
    // dropped; it must not fall through as an empty list, which would mean every key.
    startSync({kVLDSyncKeyApplications, kVLDSyncKeyHomeNames});
    EXPECT_FALSE(lastGetAnchors());
    EXPECT_TRUE(logs().contains("Removing aggressive keys. These will be synced aggressively on session load"));
    EXPECT_TRUE(logs().contains("No other sources than aggressive keys needs a sync"));

    // With an ordinary key beside it, only the aggressive key is taken out and the request goes
    // ahead for the other.
    startSync({kVLDSyncKeyApplications, "com.example.people"});
    ASSERT_TRUE(lastGetAnchors());
    EXPECT_EQ(lastGetAnchors()->sources(), std::vector<std::string>{"com.example.people"});
}

TEST_F(CommandCenterSyncTest, AForcedResetDuringASyncIsRefusedButTheRequestStillGoesOut) {
    // No run is in progress yet, so the reset is accepted and remembered in the sync manager for
    // the next sync.
    startSync({}, true);
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._syncManager()->forceResetOnNextSync()); });
    EXPECT_TRUE(logs().contains("Forcing a reset sync"));
    // Six chunks fill the window: the run waits for the server.
    contacts->chunksPerAnchor = 6;
    // An answer without anchors makes every requested source count as absent, so all of them are
    // synced in full and the six chunks of `contacts` come into play.
    answerAnchors({});
    ASSERT_TRUE(syncing());
    startSync({}, true);
    EXPECT_TRUE(logs().contains("Not forcing a reset since we're alreay in the middle of a sync. Wait and try again"));
    // One request from each `startSync`: the refusal concerns only the reset, not the request that
    // asked for it.
    EXPECT_EQ(sent(VCOSyncGetAnchorsClassIdentifier).size(), 2u);
}

// ---- the run ----------------------------------------------------------------------------------------

TEST_F(CommandCenterSyncTest, MissingSourcesAreSyncedInFullAndChunksCarryTheServicesChanges) {
    startSync();
    auto request = lastGetAnchors();
    // Only one of the three sources is answered. The other key and the vocabulary slot get anchors
    // made up on this side, which is why the services below see two kinds of request.
    answerAnchors({anchor("com.example.people", "9")});
    EXPECT_TRUE(logs().contains("Missing source com.example.places in reponse resp-1"));
    EXPECT_TRUE(logs().contains("Missing info about intent-slot title for com.example.notes in reponse resp-1"));
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._hasOutstandingAnchorsRequestId(request->aceId()));
        // With its last identifier gone the list itself is unset, not merely empty. The list of
        // outstanding chunks behaves differently on a reset, where it stays present but holds
        // nothing.
        EXPECT_FALSE(c._outstandingAnchorsRequests().has_value());
        EXPECT_FALSE(c._syncManager()->getAnchorsRequest());
    });
    ASSERT_EQ(places->requests.size(), 1u);
    // A count of -1 together with no anchor is the form of a full sync. The answered key below
    // carries the server's generation "9" instead, so its service can send changes from there.
    EXPECT_EQ(places->requests[0].count, -1);
    EXPECT_FALSE(places->requests[0].anchor);
    ASSERT_EQ(contacts->requests.size(), 1u);
    EXPECT_EQ(contacts->requests[0].anchor, "9");
    ASSERT_EQ(vocab->requests.size(), 1u);
    EXPECT_EQ(vocab->requests[0].key, "com.quillon.velora.vocabularyupdates");
    EXPECT_EQ(vocab->requests[0].applicationBundleIdentifier, "com.example.notes");
    EXPECT_EQ(vocab->requests[0].intentSlotName, "title");

    auto chunks = sent(VCOSyncChunkClassIdentifier);
    // One chunk from each service. Three fit in the window of five, so they are all out before the
    // server has accepted any.
    ASSERT_EQ(chunks.size(), 3u);
    std::shared_ptr<VCOSyncChunk> vocabChunk;
    // The vocabulary chunk is found by its bundle identifier, which the others lack, so the test
    // does not depend on the order in which the anchors are synced.
    for (const auto& c : chunks)
        if (auto typed = VCOCast<VCOSyncChunk>(c); typed->appBundleId()) vocabChunk = typed;
    ASSERT_TRUE(vocabChunk);
    EXPECT_EQ(vocabChunk->key(), "com.quillon.velora.vocabularyupdates");
    EXPECT_EQ(vocabChunk->appBundleId(), "com.example.notes");
    EXPECT_EQ(vocabChunk->intentSlotName(), "title");
    EXPECT_EQ(vocabChunk->preGen(), "0");
    EXPECT_EQ(vocabChunk->postGen(), "1");
    EXPECT_EQ(vocabChunk->validity(), "v1");
    ASSERT_EQ(vocabChunk->toAdd().size(), 1u);
    EXPECT_EQ(vocabChunk->toAdd()[0]->identifier(), "com.example.notes#title/0");
    EXPECT_TRUE(vocabChunk->toRemove().empty());
    // The service gave no list of removals, so the property is left out. The next test has the
    // opposite case: a list whose objects were all dropped still leaves an empty property.
    EXPECT_FALSE(vocabChunk->hasProperty("toRemove"));
}

TEST_F(CommandCenterSyncTest, AChunkCarriesOnlyDomainObjects) {
    auto person = VCOPerson::create();
    person->setFullName(std::string("Ada Example"));
    // A class the table does not hold comes from a newer service: it is a domain object of its own name.
    const Value newer = Value::dictionary({{"class", Value("Gadget")}, {"group", Value("com.example.ace.gadgets")},
                                           {"properties", Value::dictionary({{"identifier", Value("x-gadget://1")}})}});
    auto request = VCOStartRequest::create();
    request->setUtterance(std::string("not an object of the user's data"));
    // Two of the four may pass: a known domain object and one of an unknown class. The request is
    // a known class but no domain object, and the string is no object at all.
    contacts->objects = std::vector<Value>{person->dictionary(), newer, request->dictionary(), Value("not an object")};
    contacts->removed = std::vector<Value>{VCOAssistantCreated::create()->dictionary()};
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    auto chunks = sent(VCOSyncChunkClassIdentifier);
    // Dropping objects does not cost the chunk itself, which still goes out with those that
    // remain.
    ASSERT_EQ(chunks.size(), 1u);
    auto chunk = VCOCast<VCOSyncChunk>(chunks[0]);
    auto added = chunk->toAdd();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_TRUE(VCOCast<VCOPerson>(added[0]));
    EXPECT_EQ(added[1]->encodedClassName(), "Gadget");
    EXPECT_EQ(added[1]->identifier(), "x-gadget://1");
    EXPECT_TRUE(chunk->hasProperty("toRemove")) << "the chunk had objects to remove, none of them a domain object";
    EXPECT_TRUE(chunk->toRemove().empty());
    // Counted, not just looked for, because each dropped object has its own message: the request
    // and the string from the additions and the one removal make three.
    size_t dropped = 0;
    for (const auto& m : logs().messages()) dropped += m.find("Dropping a sync object that is no domain object for com.example.people") != std::string::npos;
    EXPECT_EQ(dropped, 3u);
}

// Needs no fixture, as the function under test is static and works on the two messages alone. The
// empty response leaves both sources unanswered, yet only the ordinary key gets a full-sync
// anchor. Absent vocabulary is handled for each application and slot, so an anchor with the bare
// vocabulary key would name neither.
TEST(CommandCenterSyncAnchors, TheVocabularyKeyNeverGetsAnEmptyAnchorForAMissingSource) {
    auto request = VCOSyncGetAnchors::create();
    request->setSources({"com.quillon.velora.vocabularyupdates", "com.example.people"});
    auto response = VCOSyncGetAnchorsResponse::create();
    auto anchors = VLDCommandCenter::_allAnchorsFromRequestAndResponse(request, response);
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0]->key(), "com.example.people");
    EXPECT_EQ(anchors[0]->count(), -1);
}

TEST_F(CommandCenterSyncTest, FiveOutstandingChunksHoldTheSyncUntilOneIsAnswered) {
    // Seven chunks against a window of five: two are held back, one for each of the two replies
    // tried below.
    contacts->chunksPerAnchor = 7;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    auto chunks = sent(VCOSyncChunkClassIdentifier);
    ASSERT_EQ(chunks.size(), 5u);
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._syncChunkWindowFull()); });
    // One answer frees one place, so exactly one further chunk goes out: six in all, with five
    // outstanding again.
    acceptChunk(chunks[0]);
    EXPECT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 6u);
    // A failure reply frees a place just as well, and leaves the identifier unknown.
    auto failed = VCOCommandFailed::create();
    failed->setRefId(chunks[1]->aceId());
    fromServer(failed);
    EXPECT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 7u);
    // The failure has to release the identifier as well as the place, so that a later reply to the
    // same chunk is no longer taken for one of the sync's own.
    onQueue([&](VLDCommandCenter& c) { EXPECT_FALSE(c._sync_hasCommandForRefId(chunks[1]->aceId())); });
    acceptAll();
    EXPECT_FALSE(syncing());
}

TEST_F(CommandCenterSyncTest, AFinishedRunSendsSyncFinishedOnceAndPostsItsKeys) {
    std::vector<Value> posted;
    // The observer writes to a local by reference, so it has to be removed before the test ends; a
    // later notification would otherwise reach a variable that is gone.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDSyncFinishedNotification, nullptr, [&](const notify::Notification& n) { posted.push_back(*n.userInfo.get(VLDSyncNotificationObjectKey)); });
    startSync({"com.example.people", "com.example.places"});
    answerAnchors({anchor("com.example.people"), anchor("com.example.places")});
    acceptAll();
    // One message for the run as a whole, though two keys were synced. The notification likewise
    // comes once and carries both keys.
    EXPECT_EQ(sent(VCOSyncFinishedClassIdentifier).size(), 1u);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].size(), 2u);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._needsToSendSyncFinished()); });

    // Nothing sent in a run: no sync-finished.
    contacts->chunksPerAnchor = 0;
    places->chunksPerAnchor = 0;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    EXPECT_EQ(sent(VCOSyncFinishedClassIdentifier).size(), 1u);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CommandCenterSyncTest, AnUnexpectedResponseIsDroppedButItsIdentifierReleased) {
    // Two requests are left open, and only the later one is the sync manager's current request.
    // The answer is then addressed to the earlier one.
    startSync({"com.example.people"});
    auto first = lastGetAnchors();
    startSync({"com.example.places"});
    auto second = lastGetAnchors();
    answerAnchors({}, first->aceId());
    EXPECT_TRUE(logs().contains(*first->aceId() + " isn't the get anchors response we were expecting " + *second->aceId()));
    EXPECT_TRUE(contacts->requests.empty());
    onQueue([&](VLDCommandCenter& c) {
        // The late answer is still an answer to its request, so the identifier is released. Were
        // it kept, the safety-net sync would go on finding a request outstanding and hold back.
        EXPECT_FALSE(c._hasOutstandingAnchorsRequestId(first->aceId()));
        EXPECT_TRUE(c._hasOutstandingAnchorsRequestId(second->aceId()));
    });
}

TEST_F(CommandCenterSyncTest, AResponseDuringARunIsQueuedAndALaterOneReplacesIt) {
    // One chunk more than the window holds, so the run cannot end before the server answers and
    // the next two responses arrive in the middle of it.
    contacts->chunksPerAnchor = 6;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    ASSERT_TRUE(syncing());
    startSync({"com.example.places"});
    answerAnchors({anchor("com.example.places", "1")});
    EXPECT_TRUE(logs().contains("Queuing anchors from resp-2 because we are already syncing"));
    startSync({"com.example.places"});
    answerAnchors({anchor("com.example.places", "2")});
    // Neither response has reached the service yet: one waits and the other was replaced. When the
    // run ends the service is asked once, with generation "2"; a request with "1" would mean the
    // older response had been kept.
    EXPECT_TRUE(places->requests.empty());
    acceptAll();
    ASSERT_EQ(places->requests.size(), 1u);
    EXPECT_EQ(places->requests[0].anchor, "2");
}

TEST_F(CommandCenterSyncTest, ADeniedChunkCancelsOnlyItsAnchor) {
    // Three chunks and one make four, which fit in the window, so both anchors have their chunks
    // out before the denial arrives.
    contacts->chunksPerAnchor = 3;
    startSync({"com.example.people", "com.example.places"});
    answerAnchors({anchor("com.example.people"), anchor("com.example.places")});
    auto first = sent(VCOSyncChunkClassIdentifier);
    ASSERT_FALSE(first.empty());
    auto firstChunk = VCOCast<VCOSyncChunk>(first[0]);
    auto denied = VCOSyncChunkDenied::create();
    denied->setRefId(firstChunk->aceId());
    // The denial carries the anchor the server holds for the key. The key is taken from the chunk
    // itself, because the test does not assume which of the two anchors was synced first.
    denied->setCurrent(anchor(*firstChunk->key()));
    fromServer(denied);
    EXPECT_TRUE(logs().contains("Canceling sync"));
    acceptAll();
    EXPECT_FALSE(syncing());
    // One request each: the anchor that was not denied is still synced, and the denied one is not
    // started again within the run.
    EXPECT_EQ(places->requests.size(), 1u);
    EXPECT_EQ(contacts->requests.size(), 1u);
}

TEST_F(CommandCenterSyncTest, ADeniedChunkAbandonsTheRestOfItsAnchor) {
    // Unlike the test before, the denied anchor still has two chunks to come, so there is
    // something left to abandon.
    contacts->chunksPerAnchor = 7;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    auto chunks = sent(VCOSyncChunkClassIdentifier);
    ASSERT_EQ(chunks.size(), 5u) << "the window is full";
    auto denied = VCOSyncChunkDenied::create();
    denied->setRefId(chunks[0]->aceId());
    denied->setCurrent(anchor("com.example.people"));
    fromServer(denied);
    // These replies free every place in the window. Had the anchor gone on, chunks six and seven
    // would appear now.
    acceptAll();
    EXPECT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 5u) << "nothing more of the denied anchor";
    EXPECT_FALSE(syncing());
}

TEST_F(CommandCenterSyncTest, AClientOrACallHoldTheSyncBack) {
    contacts->chunksPerAnchor = 3;
    startSync({"com.example.people"});
    auto client = std::make_shared<VLDCommandCenterClient>();
    // Set before the anchors arrive, so the run begins but stops before its first chunk. It counts
    // as syncing all the same.
    onQueue([&](VLDCommandCenter& c) { c._setCurrentClient(client); });
    answerAnchors({anchor("com.example.people")});
    EXPECT_TRUE(syncing());
    EXPECT_TRUE(sent(VCOSyncChunkClassIdentifier).empty());
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_TRUE(c._sync_isRequestBlockingSync());
        // The client is taken away so that the call alone is left to hold the sync in the next
        // part.
        c._setCurrentClient(nullptr);
    });
    cc().vldCallStateChangedCallInProcess(true);
    drain();
    onQueue([](VLDCommandCenter& c) {
        EXPECT_TRUE(c._isInCall());
        // Asks the sync outright to go on. That no chunk follows shows the call to be one of the
        // conditions, and not merely that nobody had asked.
        c._sync_continueIfConditionsMet();
    });
    drain();
    EXPECT_TRUE(sent(VCOSyncChunkClassIdentifier).empty());
    // The end of the call lets the sync go on.
    cc().vldCallStateChangedCallInProcess(false);
    drain();
    // All three chunks, which fit in the window: nothing was lost while the run was held.
    EXPECT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 3u);
}

TEST_F(CommandCenterSyncTest, ResetDropsTheRunAndItsChunksButKeepsTheAnchorsRequests) {
    contacts->chunksPerAnchor = 3;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    // A request made while the run is under way, so that at the reset there is both an outstanding
    // chunk and an outstanding anchors request.
    startSync({"com.example.places"});
    auto pending = lastGetAnchors();
    auto chunk = sent(VCOSyncChunkClassIdentifier).at(0);
    onQueue([&](VLDCommandCenter& c) {
        c._sync_reset();
        EXPECT_FALSE(c._sync_isSyncing());
        EXPECT_FALSE(c._hasOutstandingSyncChunkId(chunk->aceId()));
        // The list is emptied but stays present; only its identifiers are gone. The anchors
        // request is kept because its answer is still to come and can start a new run after the
        // reset.
        EXPECT_TRUE(c._outstandingSyncChunks().has_value());
        EXPECT_TRUE(c._hasOutstandingAnchorsRequestId(pending->aceId()));
    });
}

TEST_F(CommandCenterSyncTest, TheSafetyNetAsksForEverythingOnlyWhenNothingIsPending) {
    onQueue([](VLDCommandCenter& c) { c._sync_syncIfNeeded(); });
    ASSERT_TRUE(lastGetAnchors());
    EXPECT_TRUE(lastGetAnchors()->includeAllKnownAnchors());
    EXPECT_TRUE(logs().contains("Starting a sync for reason: Safety-net end-of-session sync"));
    // The request from the first call is unanswered and counts as pending, so a second call adds
    // none. This keeps repeated session ends from piling up full syncs.
    onQueue([](VLDCommandCenter& c) { c._sync_syncIfNeeded(); });
    EXPECT_EQ(sent(VCOSyncGetAnchorsClassIdentifier).size(), 1u);
}

TEST_F(CommandCenterSyncTest, TheAssistantLoadMarksASyncNeededOnlyForMissingKeysAndStartsAnAggressiveRun) {
    struct Case {
        const char* name;
        bool requested;
        // The keys for which the server reports an anchor on load. A registered key that is not
        // among them marks a sync as needed, and so does the server's own request, even when all
        // keys are known.
        std::vector<std::string> keys;
        bool needed;
    };
    // An aggressive run needs a service for one of its keys to stay in progress.
    auto apps = std::make_shared<ChunkService>(std::vector<std::string>{kVLDSyncKeyApplications});
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(apps); });
    const Case cases[] = {
        {"all keys known", false, {"com.example.people", "com.example.places", kVLDSyncKeyApplications}, false},
        {"one key unknown", false, {"com.example.people", kVLDSyncKeyApplications}, true},
        {"server asks", true, {"com.example.people", "com.example.places", kVLDSyncKeyApplications}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AceObjectPtr> anchors;
        for (const auto& k : c.keys) anchors.push_back(anchor(k));
        onQueue([&](VLDCommandCenter& cc) {
            // The previous case may have left a run behind, and a load during a run only marks a
            // sync as needed without starting the aggressive one.
            cc._sync_reset();
            cc._sync_assistantLoadedSyncRequestAnchors(c.requested, anchors);
            EXPECT_TRUE(cc._syncManager()->isAggressivelySyncing());
            // Ends the aggressive run before the mark is read. The expectation below holds only if
            // the reset leaves that mark alone.
            cc._sync_reset();
            // One-shot: answers what the load set, then the platform's own answer (none here).
            EXPECT_EQ(cc._syncManager()->_needsSync(), c.needed);
        });
        EXPECT_TRUE(logs().contains("check anchors: "));
    }
}

TEST_F(CommandCenterSyncTest, TheSyncKeepsTheDaemonAliveAndTellsTheSessionWhenItStartsAndEnds) {
    startSync({"com.example.people"});
    onQueue([](VLDCommandCenter& c) {
        EXPECT_TRUE(c._session()->shouldSendDezuzuzuzAata()) << "the session is told to update the assistant data";
        // Set by hand so that its clearing at the end of the run can be seen.
        c._session()->setHasActiveRequest(true);
    });
    // Taken after the get-anchors request, so that only what the chunk opens is counted.
    const size_t transactions = launch::transactionCount();
    size_t shutdowns = 0;
    onQueue([&](VLDCommandCenter& c) { shutdowns = c._pendingShutdownStepCount(); });
    answerAnchors({anchor("com.example.people")});
    ASSERT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 1u);
    // The daemon is not launched here, so its keep-alive stays open: only its opening is seen.
    EXPECT_EQ(launch::transactionCount(), transactions + 1) << "a chunk keeps the daemon alive";
    acceptAll();
    ASSERT_EQ(sent(VCOSyncFinishedClassIdentifier).size(), 1u);
    onQueue([&](VLDCommandCenter& c) {
        EXPECT_FALSE(c._session()->hasActiveRequest()) << "no request is current";
        // Compared with the count from before the run, since other steps may already be pending.
        // Exactly one step is added over the whole run.
        EXPECT_EQ(c._pendingShutdownStepCount(), shutdowns + 1);
    });
}

TEST_F(CommandCenterSyncTest, AClientOrASpeechDelegateBlocksTheSyncUnlessItRunsAggressively) {
    auto apps = std::make_shared<ChunkService>(std::vector<std::string>{kVLDSyncKeyApplications});
    // Six chunks keep the aggressive run from finishing at once, so it is still in progress when
    // the question is put.
    apps->chunksPerAnchor = 6;
    onQueue([&](VLDCommandCenter& c) { c._serviceManager()->addService(apps); });
    struct Case {
        const char* name;
        bool client, speech, aggressive;
        bool blocks;
    };
    const Case cases[] = {
        {"nobody", false, false, false, false},
        {"a client", true, false, false, true},
        {"a speech delegate", false, true, false, true},
        {"a client during an aggressive run", true, false, true, false},
        {"a speech delegate during an aggressive run", false, true, true, false},
    };
    // One object plays both parts, the current client and the speech delegate; the cases differ
    // only in where it is set.
    auto delegate = std::make_shared<VLDCommandCenterClient>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onQueue([&](VLDCommandCenter& cc) {
            cc._sync_reset();
            cc._setCurrentClient(c.client ? delegate : nullptr);
            if (c.speech) cc._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(delegate, false, nullptr);
            if (c.aggressive) {
                // The server's request with no anchors is enough to start the aggressive run. It
                // comes after the client or delegate is set, so the test also covers a load that
                // happens while one is there.
                cc._sync_assistantLoadedSyncRequestAnchors(true, {});
                ASSERT_TRUE(cc._syncManager()->isAggressivelySyncing());
            }
            EXPECT_EQ(cc._sync_isRequestBlockingSync(), c.blocks);
            // Both are cleared after each case; a client left over would block the sync in the
            // cases that have none.
            cc._setCurrentClient(nullptr);
            cc._replaceSpeechDelegateWhenReadySuppressAlertWithCompletion(nullptr, false, nullptr);
        });
        drain();
    }
}

TEST_F(CommandCenterSyncTest, AFailedOrIgnoredGetAnchorsRequestIsReleasedAndTheSafetyNetAsksAgain) {
    // Both replies mean that no anchors will come. They go through the same steps, each round with
    // a new request.
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored" : "failed");
        startSync();
        auto request = lastGetAnchors();
        const size_t requests = sent(VCOSyncGetAnchorsClassIdentifier).size();
        AceObjectPtr reply;
        if (ignored) reply = VCOCommandIgnored::commandIgnored();
        else reply = VCOCommandFailed::create();
        reply->setRefId(request->aceId());
        fromServer(reply);
        onQueue([&](VLDCommandCenter& c) {
            EXPECT_FALSE(c._hasOutstandingAnchorsRequestId(request->aceId()));
            // The safety net asks only when nothing is pending, so the additional request counted
            // below proves the release from the outside as well.
            c._sync_syncIfNeeded();
        });
        EXPECT_EQ(sent(VCOSyncGetAnchorsClassIdentifier).size(), requests + 1);
        // The answer to the new request is the one expected; release it for the next round.
        answerAnchors({});
        acceptAll();
    }
}

TEST_F(CommandCenterSyncTest, AResetOfARunningSyncResetsTheServicesOnlyWithoutAClient) {
    for (const bool client : {true, false}) {
        SCOPED_TRACE(client ? "a client" : "no client");
        // The count runs on over both rounds, so each is compared with its own start.
        const int before = contacts->resets;
        onQueue([&](VLDCommandCenter& c) {
            c._setCurrentClient(client ? std::make_shared<VLDCommandCenterClient>() : nullptr);
            // Called directly, as the sync manager would call its delegate, so no run has to be
            // set up. With a client present the services keep their resources.
            c.syncManagerDidResetInProgressSync(*c._syncManager());
            c._setCurrentClient(nullptr);
        });
        EXPECT_EQ(contacts->resets, before + (client ? 0 : 1));
    }
}

TEST_F(CommandCenterSyncTest, TheSessionsLoadedSyncRequestReachesTheSyncSide) {
    auto apps = std::make_shared<ChunkService>(std::vector<std::string>{kVLDSyncKeyApplications});
    onQueue([&](VLDCommandCenter& c) {
        c._serviceManager()->addService(apps);
        c._sync_reset();
        // As the session reports an assistant loaded with the server asking for a sync.
        c.assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(*c._session(), true, {anchor(kVLDSyncKeyApplications)});
        EXPECT_TRUE(c._syncManager()->isAggressivelySyncing());
    });
    EXPECT_TRUE(logs().contains("check anchors: "));
}

TEST_F(CommandCenterSyncTest, TheAssistantLoadDuringARunOnlyMarksASyncNeededAndOnTheWristDoesNothing) {
    contacts->chunksPerAnchor = 6;
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    ASSERT_TRUE(syncing());
    onQueue([](VLDCommandCenter& c) {
        c._sync_assistantLoadedSyncRequestAnchors(true, {});
        EXPECT_FALSE(c._syncManager()->isAggressivelySyncing()) << "the running sync goes on";
        // Reading the mark also clears it. The wrist-device part below depends on that: it expects
        // no mark, and one left over from here would look like one set there.
        EXPECT_TRUE(c._syncManager()->_needsSync());
    });
    EXPECT_FALSE(logs().contains("check anchors: "));

    onQueue([](VLDCommandCenter& c) { c._sync_reset(); });
    // The log checks below look for the absence of a message, so what the first part logged has to
    // go first.
    logs().clear();
    device::setAnswerForTests("DeviceClass", Value("Watch"));
    onQueue([](VLDCommandCenter& c) {
        c._sync_assistantLoadedSyncRequestAnchors(true, {});
        EXPECT_FALSE(c._sync_isSyncing());
        EXPECT_FALSE(c._syncManager()->_needsSync());
    });
    EXPECT_FALSE(logs().contains("_sync_assistantLoadedSyncRequestAnchors"));
}

TEST_F(CommandCenterSyncTest, ASyncFinishedDuringARequestLeavesTheSessionActiveAndPostsOnlyWhenAsked) {
    int posts = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(VLDSyncFinishedNotification, nullptr,
                                                                         [&](const notify::Notification&) { ++posts; });
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    ASSERT_EQ(sent(VCOSyncChunkClassIdentifier).size(), 1u);
    const int before = posts;
    auto request = VCOStartRequest::create();
    request->setAceId(std::string("REQ"));
    onQueue([&](VLDCommandCenter& c) {
        // A chunk went out since the last sync-finished, and a request runs.
        c._syncManager()->reset();
        // Sends an empty chunk through the delegate call, without a run. It serves to note that
        // something went out, since a finish with nothing sent produces no sync-finished.
        c.syncManagerChunkForSyncInfo(*c._syncManager(), af::AFSyncInfo{}, std::make_shared<VLDSyncChunkInfo>());
        c._setCurrentRequest(request);
        c._session()->setHasActiveRequest(true);
        // The last argument decides about the notification: with false the message still goes to
        // the server, but observers hear nothing.
        c.syncManagerFinishedSyncForKeys(*c._syncManager(), {"com.example.people"}, false);
        // The current request owns the session's active state, so the end of a sync must not clear
        // it. Without a current request the same step does clear it, as the keep-alive test shows.
        EXPECT_TRUE(c._session()->hasActiveRequest());
        c._setCurrentRequest(nullptr);
    });
    EXPECT_EQ(posts, before);
    EXPECT_EQ(sent(VCOSyncFinishedClassIdentifier).size(), 2u);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- verification -----------------------------------------------------------------------------------

TEST_F(CommandCenterSyncTest, VerificationRequestsAreServedOnceAndNotTwiceInADayExceptFromAClient) {
    // Plays a verification request from the server and returns the reply. Null means the request
    // was taken on and will be answered by its pass; a command-ignored object means it was turned
    // down. The handler is expected to run before the call returns, because its captures are
    // locals.
    auto verify = [&](const char* aceId) {
        auto v = VCOSyncClientVerify::clientVerify();
        v->setAceId(std::string(aceId));
        AceObjectPtr reply;
        bool called = false;
        onQueue([&](VLDCommandCenter& c) {
            c._vcoSyncClientVerify(v, [&](AceObjectPtr r, std::optional<Error>) {
                called = true;
                reply = r;
            });
        });
        EXPECT_TRUE(called);
        return reply;
    };
    EXPECT_FALSE(verify("V-1"));
    onQueue([](VLDCommandCenter& c) { EXPECT_EQ(c._outstandingSyncVerificationRequestID(), "V-1"); });
    auto second = VCOCast<VCOCommandIgnored>(verify("V-2"));
    ASSERT_TRUE(second);
    // The refusal refers to the request that was turned down, not to the one already waiting, so
    // the server can match it.
    EXPECT_EQ(second->refId(), "V-2");
    EXPECT_TRUE(logs().contains("Sync Verification request V-1 is enqueued; ignoring"));

    const double now = time::absoluteTime();
    struct Case {
        const char* name;
        double age;
        const char* aceId;
        bool served;
    };
    // A day is 86400 seconds: 3600 falls within it and is refused, while 86401 is just past it and
    // served. The third case has the same age as the first and differs only in the client-side
    // identifier, which is exempt from the limit.
    const Case cases[] = {
        {"an hour after a pass", 3600, "V-3", false},
        {"a day and a bit after", 86401, "V-4", true},
        {"a client's within the day", 3600, "ClientSideInitiatedSyncVerification", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        onQueue([&](VLDCommandCenter& cc) { cc._resetSyncVerification(); });
        // Forget the outstanding one as a finished pass would.
        onQueue([&](VLDCommandCenter& cc) { cc._finishVerificationWithKeys({}); });
        // Written after the pass is finished, so that the age of this case is what the next
        // request is measured against, whatever the finish itself may store.
        VLDPreferences::sharedPreferences().setLastSyncVerificationDate(now - c.age);
        auto reply = verify(c.aceId);
        EXPECT_EQ(!reply, c.served);
        if (!c.served) {
            EXPECT_TRUE(logs().contains("Already verified sync data over the last 24 hours, ignoring"));
        }
    }
}

TEST_F(CommandCenterSyncTest, APassAfterTheNextSyncSumsEverythingAndSendsOnlyTheChecksums) {
    auto delegate = std::make_shared<SyncDelegate>();
    cc().setSyncDelegate(delegate);
    std::vector<Value> posted;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDSyncVerificationFinishedNotification, nullptr,
        [&](const notify::Notification& n) { posted.push_back(*n.userInfo.get(VLDSyncNotificationObjectKey)); });
    // Only notes that a verification is wanted; the pass itself waits for the end of the next
    // sync. Both a full report and a notification are asked for, and the checks below cover each.
    cc().setSyncVerificationNeededAndFullReportNeededShouldPostNotification(true, true);
    drain();
    onQueue([](VLDCommandCenter& c) {
        EXPECT_EQ(c._outstandingSyncVerificationRequestID(), "ClientSideInitiatedSyncVerification");
        EXPECT_TRUE(c._needVerificationFullReport());
    });
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    // The sync's own chunk is already out at this point. Accepting it ends the run and lets the
    // pass begin, so any chunk sent by the pass would show as a difference between the two counts.
    const size_t chunksBefore = sent(VCOSyncChunkClassIdentifier).size();
    acceptAll();
    const size_t chunksSent = sent(VCOSyncChunkClassIdentifier).size();

    // The pass ran over every key and slot without a chunk to the server.
    EXPECT_EQ(chunksBefore, chunksSent);
    ASSERT_EQ(sent(VCOSyncServerVerifyClassIdentifier).size(), 1u);
    auto serverVerify = VCOCast<VCOSyncServerVerify>(sent(VCOSyncServerVerifyClassIdentifier)[0]);
    EXPECT_TRUE(serverVerify->performInternalVerification());
    EXPECT_TRUE(serverVerify->fetchSyncDebugInfo());
    // The sync was for "com.example.people" alone, so the single request each of these services
    // received comes from the pass.
    EXPECT_EQ(places->requests.size(), 1u);
    EXPECT_EQ(vocab->requests.size(), 1u);
    auto results = sent(VCOSyncClientVerifyResultClassIdentifier);
    ASSERT_EQ(results.size(), 1u);
    auto checksums = VCOCast<VCOSyncClientVerifyResult>(results[0])->checksums();
    // Three groups: the two keys and the one vocabulary slot.
    ASSERT_EQ(checksums.size(), 3u);
    for (const auto& sum : checksums) {
        EXPECT_EQ(sum->count(), 1);
        // One object per group: its identifier's CRC-32.
        const std::string group = VLDNormalizedKeyForAnchor(*sum->syncAnchor());
        // The services send one object each, numbered 0, so the expected identifier can be built
        // from the group: "com.example.places" gives "com.example.places/0". The checksum travels
        // as a decimal string.
        const std::string id = group + "/0";
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(id.data()), static_cast<uInt>(id.size()));
        EXPECT_EQ(sum->identifierChecksum(), std::to_string(crc)) << group;
    }
    EXPECT_EQ(delegate->partials.size(), 3u);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].size(), 3u);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._isVerifying());
        EXPECT_FALSE(c._outstandingSyncVerificationRequestID());
        EXPECT_FALSE(c._shouldPostSyncVerifyFinishedNotification());
    });
    EXPECT_TRUE(VLDPreferences::sharedPreferences().lastSyncVerificationDate().has_value());
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CommandCenterSyncTest, TheServersReportReachesTheDelegateOnlyDuringAFullReportPass) {
    auto delegate = std::make_shared<SyncDelegate>();
    cc().setSyncDelegate(delegate);
    auto report = VCOSyncServerVerifyResponse::create();
    report->setReport(Value::dictionary({{"mismatches", Value::integer(int64_t{0})}}));
    // No pass is running and the report refers to no request, so the delegate must not see it.
    fromServer(report);
    EXPECT_TRUE(delegate->reports.empty());
    contacts->chunksPerAnchor = 2;
    onQueue([](VLDCommandCenter& c) {
        // The first flag asks for the full report, without which the server's answer would not be
        // passed on; the second leaves the notification off.
        c._sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(true, false);
        c._prepareAndStartSyncVerification();
        EXPECT_TRUE(c._isVerifying());
    });
    // The report answers the server-verify request the pass sent.
    auto serverVerify = sent(VCOSyncServerVerifyClassIdentifier);
    ASSERT_EQ(serverVerify.size(), 1u);
    ASSERT_TRUE(serverVerify[0]->aceId());
    // The same report as before, now with a reference. What differs from the first attempt is the
    // running pass and the request it answers.
    report->setRefId(serverVerify[0]->aceId());
    fromServer(report);
    ASSERT_EQ(delegate->reports.size(), 1u);
    EXPECT_EQ(delegate->reports[0].getString("class"), VCOSyncServerVerifyResponseClassIdentifier);
    // The identifier of the server-verify request has to be among those the sync recognises;
    // otherwise its answer would be logged as unknown.
    EXPECT_FALSE(logs().contains("Ignoring command with unknown refId " + *serverVerify[0]->aceId()));
}

// Three ways for the request to end without a report. After each, its identifier must no longer be
// recognised, or a late reply would still be taken for one of the sync's own.
TEST_F(CommandCenterSyncTest, AServerVerifyRequestFailedIgnoredOrResetIsNoLongerOurs) {
    enum class End { failed, ignored, reset };
    const std::pair<const char*, End> cases[] = {{"failed", End::failed}, {"ignored", End::ignored}, {"sync reset", End::reset}};
    contacts->chunksPerAnchor = 2;
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        onQueue([](VLDCommandCenter& cc) {
            // Clears what the previous round left of its pass, so that a new one can start and
            // send a request of its own.
            cc._resetSyncVerification();
            cc._sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(true, false);
            cc._prepareAndStartSyncVerification();
        });
        auto serverVerify = sent(VCOSyncServerVerifyClassIdentifier);
        ASSERT_FALSE(serverVerify.empty());
        // The last in the list, because requests from earlier rounds are still there.
        const std::string id = *serverVerify.back()->aceId();
        onQueue([&](VLDCommandCenter& cc) { EXPECT_TRUE(cc._sync_hasCommandForRefId(id)); });
        if (end == End::failed) {
            auto failed = VCOCommandFailed::create();
            failed->setRefId(id);
            fromServer(failed);
        } else if (end == End::ignored) {
            auto ignored = VCOCommandIgnored::commandIgnored();
            ignored->setRefId(id);
            fromServer(ignored);
        } else {
            onQueue([](VLDCommandCenter& cc) { cc._sync_reset(); });
        }
        onQueue([&](VLDCommandCenter& cc) { EXPECT_FALSE(cc._sync_hasCommandForRefId(id)); });
    }
}

TEST_F(CommandCenterSyncTest, AnEmptyPassClearsTheVerificationAndAnswersTheServer) {
    // All three services have nothing to send, so the pass has no object to sum.
    contacts->chunksPerAnchor = 0;
    places->chunksPerAnchor = 0;
    vocab->chunksPerAnchor = 0;
    std::vector<Value> posted;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        VLDSyncVerificationFinishedNotification, nullptr,
        [&](const notify::Notification& n) { posted.push_back(*n.userInfo.get(VLDSyncNotificationObjectKey)); });
    onQueue([](VLDCommandCenter& c) {
        c._sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(false, true);
        c._prepareAndStartSyncVerification();
    });
    drain();
    auto results = sent(VCOSyncClientVerifyResultClassIdentifier);
    // The result goes out even without a checksum, so the verification is not left open on the
    // server's side, and the notification is posted as for any other finished pass.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(VCOCast<VCOSyncClientVerifyResult>(results[0])->checksums().empty());
    ASSERT_EQ(posted.size(), 1u);
    onQueue([](VLDCommandCenter& c) {
        EXPECT_FALSE(c._isVerifying());
        EXPECT_FALSE(c._outstandingSyncVerificationRequestID());
    });
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CommandCenterSyncTest, ARealResponseEndsARunningPassWhichRunsAgainAfterTheSync) {
    // A client holds both the pass and the sync where they stand.
    auto client = std::make_shared<VLDCommandCenterClient>();
    // With the client set first, the pass starts but does not run to its end, so it is still there
    // after the drain when the real response arrives.
    onQueue([&](VLDCommandCenter& c) {
        c._setCurrentClient(client);
        c._sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(false, false);
        c._prepareAndStartSyncVerification();
    });
    drain();
    onQueue([](VLDCommandCenter& c) { EXPECT_TRUE(c._isVerifying()); });
    startSync({"com.example.people"});
    answerAnchors({anchor("com.example.people")});
    onQueue([](VLDCommandCenter& c) {
        // The sync takes precedence over the pass, but the identifier of the request is kept. That
        // is what makes the pass run again once the sync is done.
        EXPECT_FALSE(c._isVerifying());
        EXPECT_TRUE(c._sync_isSyncing());
        EXPECT_EQ(c._outstandingSyncVerificationRequestID(), "ClientSideInitiatedSyncVerification");
        c._setCurrentClient(nullptr);
        // The sync is told to go on after the client is cleared, as nothing else in this test
        // would prompt it.
        c._sync_continueIfConditionsMet();
    });
    drain();
    acceptAll();
    // One result only: the pass that was cut short sent none, and the one after the sync sent the
    // full answer and released the identifier.
    EXPECT_EQ(sent(VCOSyncClientVerifyResultClassIdentifier).size(), 1u);
    onQueue([](VLDCommandCenter& c) { EXPECT_FALSE(c._outstandingSyncVerificationRequestID()); });
}

}  // namespace
