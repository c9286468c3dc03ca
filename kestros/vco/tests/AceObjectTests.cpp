#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestros/af/AFAceSerialization.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"

namespace {

using namespace kestros;
using namespace kestros::vco;
using plist::Value;

Value dict(std::initializer_list<plist::Entry> entries) { return Value::dictionary(entries); }

Value aceDict(const char* cls, const char* group, std::initializer_list<plist::Entry> properties = {},
              std::optional<std::string> aceId = std::nullopt) {
    plist::Dictionary d;
    d.set("class", Value(cls));
    d.set("group", Value(group));
    if (aceId) d.set("aceId", Value(*aceId));
    if (properties.size()) d.set("properties", Value::dictionary(properties));
    return d;
}

TEST(AceObjectTest, AnObjectRoundTripsThroughItsAceItem) {
    auto request = VCOStartRequest::create();
    request->setAceId("5B0E7A31-0000-4000-8000-00000000A001");
    request->setRefId("5B0E7A31-0000-4000-8000-00000000A000");
    request->setUtterance("remind me to water the ferns at Brackwater");
    request->setHandsFree(true);

    // The dictionary form is the schema the server reads: short class name, group, identifiers,
    // then the properties.
    EXPECT_EQ(request->dictionary(),
              dict({{"class", Value("StartRequest")},
                    {"group", Value("com.quillon.ace.system")},
                    {"aceId", Value("5B0E7A31-0000-4000-8000-00000000A001")},
                    {"refId", Value("5B0E7A31-0000-4000-8000-00000000A000")},
                    {"properties", dict({{"utterance", Value("remind me to water the ferns at Brackwater")},
                                         {"handsFree", Value(true)}})}}));

    auto bytes = request->serializedAceData();
    ASSERT_TRUE(bytes) << bytes.error().description();
    // One object item: type 1, big-endian length, then the binary property list.
    ASSERT_GT(bytes->size(), af::kAFAceItemHeaderBytes);
    EXPECT_EQ((*bytes)[0], af::kAFAceItemObject);
    EXPECT_EQ(std::string(bytes->begin() + 5, bytes->begin() + 11), "bplist");

    auto back = AceObject::aceObjectWithSerializedAceData(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    auto typed = VCOCast<VCOStartRequest>(*back);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->utterance(), "remind me to water the ferns at Brackwater");
    EXPECT_TRUE(typed->handsFree());
    EXPECT_EQ(typed->refId(), request->refId());
    EXPECT_EQ(typed->dictionary(), request->dictionary());
}

TEST(AceObjectTest, NestedObjectsBecomeTheirTableClasses) {
    Value loaded = aceDict("AssistantLoaded", "com.quillon.ace.system",
                           {{"version", Value("7.2")},
                            {"requestSync", Value(true)},
                            {"syncAnchors", Value::array({aceDict("SyncAnchor", "com.quillon.ace.sync",
                                                                  {{"key", Value("com.quillon.contacts")},
                                                                   {"count", Value(int64_t(12))}})})}});
    auto made = AceObject::newAceObjectWithDictionary(loaded);
    ASSERT_TRUE(made) << made.error().description();
    auto typed = VCOCast<VCOAssistantLoaded>(*made);
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->requestSync());
    auto anchors = typed->syncAnchors();
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0]->key(), "com.quillon.contacts");
    EXPECT_EQ(anchors[0]->count(), 12);

    // A nested object is shared with its holder: changing it changes the holder's form.
    anchors[0]->setCount(-1);
    EXPECT_EQ(typed->dictionary()["properties"]["syncAnchors"][size_t(0)]["properties"]["count"].asInt64(), -1);

    // An unknown class among plain objects is still a command, so it can be dispatched later.
    auto results = VCOAddResultObjects::initWithDictionary(aceDict(
        "AddResultObjects", "com.quillon.ace.system",
        {{"objects", Value::array({aceDict("ShowTideTable", "com.quillon.ace.tides"), aceDict("RequestCompleted", "com.quillon.ace.system")})}}));
    ASSERT_TRUE(results);
    auto objects = (*results)->objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(VCOCast<VCOGenericCommand>(objects[0]));
    EXPECT_TRUE(objects[0]->isClientBound());
    EXPECT_TRUE(VCOCast<VCORequestCompleted>(objects[1]));

    auto header = VCOSetConnectionHeader::create();
    auto policy = VCOConnectionPolicy::create();
    auto route = VCOConnectionPolicyRoute::create();
    route->setType(VCOConnectionPolicyTypeCUSTOM_DNSValue);
    route->setResolver("10.20.30.40:5353");
    policy->setRoutes(std::vector{route});
    header->setConnectionPolicy(policy);
    auto reread = AceObject::newAceObjectWithDictionary(header->dictionary());
    ASSERT_TRUE(reread);
    auto routes = VCOCast<VCOSetConnectionHeader>(*reread)->connectionPolicy()->routes();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0]->resolver(), "10.20.30.40:5353");
}

