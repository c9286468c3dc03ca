// A signal-info indication (or a reply) as the modem sends it: both records are read out of
// whatever parses, and a record that is read must be exactly its TLV's bytes.
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/qmi/Nas.h"

using namespace kestros::qmi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const bool quiet = [] {
        MessageBase::sParsingErrorHandler = [](uint16_t, uint16_t, const uint8_t*, size_t) { return false; };
        return true;
    }();
    (void)quiet;
    // The same bytes as a reply: its error comes from the result TLV, or it reads as malformed.
    ResponseBase reply(std::span<const uint8_t>(data, size));
    size_t resultLength = 0;
    if (reply.error() == 0 && !reply.findTlvValue(0x02, resultLength)) abort();
    MessageBase m(std::span<const uint8_t>(data, size));
    m.validateMsgId(nas::kSigInfoIndication);
    size_t length = 0;
    const bool hasLte = m.findTlvValue(nas::tlv::LteSigInfo::kTlvId, length) != nullptr;
    const size_t lteLength = length;
    if (nas::readLteSigInfo(m, [](const nas::tlv::LteSigInfo&) {}) && (!hasLte || lteLength != 6)) abort();
    const bool hasWcdma = m.findTlvValue(nas::tlv::WcdmaSigInfo::kTlvId, length) != nullptr;
    if (nas::readWcdmaSigInfo(m, [](const nas::tlv::WcdmaSigInfo&) {}) && (!hasWcdma || length != 3)) abort();
    return 0;
}
