#pragma once

// The relay's record header: 16 bytes in front of every unit of data on a relay connection. Only
// `length` travels big-endian; `generation` and `serviceID` travel little-endian.
//
//   0  length      u16 BE, whole record including the header, at least 16
//   2  version     low nibble, only 0
//   2  command     high nibble
//   3  channel     0 control, 1-255 a client
//   4  generation  u16 LE
//   6  reserved    0
//   7  flags       0x01 log, 0x02 closing
//   8  serviceID   u64 LE

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

enum : uint8_t {
    ccp_data = 0,
    ccp_close = 1,
    ccp_noroute = 2,
    ccp_exception = 3,
    ccp_ping = 4,
    ccp_identity = 5,
};

inline constexpr uint8_t kCCPFlagLog = 0x01;
inline constexpr uint8_t kCCPFlagClosing = 0x02;
inline constexpr size_t kCCPHeaderSize = 16;
// The largest payload the 16-bit length can express.
inline constexpr size_t kCCPMaximumPayload = 65535 - kCCPHeaderSize;
inline constexpr uint8_t kCCPVersion = 0;

// The status service the health ping is addressed to.
inline constexpr const char* kPipenelStatusServiceName = "quillon.pipenel.status";

#pragma pack(push, 1)
// The header as the daemon holds it, fields in host order.
struct CCP {
    uint16_t length = kCCPHeaderSize;
    uint8_t version : 4 = 0;
    uint8_t command : 4 = 0;
    uint8_t channel = 0;
    uint16_t generation = 0;
    uint8_t reserved = 0;
    uint8_t flags = 0;
    uint64_t serviceID = 0;
};
#pragma pack(pop)
static_assert(sizeof(CCP) == kCCPHeaderSize);

// "ccp_data" ... "ccp_identity"; "?" above 5.
const char* ccp_command_name(unsigned command);

// The wire bytes of a header.
void ccp_encode(const CCP& header, uint8_t out[kCCPHeaderSize]);
// The header of 16 wire bytes; none when fewer are given. Validity (version, length) is the
// reader's to judge, so that it can name what was wrong.
std::optional<CCP> ccp_decode(std::span<const uint8_t> bytes);

// The headers the daemon writes.
CCP ccp_data_header(uint8_t channel, uint16_t generation, uint64_t serviceID, size_t payloadSize, bool logFlag);
CCP ccp_close_header(uint8_t channel, uint16_t generation, uint64_t serviceID, bool logFlag);
CCP ccp_ping_header(uint64_t statusServiceHash);

// What a reader of a record stream does with a header: read that many payload bytes, or stop.
struct CCPHeaderCheck {
    enum class Verdict { Ok, UnsupportedVersion, InvalidLength } verdict = Verdict::Ok;
    size_t payloadSize = 0;
};
CCPHeaderCheck ccp_check_header(const CCP& header);

// Records the daemon can configure: a record size of 0 means 1268, and a size above what the
// 16-bit length can carry is limited to it.
inline constexpr uint32_t kPipenelDefaultRecordSize = 1268;
uint32_t pipenel_clamp_record_size(int64_t configured);
