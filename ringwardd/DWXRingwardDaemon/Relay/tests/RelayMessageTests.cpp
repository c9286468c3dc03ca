// The relay wire records: golden bytes for every kind, presence and set rules, decoding rules,
// value operations and conversions to the platform's records.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestros/lks/ProtobufCodec.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

namespace {

using Bytes = kestros::plist::Bytes;
using M = RWDMessagingRelayMessage;

RWDMessagingRelayMessagePtr fresh(int32_t type) {
    auto m = std::make_shared<M>();
    m->setType(type);
    return m;
}

std::string hex(const Bytes& b) {
    std::string out;
    for (auto c : b) out += fmt::format("{:02X} ", c);
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(RelayMessage, EveryKindHasItsNameAndGoldenBytes) {
    const char* names[] = {"NoAction", "IncomingCall", "DialCall", "CallDialed", "AnswerCall", "CallAnsweredElsewhere",
                           "CallDisconnected", "PlayDTMFToneForKey", "CallConnected", "DisconnectCall",
                           "PullRelayingCalls", "HoldCall", "UnholdCall", "ConferenceCall", "UnconferenceCall",
                           "ResetWantsHoldMusic", "SwapCalls", "UpdateCallModelState", "DeviceUnavailable",
                           "EndActiveAndAnswer", "EndHeldAndAnswer", "DisconnectCurrentCallAndActivateHeld",
                           "DisconnectAllCalls", "ResetState", "HardPauseDigitsAvailability", "SendHardPauseDigits",
                           "UpdateRemoteCallState", "SuppressRingtone", "RequestCallState", "CallStartedConnecting",
                           "PushHostedCalls", "PullHostedCalls", "PushRelayingCalls", "UpdateCallCapabilitiesState",
                           "NeedsManualInCallSoundsChange", "InvitationSent"};
    for (int32_t k = 0; k < kRWDRelayMessageTypeCount; ++k) {
        auto m = fresh(k);
        EXPECT_EQ(m->typeString(), names[k]);
        // Tag 1 as a varint of the kind; each kind fits one byte.
        EXPECT_EQ(hex(m->data()), fmt::format("08 {:02X}", k)) << names[k];
        auto back = M::withData(m->data());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), k);
        EXPECT_TRUE(back->isEqual(*m));
    }
    EXPECT_EQ(M::typeName(36), "(unknown: 36)");
    EXPECT_EQ(M::typeName(-1), "(unknown: -1)");
    // A negative kind takes ten bytes.
    EXPECT_EQ(hex(fresh(-1)->data()), "08 FF FF FF FF FF FF FF FF FF 01");
    EXPECT_EQ(M::withData(fresh(-1)->data())->type(), -1);
}

TEST(RelayMessage, EmptyMessageAndDefaults) {
    M m;
    EXPECT_TRUE(m.data().empty());
    auto d = M::withData(Bytes{});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type(), 0);
    EXPECT_EQ(d->typeString(), "NoAction");
    EXPECT_EQ(d->dictionaryRepresentation().size(), 0u);
    EXPECT_EQ(d->DTMFKey(), 0);
    EXPECT_FALSE(d->uniqueProxyIdentifier());
}

TEST(RelayMessage, SetRulesKeepUnsetFieldsOffTheWire) {
    auto m = fresh(17);
    m->setWantsHoldMusic(false);
    m->setProtocolVersion(0);
    m->setSoundRegion(0);
    EXPECT_EQ(hex(m->data()), "08 11");
    m->setWantsHoldMusic(true);
    m->setWantsHoldMusic(false);
    EXPECT_EQ(hex(m->data()), "08 11 38 00");

    M v;
    v.addProtocolVersion();
    EXPECT_EQ(hex(v.data()), "90 01 02");

    M t;
    t.setDTMFKey('#');
    EXPECT_EQ(hex(t.data()), "4A 01 23");
    EXPECT_EQ(M::withData(t.data())->DTMFKey(), 0x23);

    M p;
    p.addDummyPayload();
    auto bytes = p.data();
    ASSERT_EQ(bytes.size(), 4u + 7000u);
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 4)), "A2 01 D8 36");

    // The presence setter clears the flag but keeps the stored value.
    M s;
    s.setService(1);
    s.setHas(M::kService, false);
    EXPECT_TRUE(s.data().empty());
    EXPECT_EQ(s.service(), 1);
}