TEST(AceObjectTest, AClassOutsideTheTablePassesThroughUnchanged) {
    // What a newer server might send: kept as a generic command, byte for byte the same form.
    Value future = dict({{"class", Value("ShowTideTable")},
                         {"group", Value("com.quillon.ace.tides")},
                         {"aceId", Value("F1")},
                         {"properties", dict({{"harbour", Value("Port Ellery")},
                                              {"nested", aceDict("TideEntry", "com.quillon.ace.tides",
                                                                 {{"height", Value(2.5)}})},
                                              {"days", Value::array({Value(int64_t(1)), Value(int64_t(2))})}})}});
    auto made = AceObject::newAceObjectWithDictionary(future);
    ASSERT_TRUE(made) << made.error().description();
    EXPECT_TRUE(VCOCast<VCOGenericCommand>(*made));
    EXPECT_EQ((*made)->encodedClassName(), "ShowTideTable");
    EXPECT_EQ((*made)->groupIdentifier(), "com.quillon.ace.tides");
    EXPECT_EQ((*made)->dictionary(), future);
}

TEST(AceObjectTest, MalformedDictionariesAreClearErrors) {
    struct Case {
        const char* name;
        Value input;
        int64_t code;
    };
    Value deep = aceDict("DomainObject", "com.quillon.ace.system");
    for (int i = 0; i < kVCOMaxObjectDepth + 2; ++i)
        deep = aceDict("AcknowledgeAlert", "com.quillon.ace.system", {{"object", deep}});
    const Case cases[] = {
        {"not a dictionary", Value::array({Value("class")}), kVCOMalformedObject},
        {"no class", dict({{"group", Value("com.quillon.ace.system")}}), kVCOMalformedObject},
        {"empty class", dict({{"class", Value("")}, {"group", Value("g")}}), kVCOMalformedObject},
        {"class not a string", dict({{"class", Value(int64_t(4))}, {"group", Value("g")}}), kVCOMalformedObject},
        {"no group", dict({{"class", Value("StartRequest")}}), kVCOMalformedObject},
        {"aceId a number", dict({{"class", Value("StartRequest")}, {"group", Value("com.quillon.ace.system")},
                                 {"aceId", Value(int64_t(9))}}),
         kVCOMalformedObject},
        {"refId a dictionary", dict({{"class", Value("StartRequest")}, {"group", Value("com.quillon.ace.system")},
                                     {"refId", dict({})}}),
         kVCOMalformedObject},
        {"properties a list", dict({{"class", Value("StartRequest")}, {"group", Value("com.quillon.ace.system")},
                                    {"properties", Value::array({})}}),
         kVCOMalformedObject},
        {"broken nested object", aceDict("DomainObjectCreate", "com.quillon.ace.system", {{"object", dict({{"x", Value(1)}})}}),
         kVCOMalformedObject},
        {"broken object in a list", aceDict("SyncGetAnchorsResponse", "com.quillon.ace.sync",
                                            {{"anchors", Value::array({dict({{"class", Value("SyncAnchor")}})})}}),
         kVCOMalformedObject},
        {"nested too deeply", deep, kVCOObjectTooDeep},
    };
    for (const auto& c : cases) {
        auto made = AceObject::newAceObjectWithDictionary(c.input);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().domain(), VCOAceObjectErrorDomain) << c.name;
        EXPECT_EQ(made.error().code(), c.code) << c.name << ": " << made.error().description();
    }
}

TEST(AceObjectTest, AValueOfTheWrongTypeReadsAsAbsentAndIsKept) {
    Value odd = aceDict("StartRequest", "com.quillon.ace.system",
                        {{"utterance", Value(int64_t(5))}, {"handsFree", Value("yes")}});
    auto made = VCOStartRequest::initWithDictionary(odd);
    ASSERT_TRUE(made);
    EXPECT_FALSE((*made)->utterance());
    EXPECT_FALSE((*made)->handsFree());
    EXPECT_EQ((*made)->dictionary(), odd);

    // A list property holding something other than objects is kept as it came, and reads as empty.
    Value notObjects = aceDict("SyncGetAnchorsResponse", "com.quillon.ace.sync", {{"anchors", Value("none")}});
    auto response = VCOSyncGetAnchorsResponse::initWithDictionary(notObjects);
    ASSERT_TRUE(response);
    EXPECT_TRUE((*response)->anchors().empty());
    EXPECT_EQ((*response)->dictionary(), notObjects);
}

