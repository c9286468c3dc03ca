// Relay messages, session envelopes and approval-code payloads come from the other device: any
// bytes must decode or fail cleanly, a decoded message must encode again to bytes that decode to
// an equal message, and compressed payloads never inflate past their bound.

#include "FuzzSupport.h"
#include "kestros/dwx/DWXCompression.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPinExchangeController.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    if (auto m = RWDMessagingRelayMessage::withData(bytes)) {
        auto again = RWDMessagingRelayMessage::withData(m->data());
        // A NaN time is not equal to itself, so equality is judged against the message's own.
        if (!again || again->data() != m->data() || again->isEqual(*m) != m->isEqual(*m))
            fuzz::fail("relay message does not read back");
        if (again->isEqual(*m) && again->hash() != m->hash()) fuzz::fail("equal relay messages hash apart");
        (void)m->dictionaryRepresentation();
        (void)m->typeString();
        (void)m->dialRequest();
        (void)m->DTMFKey();
        auto copy = m->copy();
        copy->mergeFrom(*m);
    }
    if (auto e = RWDPBDecode<RWDMessagingLKSMessage>(bytes)) {
        auto again = RWDPBDecode<RWDMessagingLKSMessage>(e->data());
        if (!again || !again->isEqual(*e)) fuzz::fail("session envelope does not read back");
        (void)e->typeString();
    }
    // The paired host's capabilities come back from a stored file: decoding them must fail cleanly too.
    if (auto caps = RWDMessagingCallCapabilitiesState::withData(bytes)) {
        auto again = RWDMessagingCallCapabilitiesState::withData(caps->data());
        if (!again || !again->isEqual(*caps)) fuzz::fail("capabilities state does not read back");
        (void)caps->state();
    }
    if (auto call = RWDPBDecode<RWDMessagingCall>(bytes)) {
        auto again = RWDPBDecode<RWDMessagingCall>(call->data());
        if (!again || again->data() != call->data() || again->isEqual(*call) != call->isEqual(*call))
            fuzz::fail("call record does not read back");
    }
    if (auto inflated = DWXGzipDecompress(bytes, kRWDPinExchangeMaxDecompressed); inflated &&
                                                                                  inflated->size() > kRWDPinExchangeMaxDecompressed)
        fuzz::fail("payload inflated past its bound");
    (void)RWDPinExchangeController::decodeAction(
        plist::Value::dictionary({{RWDPinExchangeCompressedDataKey, plist::Value::data(bytes)}}));
    return 0;
}