TEST(RelayMessage, FieldsRoundTripInTagOrder) {
    auto m = fresh(RWDRelayIncomingCall);
    m->setUniqueProxyIdentifier("U1");
    m->setDestinationID("+15551234");
    m->setSourceIdentifier("src");
    DWXCallModelState st;
    st.holdAllowed = true;
    st.ambiguityState = 3;
    m->setCallModelState(st);
    m->setService(1);
    m->setCannotBeAnswered(true);
    m->setDisconnectedReason(8);
    m->setVoicemail(true);
    m->setCallerNameFromNetwork("Bo");
    m->setHardPauseDigits("12");
    m->setHardPauseDigitsState(2);
    m->setReceivedMessageType(4);
    m->addProtocolVersion();
    m->setShouldSuppressRingtone(true);
    m->setHostCallCreationTime(1.5);
    m->setMessageSendTime(2.25);
    m->setNeedsManualInCallSounds(true);
    m->setCannotRelayAudioOrVideo(true);
    m->setExpectedEndpointOnMessagingDevice(true);
    m->setAddressBookInternalUUID("AB:42");
    DWXCallCapabilitiesState caps;
    caps.visoralAudioAvailable = true;
    m->setCallCapabilitiesState(caps);
    m->setSoundRegion(5);
    m->setEmergencyCall(true);
    auto back = M::withData(m->data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*m));
    EXPECT_EQ(back->hash(), m->hash());
    EXPECT_EQ(back->data(), m->data());
    EXPECT_EQ(back->callModelState(), st);
    EXPECT_TRUE(back->callCapabilitiesState()->visoralAudioAvailable);
    EXPECT_EQ(back->receivedMessageTypeString(), "AnswerCall");
    auto d = back->dictionaryRepresentation();
    EXPECT_EQ(d.getString("type"), "IncomingCall");
    EXPECT_EQ(d.getString("receivedMessageType"), "AnswerCall");
    EXPECT_EQ(d.getBool("protoEmergencyCall"), true);
    EXPECT_EQ(d.getDouble("messageSendTime"), 2.25);
    EXPECT_TRUE(d.getDictionary("protoCallModelState"));
    // Keys appear in tag order.
    EXPECT_EQ(d.entries().front().first, "type");
    EXPECT_EQ(d.entries().back().first, "protoEmergencyCall");
    // A changed field breaks equality.
    back->setSoundRegion(6);
    EXPECT_FALSE(back->isEqual(*m));
}

TEST(RelayMessage, DecodingRules) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    } cases[] = {
        {"unknown varint tag skipped", {0x08, 0x01, 0xF0, 0x01, 0x05}, true},
        {"unknown fixed32 skipped", {0xF5, 0x01, 1, 2, 3, 4}, true},
        {"unknown group skipped", {0xF3, 0x01, 0x08, 0x01, 0xF4, 0x01}, true},
        {"end of group ends the loop", {0x08, 0x02, 0x0C, 0x08, 0x03}, true},
        {"string cut short", {0x12, 0x05, 'a', 'b'}, false},
        {"truncated varint", {0x08, 0x80}, false},
        {"truncated double", {0xA9, 0x01, 0, 0, 0}, false},
        {"field zero", {0x00, 0x00}, false},
        {"bad wire type on unknown tag", {0xF7, 0x01}, false},
        {"nested record that fails", {0x2A, 0x02, 0x08, 0x80}, false},
        {"nested region too long", {0x2A, 0x09, 0x08}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(M::withData(c.bytes) != nullptr, c.ok) << c.name;

    // Unknown tags are dropped on re-encoding.
    EXPECT_EQ(hex(M::withData(Bytes{0x08, 0x01, 0xF0, 0x01, 0x05})->data()), "08 01");
    // A varint longer than ten bytes reads as 0.
    Bytes eleven{0x08};
    for (int i = 0; i < 10; ++i) eleven.push_back(0xFF);
    eleven.push_back(0x01);
    auto m = M::withData(eleven);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type(), 0);
    EXPECT_TRUE(m->has(M::kType));
    // A known tag with another wire type is read as its declared type.
    auto s = M::withData(Bytes{0x10, 0x01, 'x'});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->uniqueProxyIdentifier(), "x");
    EXPECT_EQ(M::withData(Bytes{0x09, 0x05})->type(), 5);
    EXPECT_FALSE(M::withData(Bytes{0x10, 0x01}));
}