TEST(AceObjectTest, InitWithDictionaryMakesTheClassOrATableSubclassOfIt) {
    // A stored metrics dictionary comes back as metrics.
    auto metrics = VCOMetrics::metrics();
    metrics->setOriginalCommandId("R-7");
    auto restored = VCOMetrics::initWithDictionary(metrics->dictionary());
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)->originalCommandId(), "R-7");
    EXPECT_EQ((*restored)->aceId(), metrics->aceId());

    // A domain object read as a domain object: a known subclass stays itself, an unknown one
    // becomes a domain object that keeps its class.
    auto sms = VCOSmsSms::create();
    sms->setMessage("on my way");
    auto asDomainObject = VCODomainObject::initWithDictionary(sms->dictionary());
    ASSERT_TRUE(asDomainObject);
    EXPECT_TRUE(VCOCast<VCOSmsSms>(*asDomainObject));
    auto pluginObject = VCODomainObject::initWithDictionary(
        aceDict("TideStation", "com.quillon.ace.tides", {{"identifier", Value("amos://x")}}));
    ASSERT_TRUE(pluginObject);
    EXPECT_EQ((*pluginObject)->encodedClassName(), "TideStation");
    EXPECT_EQ((*pluginObject)->identifier(), "amos://x");

    // A known class that is not one is refused.
    auto anchor = VCODomainObject::initWithDictionary(VCOSyncAnchor::create()->dictionary());
    ASSERT_FALSE(anchor);
    EXPECT_EQ(anchor.error().code(), kVCODisallowedClass);

    // A generic command takes any command's dictionary and keeps its class.
    auto generic = VCOGenericCommand::initWithDictionary(sms->dictionary());
    ASSERT_TRUE(generic);
    EXPECT_EQ((*generic)->encodedClassName(), "SmsSms");
    EXPECT_EQ((*generic)->groupIdentifier(), VCOSmsGroupIdentifier);
    EXPECT_EQ((*generic)->dictionary(), sms->dictionary());
}

TEST(AceObjectTest, AGenericReplyBecomesItsTableClassButNeverASessionReply) {
    auto completed = VCODomainObjectRetrieveCompleted::create();
    auto object = VCODomainObject::create();
    object->setIdentifier("amos://4A1C");
    completed->setObjects(std::vector{object});
    auto generic = VCOGenericCommand::initWithDictionary(completed->dictionary());
    ASSERT_TRUE(generic);
    auto concrete = AceObject::aceObjectWithGenericCommand(**generic);
    ASSERT_TRUE(concrete) << concrete.error().description();
    auto typed = VCOCast<VCODomainObjectRetrieveCompleted>(*concrete);
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->objects().size(), 1u);
    EXPECT_EQ(typed->objects()[0]->identifier(), "amos://4A1C");

    struct Case {
        Value input;
        int64_t code;
    };
    const Case refused[] = {
        {aceDict("ShowTideTable", "com.quillon.ace.tides"), kVCOUnknownClass},
        {aceDict("AssistantCreated", "com.quillon.ace.system"), kVCODisallowedClass},
        {aceDict("SetConnectionHeader", "com.quillon.ace.system"), kVCODisallowedClass},
    };
    for (const auto& c : refused) {
        auto g = VCOGenericCommand::initWithDictionary(c.input);
        ASSERT_TRUE(g);
        auto made = AceObject::newAceObjectWithGenericCommand(**g);
        ASSERT_FALSE(made) << c.input.description();
        EXPECT_EQ(made.error().code(), c.code) << made.error().description();
    }
}

