#pragma once

// The shell's routine messages: typed arguments and results in the routine-stub layout, shared
// by the shell (which unpacks requests and packs replies) and its clients (the reverse).
//
// Request: header; when a data block or a port right is passed, the complex bit, a descriptor
// count of 1 and its 12-byte descriptor; when there are inline arguments or data, the NDR record
// and the arguments in order (int32, boolean and float32 in 4 bytes, float64 in 8, a string as
// offset word, count with NUL (at most 1024) and bytes padded to 4, a data block as its byte
// count). Reply: header (routine + 100), then either NDR and return code followed by the results
// (a success without data), or the complex form with the data's descriptor, NDR and the inline
// results (a success with data), or the 36-byte error reply.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestros/mach/Message.h"

namespace kestros::wlx {

enum class MigType { Int32, Boolean, Float32, Float64, String, Data, Port };

// A string is its raw bytes without the NUL (not necessarily UTF-8); data is a byte block; a port
// is a name in this process's table.
using MigValue = std::variant<int32_t, bool, float, double, std::string, std::vector<uint8_t>, mach::mach_port_t>;

// The value's type (Port for a mach_port_t, String for a std::string, and so on).
MigType migTypeOf(const MigValue& value);
const char* migTypeName(MigType type);

// ---- the serving side ----

// Unpacks a received request of the routine whose arguments are `types`: 0, or -300 (a
// descriptor of the wrong type or disposition, a data size that differs from its count) or -304
// (size, complex bit, descriptor count, string count or NUL). `size` bounds every read. Data
// comes out copied; ports come out as the names the message carried (the caller owns them).
mach::kern_return_t migUnpackRequest(const mach::mach_msg_header_t* request, size_t size,
                                     std::span<const MigType> types, std::vector<MigValue>& out);

// The audit token of the request, or MIG_TRAILER_ERROR when the trailer is not of format 0 or
// shorter than 32 bytes. `bufferSize` bounds the read.
mach::kern_return_t migRequestAuditToken(const mach::mach_msg_header_t* request, size_t bufferSize,
                                         mach::audit_token_t& token);

// Packs a reply into `reply` (capacity bytes). A code other than 0 gives the 36-byte error reply.
// A data result is handed out of line from a region that stays valid until the next reply packed
// on this thread (the reply is sent before that). False when the results do not fit.
bool migPackReply(const mach::mach_msg_header_t& request, mach::mach_msg_header_t* reply, size_t capacity,
                  mach::kern_return_t code, std::span<const MigValue> results);

// The largest reply of a routine with these results.
size_t migMaxReplySize(std::span<const MigType> results);

// ---- the client side ----

// A request to `remote` (copied send right; reply through the thread's reply port, which the call
// fills in). Data goes out of line; a port is moved. False when a string does not fit.
bool migPackRequest(mach::mach_msg_id_t id, std::span<const MigValue> arguments, std::vector<uint8_t>& out);

// Reads a reply: its return code (the error reply's code, 0 for a success), with the results
// when it is 0. MIG_REPLY_MISMATCH for a reply of another routine, MIG_TYPE_ERROR for a shape
// that does not match `types`. Out-of-line data is copied out and its region released.
mach::kern_return_t migUnpackReply(const mach::mach_msg_header_t* reply, size_t size, mach::mach_msg_id_t requestId,
                                   std::span<const MigType> types, std::vector<MigValue>& out);

}  // namespace kestros::wlx