TEST(RelayMessage, RepeatedRecordsReplaceAndListsAppend) {
    // Two tag-5 records: the second alone survives.
    auto m = M::withData(Bytes{0x2A, 0x02, 0x20, 0x01, 0x2A, 0x02, 0x18, 0x01});
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->callModelState().holdAllowed);
    EXPECT_TRUE(m->callModelState().mergeable);
    // Two tag-14 entries: two calls, in order, under "protoCall".
    auto calls = M::withData(Bytes{0x72, 0x03, 0x0A, 0x01, 'a', 0x72, 0x03, 0x0A, 0x01, 'b'});
    ASSERT_TRUE(calls);
    ASSERT_EQ(calls->protoCallsCount(), 2u);
    EXPECT_EQ(calls->protoCallAtIndex(1)->uniqueProxyIdentifier(), "b");
    auto list = calls->dictionaryRepresentation().getArray("protoCall");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    // A list made and emptied writes nothing.
    calls->clearProtoCalls();
    EXPECT_TRUE(calls->data().empty());
    EXPECT_FALSE(calls->dictionaryRepresentation().contains("protoCall"));
}

TEST(RelayMessage, CopyMergeAndShare) {
    auto a = fresh(RWDRelayResetState);
    auto c = std::make_shared<RWDMessagingCall>();
    c->setUniqueProxyIdentifier("X");
    a->addProtoCall(c);
    DWXCallModelState st;
    st.swappable = true;
    a->setCallModelState(st);

    auto copy = a->copy();
    EXPECT_TRUE(copy->isEqual(*a));
    EXPECT_NE(copy->protoCallAtIndex(0).get(), c.get());

    M shared;
    a->copyTo(shared);
    EXPECT_EQ(shared.protoCallAtIndex(0).get(), c.get());

    M b;
    DWXCallModelState other;
    other.mergeable = true;
    b.setCallModelState(other);
    b.setService(2);
    auto merged = a->copy();
    merged->mergeFrom(b);
    EXPECT_EQ(merged->service(), 2);
    EXPECT_EQ(merged->type(), RWDRelayResetState);
    // Both held a model state: the other's present fields overwrite, all ten being present.
    EXPECT_TRUE(merged->callModelState().mergeable);
    EXPECT_FALSE(merged->callModelState().swappable);
}

TEST(RelayMessage, ConversionsToPlatformRecords) {
    auto dial = fresh(RWDRelayDialCall);
    dial->setVoicemail(true);
    dial->setEmergencyCall(true);
    dial->setDestinationID("+1555");
    dial->setService(1);
    dial->setAddressBookInternalUUID("ABPerson:77");
    auto r = dial->dialRequest();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dialType, 2);
    EXPECT_EQ(r->callIdentifier, 77);
    EXPECT_FALSE(r->endpointOnCurrentDevice);
    EXPECT_FALSE(fresh(RWDRelayAnswerCall)->dialRequest());

    // All ten model-state fields are written.
    M ms;
    ms.setCallModelState(DWXCallModelState{});
    EXPECT_EQ(hex(ms.protoCallModelState()->data()), "08 00 10 00 18 00 20 00 28 00 30 00 38 00 40 00 48 00 50 00");

    // A call record from addCall always carries status, service and start time, never tag 17.
    auto call = RWDRelayCall::withUniqueProxyIdentifier("C1");
    call->setHasSentInvitation(true);
    M list;
    list.addCall(*call);
    auto rec = list.protoCallAtIndex(0);
    EXPECT_TRUE(rec->has(RWDMessagingCall::kStatus));
    EXPECT_TRUE(rec->has(RWDMessagingCall::kService));
    EXPECT_TRUE(rec->has(RWDMessagingCall::kStartTime));
    EXPECT_FALSE(rec->has(RWDMessagingCall::kHasSentInvitation));
    // ...so the record differs from the call only in that flag.
    EXPECT_FALSE(rec->isEqualToCall(*call));
    rec->setHasSentInvitation(true);
    EXPECT_TRUE(rec->isEqualToCall(*call));
}

TEST(RelayMessage, InjectedDictionaryForm) {
    auto m = M::withDictionary(kestros::plist::Dictionary()
                                   .set("type", 7)
                                   .set("uniqueProxyIdentifier", "U")
                                   .set("dtmfKey", 0x135)
                                   .set("wantsHoldMusic", true)
                                   .set("bogus", 1)
                                   .freeze());
    EXPECT_EQ(m->type(), 7);
    EXPECT_EQ(m->DTMFKey(), 0x35);
    EXPECT_TRUE(m->wantsHoldMusic());
    EXPECT_EQ(m->uniqueProxyIdentifier(), "U");
}