TEST(AceObjectTest, AClientsTaskCommandIsMadeOnlyFromTheFixedTaskClasses) {
    struct Case {
        const char* name;
        Value input;
        std::optional<int64_t> code;  // none: made
    };
    const Case cases[] = {
        {"launch an app", aceDict("AppsLaunchApp", "com.quillon.ace.apps", {{"launchId", Value("com.quillon.Chatrel")}}),
         std::nullopt},
        {"set a timer", aceDict("TimerSet", "com.quillon.ace.timer", {{"timerValue", Value(int64_t(300))}}), std::nullopt},
        {"views with a person", aceDict("UIAddViews", "com.quillon.ace.ui",
                                        {{"views", Value::array({aceDict("Person", "com.quillon.ace.contact")})}}),
         std::nullopt},
        {"the connection header", aceDict("SetConnectionHeader", "com.quillon.ace.system"), kVCODisallowedClass},
        {"assistant created", aceDict("AssistantCreated", "com.quillon.ace.system"), kVCODisallowedClass},
        {"a request completion", aceDict("RequestCompleted", "com.quillon.ace.system"), kVCODisallowedClass},
        {"a server-bound request", aceDict("StartRequest", "com.quillon.ace.system"), kVCODisallowedClass},
        {"the wrong group", aceDict("AppsLaunchApp", "com.quillon.ace.system"), kVCODisallowedClass},
        {"no group", dict({{"class", Value("AppsLaunchApp")}}), kVCODisallowedClass},
        {"an unknown class", aceDict("ShowTideTable", "com.quillon.ace.tides"), kVCOUnknownClass},
        {"a class name with a path", aceDict("../AssistantCreated", "com.quillon.ace.system"), kVCOUnknownClass},
        {"a session reply inside", aceDict("UIAddViews", "com.quillon.ace.ui",
                                           {{"views", Value::array({aceDict("AssistantLoaded", "com.quillon.ace.system")})}}),
         kVCODisallowedClass},
        {"an unknown class inside", aceDict("UIAddViews", "com.quillon.ace.ui",
                                            {{"views", Value::array({aceDict("Mystery", "com.quillon.ace.x")})}}),
         kVCOUnknownClass},
        {"not a dictionary", Value("AppsLaunchApp"), kVCOMalformedObject},
    };
    for (const auto& c : cases) {
        auto made = VCOClientBoundCommandWithDictionary(c.input);
        if (!c.code) {
            ASSERT_TRUE(made) << c.name << ": " << made.error().description();
            EXPECT_TRUE((*made)->classInfo().has(kVCOTask)) << c.name;
            EXPECT_EQ((*made)->dictionary(), c.input) << c.name;
        } else {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error().code(), *c.code) << c.name << ": " << made.error().description();
        }
    }
    auto launch = VCOClientBoundCommandWithDictionary(aceDict("AppsLaunchApp", "com.quillon.ace.apps"));
    ASSERT_TRUE(launch);
    EXPECT_TRUE(VCOCast<VCOAppsLaunchApp>(*launch));
}

TEST(AceObjectTest, UpdateSetsAddsAndRemovesFields) {
    auto attribute = [](const char* text) {
        auto a = VCOPersonAttribute::create();
        a->setDisplayText(text);
        return a;
    };
    auto sms = VCOSmsSms::create();
    sms->setIdentifier("amos://9");
    sms->setMessage("see you at six");
    sms->setOutgoing(true);
    sms->setRecipients(std::vector{attribute("Ilse Varga"), attribute("Tomas Reyn")});

    auto set = VCOSmsSms::create();
    set->setMessage("see you at seven");
    auto add = VCOSmsSms::create();
    auto added = attribute("Mara Quill");
    add->setRecipients(std::vector{added});
    auto remove = VCOSmsSms::create();
    remove->setRecipients(std::vector{attribute("Ilse Varga")});
    remove->setOutgoing(true);

    sms->updateUsingSet(set.get(), add.get(), remove.get());
    EXPECT_EQ(sms->message(), "see you at seven");
    EXPECT_FALSE(sms->hasProperty("outgoing"));
    EXPECT_EQ(sms->identifier(), "amos://9");
    auto recipients = sms->recipients();
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0]->displayText(), "Tomas Reyn");
    EXPECT_EQ(recipients[1]->displayText(), "Mara Quill");

    // The added recipient is a copy: changing the update later leaves the object alone.
    added->setDisplayText("changed");
    EXPECT_EQ(sms->recipients()[1]->displayText(), "Mara Quill");

    // Absent parts change nothing; a list added where there is none yet is set.
    auto fresh = VCOSmsSms::create();
    fresh->updateUsingSet(nullptr, add.get(), nullptr);
    ASSERT_EQ(fresh->recipients().size(), 1u);

    // An object added to itself reads what it had before the update.
    fresh->updateUsingSet(nullptr, fresh.get(), nullptr);
    ASSERT_EQ(fresh->recipients().size(), 2u);
}

