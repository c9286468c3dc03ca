#include <gtest/gtest.h>

#include <set>

#include "kestros/vco/VCOClasses.h"

namespace {

using namespace kestros;
using namespace kestros::vco;

TEST(VCOClassesTest, EveryRowIsFoundUnderItsOwnNamesAndMakesItself) {
    std::set<std::string> names;
    for (const VCOClassInfo* info : VCOAllClassInfos()) {
        std::string name = info->name;
        EXPECT_TRUE(names.insert(name).second) << "two rows named " << name;
        ASSERT_EQ(name.rfind("VCO", 0), 0u) << name;
        EXPECT_EQ(std::string(info->encodedClassName), name.substr(3));
        // A row that shadows another under the same group and class would never be found.
        EXPECT_EQ(VCOClassInfoForEncodedClass(info->groupIdentifier, info->encodedClassName), info) << name;
        EXPECT_EQ(VCOClassInfoNamed(name), info);
        auto object = info->make();
        EXPECT_EQ(&object->classInfo(), info) << name;
        EXPECT_EQ(object->encodedClassName(), info->encodedClassName);
        EXPECT_EQ(object->groupIdentifier(), info->groupIdentifier);
        // A session reply is never something a client may name.
        EXPECT_FALSE(info->has(kVCOSessionReply) && info->has(kVCOTask)) << name;
    }
    EXPECT_EQ(VCOClassInfoNamed("VCONoSuchThing"), nullptr);
    EXPECT_EQ(VCOClassInfoForEncodedClass(VCOSpeechGroupIdentifier, "StartRequest"), nullptr);
}

TEST(VCOClassesTest, ClassIdentifiersAndInheritanceFollowTheTable) {
    EXPECT_STREQ(VCOAppsLaunchAppClassIdentifier, "AppsLaunchApp");
    EXPECT_STREQ(VCOPhoneCallClassIdentifier, "PhoneCall");
    EXPECT_STREQ(VCOUISayItClassIdentifier, "UISayIt");
    EXPECT_STREQ(VCONotificationObjectClassIdentifier, "NotificationObject");
    EXPECT_STREQ(VCOGuidanceCheckForGuideUpdatesClassIdentifier, "GuidanceCheckForGuideUpdates");

    auto dictation = VCOSStartVoiceSearchRequest::create();
    EXPECT_TRUE(VCOCast<VCOSStartSpeechDictation>(dictation));
    EXPECT_TRUE(VCOCast<VCOSStartSpeech>(dictation));
    EXPECT_FALSE(VCOCast<VCOSStartSpeechRequest>(dictation));
    EXPECT_TRUE(dictation->isServerBound());
    EXPECT_FALSE(dictation->isClientBound());
    EXPECT_TRUE(VCOSSpeechRecognized::create()->isClientBound());
    EXPECT_TRUE(VCOCast<VCOBaseClientBoundCommand>(AceObjectPtr(VCORequestCompleted::create())));
    EXPECT_TRUE(VCOCast<VCODomainObject>(AceObjectPtr(VCONotificationObject::create())));
    // Properties of a base row are the subclass's too.
    dictation->setCodec(VCOSCodecOPUS_Mono_16000Hz);
    dictation->setLanguage("en-GB");
    EXPECT_EQ(dictation->codec(), VCOSCodecOPUS_Mono_16000Hz);
    EXPECT_EQ(dictation->language(), "en-GB");
}

TEST(VCOClassesTest, NamedConstructorsMakeTheirClassWithAFreshIdentifier) {
    struct Case {
        AceObjectPtr made;
        AceObjectPtr again;
        const char* encodedClassName;
        const char* group;
    };
    const Case cases[] = {
        {VCOCommandSucceeded::commandSucceeded(), VCOCommandSucceeded::commandSucceeded(), "CommandSucceeded",
         VCOSystemGroupIdentifier},
        {VCOCommandIgnored::commandIgnored(), VCOCommandIgnored::commandIgnored(), "CommandIgnored", VCOSystemGroupIdentifier},
        {VCOSyncClientVerify::clientVerify(), VCOSyncClientVerify::clientVerify(), "SyncClientVerify", VCOSyncGroupIdentifier},
        {VCOSyncServerVerify::serverVerify(), VCOSyncServerVerify::serverVerify(), "SyncServerVerify", VCOSyncGroupIdentifier},
        {VCOSyncClientVerifyResult::clientVerifyResult(), VCOSyncClientVerifyResult::clientVerifyResult(),
         "SyncClientVerifyResult", VCOSyncGroupIdentifier},
        {VCOMetrics::metrics(), VCOMetrics::metrics(), "Metrics", VCOSystemGroupIdentifier},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.made->encodedClassName(), c.encodedClassName);
        EXPECT_EQ(c.made->groupIdentifier(), c.group);
        ASSERT_TRUE(c.made->aceId()) << c.encodedClassName;
        EXPECT_NE(c.made->aceId(), c.again->aceId()) << c.encodedClassName;
        EXPECT_FALSE(c.made->refId());
    }
}

