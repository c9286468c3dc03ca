#include "meshold/Relay/CCP.h"

#include <cstring>

const char* ccp_command_name(unsigned command) {
    switch (command) {
    case ccp_data: return "ccp_data";
    case ccp_close: return "ccp_close";
    case ccp_noroute: return "ccp_noroute";
    case ccp_exception: return "ccp_exception";
    case ccp_ping: return "ccp_ping";
    case ccp_identity: return "ccp_identity";
    default: return "?";
    }
}

void ccp_encode(const CCP& header, uint8_t out[kCCPHeaderSize]) {
    out[0] = static_cast<uint8_t>(header.length >> 8);
    out[1] = static_cast<uint8_t>(header.length);
    out[2] = static_cast<uint8_t>((header.version & 0x0f) | ((header.command & 0x0f) << 4));
    out[3] = header.channel;
    out[4] = static_cast<uint8_t>(header.generation);
    out[5] = static_cast<uint8_t>(header.generation >> 8);
    out[6] = header.reserved;
    out[7] = header.flags;
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(header.serviceID >> (8 * i));
}

std::optional<CCP> ccp_decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < kCCPHeaderSize) return std::nullopt;
    CCP h;
    h.length = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    h.version = bytes[2] & 0x0f;
    h.command = bytes[2] >> 4;
    h.channel = bytes[3];
    h.generation = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    h.reserved = bytes[6];
    h.flags = bytes[7];
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | bytes[8 + i];
    h.serviceID = id;
    return h;
}

CCP ccp_data_header(uint8_t channel, uint16_t generation, uint64_t serviceID, size_t payloadSize, bool logFlag) {
    CCP h;
    h.length = static_cast<uint16_t>(payloadSize + kCCPHeaderSize);
    h.command = ccp_data;
    h.channel = channel;
    h.generation = generation;
    h.flags = logFlag ? kCCPFlagLog : 0;
    h.serviceID = serviceID;
    return h;
}

CCP ccp_close_header(uint8_t channel, uint16_t generation, uint64_t serviceID, bool logFlag) {
    CCP h = ccp_data_header(channel, generation, serviceID, 0, logFlag);
    h.command = ccp_close;
    return h;
}

CCP ccp_ping_header(uint64_t statusServiceHash) {
    CCP h;
    h.command = ccp_ping;
    h.serviceID = statusServiceHash;
    return h;
}

CCPHeaderCheck ccp_check_header(const CCP& header) {
    CCPHeaderCheck check;
    if (header.version != kCCPVersion) {
        check.verdict = CCPHeaderCheck::Verdict::UnsupportedVersion;
    } else if (header.length < kCCPHeaderSize) {
        check.verdict = CCPHeaderCheck::Verdict::InvalidLength;
    } else {
        check.payloadSize = header.length - kCCPHeaderSize;
    }
    return check;
}

uint32_t pipenel_clamp_record_size(int64_t configured) {
    if (configured <= 0) return kPipenelDefaultRecordSize;
    // The 16-bit length cannot describe a larger record; a larger setting would wrap the length
    // and desynchronise the stream.
    if (configured > static_cast<int64_t>(kCCPMaximumPayload)) return static_cast<uint32_t>(kCCPMaximumPayload);
    return static_cast<uint32_t>(configured);
}