TEST(AceObjectTest, SendCompletionsRunOnceEach) {
    auto command = VCOMetrics::metrics();
    EXPECT_TRUE(command->afSupportsSendCompletions());
    EXPECT_FALSE(VCOSyncAnchor::create()->afSupportsSendCompletions());

    std::vector<std::pair<int64_t, std::optional<int64_t>>> seen;
    for (int i = 0; i < 2; ++i)
        command->afAddSendCompletion([&](int64_t result, const std::optional<Error>& error) {
            seen.emplace_back(result, error ? std::optional(error->code()) : std::nullopt);
        });
    command->afDispatchSendCompletionsWithResult(kVCOSendCompletionFailed, Error("zlib", 7));
    command->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<int64_t, std::optional<int64_t>>{kVCOSendCompletionFailed, 7}));
    EXPECT_EQ(seen[1], seen[0]);

    // A completion added while others run waits for the next dispatch.
    int later = 0;
    command->afAddSendCompletion([&](int64_t, const std::optional<Error>&) {
        command->afAddSendCompletion([&](int64_t, const std::optional<Error>&) { ++later; });
    });
    command->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    EXPECT_EQ(later, 0);
    command->afDispatchSendCompletionsWithResult(kVCOSendCompletionNotSent, std::nullopt);
    EXPECT_EQ(later, 1);
}

TEST(AceObjectTest, SendCompletionsAddedWhileTheConnectionDispatchesAreEachRunOnce) {
    auto command = VCOSSpeechPacket::create();
    std::atomic<int> runs{0};
    constexpr int kAdds = 2000;
    std::thread adder([&] {
        for (int i = 0; i < kAdds; ++i)
            command->afAddSendCompletion([&](int64_t, const std::optional<Error>&) { runs.fetch_add(1); });
    });
    for (int i = 0; i < 200; ++i) command->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
    adder.join();
    command->afDispatchSendCompletionsWithResult(kVCOSendCompletionSent, std::nullopt);
    EXPECT_EQ(runs.load(), kAdds);
}

TEST(AceObjectTest, SerialisingAnOversizedObjectIsAnError) {
    auto packet = VCOSSpeechPacket::create();
    packet->setPackets(Value::array({Value::data(Bytes(af::kAFAceMaxItemBytes + 1, 0x5A))}));
    auto bytes = packet->serializedAceData();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().code(), kVCOSerializationFailed);
    ASSERT_TRUE(bytes.error().underlying());
    EXPECT_EQ(bytes.error().underlying()->code(), af::kAFAceSerializationItemTooLarge);
}

TEST(AceObjectTest, BytesThatAreNotOneObjectItemAreRefused) {
    auto ok = VCOPong::create()->serializedAceData();
    ASSERT_TRUE(ok);
    Bytes trailing = *ok;
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"a ping item", af::AFAceSerialization::aceDataForPing(3)},
        {"trailing bytes", trailing},
        {"cut short", Bytes(ok->begin(), ok->end() - 1)},
        {"a list, not an object", af::AFAceSerialization::aceDataForObjectData(*plist::encodeBinary(Value::array({})))},
    };
    for (const auto& c : cases) EXPECT_FALSE(AceObject::aceObjectWithSerializedAceData(c.input)) << c.name;
}

TEST(AceObjectTest, TheDescriptionNamesPropertiesButNeverTheirValues) {
    auto sms = VCOSmsSms::create();
    sms->setAceId("A-1");
    sms->setMessage("the gate code is 4471");
    auto text = sms->description();
    EXPECT_NE(text.find("VCOSmsSms"), std::string::npos);
    EXPECT_NE(text.find("message"), std::string::npos);
    EXPECT_NE(text.find("A-1"), std::string::npos);
    EXPECT_EQ(text.find("4471"), std::string::npos);
}

TEST(AceObjectTest, AssociatedObjectsStayWithTheObjectButNotItsForm) {
    auto pronunciation = VCOSStartPronunciationRequest::create();
    auto parent = VCOSStartSpeechRequest::create();
    pronunciation->setAssociatedObject("parentRequest", parent);
    EXPECT_EQ(pronunciation->associatedObject("parentRequest"), parent);
    EXPECT_FALSE(pronunciation->copy()->associatedObject("parentRequest"));
    EXPECT_FALSE(pronunciation->dictionary().get("properties"));
    pronunciation->setAssociatedObject("parentRequest", nullptr);
    EXPECT_FALSE(pronunciation->associatedObject("parentRequest"));
}

}  // namespace
