#pragma once

// The socket transport's datagram: one message per SOCK_SEQPACKET datagram.
//
// Header, 32 bytes, little-endian:
//   0  u32 magic 0x4350514B ("KQPC")     4  u16 version (1)     6  u16 flags
//   8  u64 message id (per sending side, from 1)
//  16  u64 reply-to id (the message answered; 0 unless flags has kIsReply)
//  24  u32 descriptor count (SCM_RIGHTS descriptors that came with the datagram, body memfd included)
//  28  u32 body length
// Flags: kWantsReply 1, kIsReply 2, kBodyInMemfd 4 (the body is in the last descriptor, a sealed
// memfd of exactly body-length bytes, used for bodies over kMaxInlineBody), kAccepted 8 (alone, no
// body, no descriptors, ids 0: the server's first datagram on a connection, sent once it has taken
// the client's identity; not a message).
//
// Body: one value, a dictionary at the top. Each value is a tag byte and its payload:
//   0 null  1 false  2 true  3 int64 (8)  4 uint64 (8)  5 double (8, IEEE)  6 string (u32 n, n bytes)
//   7 data (u32 n, n bytes)  8 date (i64 ns since 1970)  9 uuid (16)
//   10 array (u32 count, values)  11 dictionary (u32 count, count x (u32 n, key bytes, value))
//   12 fd (u32 descriptor index)  13 Mach send right (u32 descriptor index)
//   14 endpoint (u32 n, address bytes)  15 error (u32 n, description bytes)
// Decoding is bounded: depth at most kMaxDepth, every count and length checked against the bytes
// left, descriptor indexes against the count received. Connections have no wire form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/qpc/Object.h"

namespace kestros::qpc::wire {

inline constexpr uint32_t kMagic = 0x4350514B;
inline constexpr uint16_t kVersion = 1;
inline constexpr uint16_t kWantsReply = 1;
inline constexpr uint16_t kIsReply = 2;
inline constexpr uint16_t kBodyInMemfd = 4;
inline constexpr uint16_t kAccepted = 8;
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kMaxInlineBody = 128 * 1024;
inline constexpr size_t kMaxBody = 64 * 1024 * 1024;
inline constexpr size_t kMaxDescriptors = 64;
inline constexpr int kMaxDepth = 64;

struct Header {
    uint16_t flags = 0;
    uint64_t id = 0;
    uint64_t replyTo = 0;
    uint32_t fdCount = 0;
    uint32_t bodyLength = 0;
};

void encodeHeader(const Header& h, uint8_t out[kHeaderSize]);
Result<Header> decodeHeader(std::span<const uint8_t> bytes);

// Appends the body of o; descriptors it holds are appended to fds (borrowed, not duplicated).
Status encodeBody(const Object& o, std::vector<uint8_t>& out, std::vector<int>& fds);
// Decodes a body; descriptor objects duplicate the descriptors they name (fds stay the caller's).
Result<ObjectPtr> decodeBody(std::span<const uint8_t> bytes, std::span<const int> fds);

}  // namespace kestros::qpc::wire