TEST(VCOClassesTest, BufferingDuringAnActiveSessionIsRefusedOnlyForTheUnreplayedCommands) {
    struct Case {
        AceObjectPtr command;
        bool allowed;
    };
    const Case cases[] = {
        {VCOStartRequest::create(), true},
        {VCOSStartSpeechRequest::create(), true},
        {VCOSSpeechPacket::create(), true},
        {VCOPong::create(), false},
        {VCOMetrics::create(), false},
        {VCOSyncChunk::create(), false},
        {VCOSyncGetAnchors::create(), false},
        {VCOSyncClientVerifyResult::create(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.command->afBufferingAllowedDuringActiveSession(), c.allowed) << c.command->className();
}

TEST(VCOClassesTest, SpeechCommandsReportWhenVoiceSendingStartsAndEnds) {
    std::vector<AceDiagnosticsEvent> events;
    setAceDiagnosticsHandler([&](AceDiagnosticsEvent e) { events.push_back(e); });
    VCOStartRequest::create()->afLogDiagnostics();
    VCOSSpeechPacket::create()->afLogDiagnostics();
    VCOSStartSpeechDictation::create()->afLogDiagnostics();
    VCOSFinishSpeech::create()->afLogDiagnostics();
    setAceDiagnosticsHandler(nullptr);
    VCOSStartSpeechRequest::create()->afLogDiagnostics();
    EXPECT_EQ(events, (std::vector{AceDiagnosticsEvent::VoiceSendStart, AceDiagnosticsEvent::VoiceSendEnd}));
}

TEST(VCOClassesTest, TheRestrictionsThunkFillsTheCommandOnceAndTravelsAsRestrictions) {
    int calls = 0;
    auto thunk = VCOSetRestrictionsThunk::create([&](VCOSetRestrictionsThunk& command) {
        ++calls;
        command.setRestrictions({VCODeviceRestrictionIRONELValue});
    });
    AceObjectPtr asObject = thunk;
    VCOStartRequest::create()->vldInvokeThunk();  // plain objects: nothing
    asObject->vldInvokeThunk();
    asObject->vldInvokeThunk();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(thunk->restrictions(), std::vector<std::string>{VCODeviceRestrictionIRONELValue});
    EXPECT_EQ(thunk->encodedClassName(), "SetRestrictions");
    auto back = AceObject::newAceObjectWithDictionary(thunk->dictionary());
    ASSERT_TRUE(back);
    EXPECT_TRUE(VCOCast<VCOSetRestrictions>(*back));
    EXPECT_FALSE(VCOCast<VCOSetRestrictionsThunk>(*back));
}

TEST(VCOClassesTest, CodecNamesMapToTheirValues) {
    struct Case {
        const char* name;
        std::optional<VCOSCodec> codec;
    };
    const Case cases[] = {
        {VCOSCodecPCM_Mono_16Bit_8000HzValue, VCOSCodecPCM_Mono_16Bit_8000Hz},
        {VCOSCodecPCM_Mono_16Bit_11025HzValue, VCOSCodecPCM_Mono_16Bit_11025Hz},
        {VCOSCodecPCM_Mono_16Bit_16000HzValue, VCOSCodecPCM_Mono_16Bit_16000Hz},
        {VCOSCodecPCM_Mono_16Bit_22050HzValue, VCOSCodecPCM_Mono_16Bit_22050Hz},
        {VCOSCodecPCM_Mono_16Bit_32000HzValue, VCOSCodecPCM_Mono_16Bit_32000Hz},
        {VCOSCodecSpeex_NB_Quality7Value, VCOSCodecSpeex_NB_Quality7},
        {VCOSCodecSpeex_WB_Quality8Value, VCOSCodecSpeex_WB_Quality8},
        {VCOSCodecOPUS_Mono_8000HzValue, VCOSCodecOPUS_Mono_8000Hz},
        {VCOSCodecOPUS_Mono_16000HzValue, VCOSCodecOPUS_Mono_16000Hz},
        {"opus_mono_16000hz", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VCOSCodecForString(c.name), c.codec) << c.name;
        if (c.codec) {
            EXPECT_EQ(VCOSCodecName(*c.codec), c.name);
        }
    }
    EXPECT_EQ(VCOSCodecName(-1), "");
}

TEST(VCOClassesTest, RecognitionDescriptionsShowTheBestTextInterpretation) {
    auto token = [](const char* text, bool before = false, bool after = false) {
        plist::Dictionary t;
        t.set("text", plist::Value(text));
        if (before) t.set("removeSpaceBefore", plist::Value(true));
        if (after) t.set("removeSpaceAfter", plist::Value(true));
        return plist::Value(t);
    };
    auto interpretation = [](std::vector<plist::Value> tokens) {
        return plist::Value(plist::Dictionary().set("tokens", plist::Value::array(std::move(tokens))));
    };
    // The second phrase in an object's dictionary form, as a server may nest it; its second
    // interpretation is not the best one.
    plist::Value second = plist::Dictionary()
                              .set("class", plist::Value("Phrase"))
                              .set("properties", plist::Dictionary().set(
                                                     "interpretations",
                                                     plist::Value::array({interpretation({token(","), token("Fen", false, true), token("-"), token("by", true)}),
                                                                          interpretation({token("wrong")})})));
    plist::Value recognition = plist::Dictionary().set(
        "phrases", plist::Value::array({plist::Dictionary().set(
                                            "interpretations", plist::Value::array({interpretation({token("ring"), token("Ada")})})),
                                        second, plist::Value("not a phrase")}));
    auto recognized = VCOSSpeechRecognized::create();
    recognized->setRecognition(recognition);
    EXPECT_EQ(recognized->afBestTextInterpretation(), "ring Ada , Fen-by");
    recognized->setAceId(std::string("R-1"));
    EXPECT_EQ(recognized->description(),
              recognized->AceObject::description() + "\n  Recognition Text: \"ring Ada , Fen-by\"");
    EXPECT_EQ(VCOSSpeechRecognized::create()->afBestTextInterpretation(), "");

    auto partial = VCOSSpeechPartialResult::create();
    auto t1 = VCOSToken::create();
    t1->setText(std::string("call"));
    auto t2 = VCOSToken::create();
    t2->setText(std::string("home"));
    partial->setTokens(std::vector{t1, VCOSToken::create(), t2});
    EXPECT_EQ(partial->description(), partial->AceObject::description() + "\n  Partial Recognition Text: \"call home\"");
}

TEST(VCOClassesTest, ASpeechPacketDescribesItsCountsAndIdentifiers) {
    auto packet = VCOSSpeechPacket::create();
    packet->setPackets(plist::Value::array({plist::Value::data(Bytes{1}), plist::Value::data(Bytes{2, 3})}));
    packet->setPacketNumber(int64_t(7));
    packet->setAceId(std::string("P-7"));
    EXPECT_EQ(packet->description(), "[VCOSSpeechPacket count:2 total:7\n  aceId: P-7\n  refId: (null)]");
    packet->setRefId(std::string("S-1"));
    packet->setPackets(std::nullopt);
    EXPECT_EQ(packet->description(), "[VCOSSpeechPacket count:0 total:7\n  aceId: P-7\n  refId: S-1]");
}

}  // namespace
