#pragma once

// The frames between a station and the radio-medium broker, on a Unix stream socket.
//
// A frame is a 4-byte big-endian length N (1 <= N <= kMaxFrameBody) followed by N body bytes. The
// body starts with the kind byte; the fields of the kind follow in order. Field encodings: u8; u64
// (8 bytes big-endian); text and bytes (u32 big-endian length, then that many bytes); a device
// record (five texts: unique id, name, model identifier, product name, build version); an answer
// (u8 1 then bytes, or u8 0 then an error: text domain, u64 code as two's complement, u32 count of
// user-info entries, each a text key, a u8 tag and its value: 0 text, 1 u64 integer as two's
// complement, 2 u64 bits of a double, 3 u8 boolean 0/1; the description is the entry
// "NSLocalizedDescription"; an underlying error travels as the entries that describe it). A body
// with bytes left over, a field running past the body, an unknown kind or tag, or a length over
// the limit does not decode.
//
//   station -> broker                         broker -> station
//   1 Join       device                       5 Found     device
//   2 Advertise  service, payload, options    6 Lost      device
//   3 Request    id, to unique id, service,   7 Advert    from unique id, service, payload, options
//                body                         8 Incoming  id, from device, service, body
//   4 Answer     id, answer                   9 Answered  id, answer
//                                             10 Refused  reason text (join refused; then closes)
//                                             11 Joined   (join accepted)

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/bt/Medium.h"

namespace kestros::bt::wire {

inline constexpr uint32_t kMaxFrameBody = 1u << 20;

enum class Kind : uint8_t {
    Join = 1,
    Advertise = 2,
    Request = 3,
    Answer = 4,
    Found = 5,
    Lost = 6,
    Advert = 7,
    Incoming = 8,
    Answered = 9,
    Refused = 10,
    Joined = 11,
};

struct Frame {
    Kind kind = Kind::Join;
    DeviceRecord device;       // Join, Found, Lost, Incoming
    std::string uniqueID;      // Request (to), Advert (from)
    std::string service;       // Advertise, Request, Advert, Incoming
    Bytes payload;             // Advertise, Advert; the body of Request and Incoming
    Bytes options;             // Advertise, Advert
    uint64_t requestID = 0;    // Request, Answer, Incoming, Answered
    std::optional<Result<Bytes>> answer;  // Answer, Answered
    std::string reason;        // Refused
};

// The whole frame, length prefix included.
Bytes encode(const Frame& frame);
// One frame body (without the length prefix).
Result<Frame> decodeBody(const uint8_t* data, size_t size);

// Collects stream bytes and cuts them into frames.
class FrameReader {
public:
    void append(const uint8_t* data, size_t size);
    // The next whole frame, none when more bytes are needed, an error when the stream is broken
    // (the connection must then be closed: the reader stays failed).
    std::optional<Result<Frame>> next();

private:
    Bytes buffer_;
    size_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace kestros::bt::wire