TEST(RelayRecords, CallSetRules) {
    RWDMessagingCall c;
    c.setConferenced(false);
    c.setDisconnectedReason(0);
    c.setSoundRegion(0);
    EXPECT_TRUE(c.data().empty());
    c.setConferenced(true);
    c.setConferenced(false);
    EXPECT_TRUE(c.isConferenced());
    c.setDisconnectedReason(4);
    c.setDisconnectedReason(0);
    EXPECT_EQ(c.disconnectedReason(), 4);
    c.setSoundRegion(3);
    c.setSoundRegion(0);
    EXPECT_TRUE(c.has(RWDMessagingCall::kSoundRegion));
    EXPECT_EQ(c.soundRegion(), 0);
}

TEST(RelayRecords, CapabilitiesAndSessionEnvelope) {
    auto caps = RWDMessagingCallCapabilitiesState::withCallCapabilitiesState(DWXCallCapabilitiesState{});
    EXPECT_EQ(hex(caps->data()), "08 00 10 00");
    auto empty = RWDMessagingCallCapabilitiesState::withData(Bytes{});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->state().visoralVideoAvailable);
    // The stored form: an unknown tag is dropped, bytes cut short give no record.
    auto extra = RWDMessagingCallCapabilitiesState::withData(Bytes{0x08, 0x01, 0x18, 0x05, 0x10, 0x01});
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->state().visoralAudioAvailable);
    EXPECT_TRUE(extra->state().visoralVideoAvailable);
    EXPECT_EQ(hex(extra->data()), "08 01 10 01");
    EXPECT_FALSE(RWDMessagingCallCapabilitiesState::withData(Bytes{0x08}));
    EXPECT_FALSE(RWDMessagingCallCapabilitiesState::withData(Bytes{0x0A, 0x05, 0x01}));

    RWDMessagingLKSMessage env(RWDMessagingLKSMessageTypeIncomingCall);
    env.addProtocolVersion();
    EXPECT_EQ(hex(env.data()), "08 02 10 01");
    RWDMessagingLKSMessage bare;
    bare.addProtocolVersion();
    EXPECT_EQ(hex(bare.data()), "08 02");
    EXPECT_EQ(bare.type(), 1);
    EXPECT_EQ(bare.typeString(), "IncomingCall");
    EXPECT_FALSE(bare.dictionaryRepresentation().contains("type"));
    EXPECT_EQ(RWDMessagingLKSMessage::typeName(9), "(unknown: 9)");
}

TEST(RelayRecords, UpdateRelayCallCopiesTheRecord) {
    auto call = RWDRelayCall::withUniqueProxyIdentifier("R");
    RWDMessagingCall rec;
    rec.setUniqueProxyIdentifier("R");
    rec.setStatus(DWXCallStatusActive);
    rec.setDestinationID("+1");
    rec.setService(1);
    rec.setStartTime(12);
    rec.updateRelayCall(*call);
    EXPECT_EQ(call->status(), DWXCallStatusActive);
    EXPECT_EQ(call->destinationID(), "+1");
    EXPECT_EQ(call->startTime(), 12);
    EXPECT_TRUE(rec.isEqualToCall(*call));
}

TEST(ProtobufCodec, WriterAndReaderAgree) {
    kestros::pb::Writer w;
    w.writeInt32(1, -2);
    w.writeUInt32(2, 300);
    w.writeDouble(3, 0.5);
    w.writeString(4, "hi");
    kestros::pb::Reader r(w.data());
    uint32_t f;
    uint8_t wire;
    ASSERT_TRUE(r.readKey(f, wire));
    EXPECT_EQ(int32_t(uint32_t(r.readVarint())), -2);
    ASSERT_TRUE(r.readKey(f, wire));
    EXPECT_EQ(r.readVarint(), 300u);
    ASSERT_TRUE(r.readKey(f, wire));
    EXPECT_EQ(r.readDouble(), 0.5);
    ASSERT_TRUE(r.readKey(f, wire));
    auto s = r.readLengthDelimited();
    EXPECT_EQ(std::string(s.begin(), s.end()), "hi");
    EXPECT_FALSE(r.hasMoreData());
    EXPECT_FALSE(r.hasError());
}

}  // namespace
