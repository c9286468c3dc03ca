#pragma once

// Mach routine messages in the device's byte layout: 32-bit little-endian words, a 24-byte
// header, 12-byte descriptors, the 8-byte NDR record, 4-byte alignment and the format-0 audit
// trailer. Every structure here is the wire layout itself (the host is little-endian), so a
// message is a plain byte buffer that starts with a mach_msg_header_t.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::mach {

// ---- scalar types ---------------------------------------------------------------------------

using natural_t = uint32_t;
using integer_t = int32_t;
using boolean_t = int32_t;
using kern_return_t = int32_t;
using mach_port_t = uint32_t;  // a name in this process's port-name table
using mach_port_name_t = uint32_t;
using mach_port_right_t = uint32_t;
using mach_port_type_t = uint32_t;
using mach_port_urefs_t = uint32_t;
using mach_port_delta_t = int32_t;
using mach_port_flavor_t = int32_t;
using mach_msg_return_t = kern_return_t;
using mach_msg_bits_t = uint32_t;
using mach_msg_size_t = uint32_t;
using mach_msg_id_t = int32_t;
using mach_msg_option_t = int32_t;
using mach_msg_timeout_t = uint32_t;  // milliseconds
using mach_msg_type_name_t = uint32_t;
using mach_msg_type_number_t = uint32_t;
using mach_msg_descriptor_type_t = uint32_t;
using mach_msg_copy_options_t = uint32_t;
using mach_msg_trailer_type_t = uint32_t;
using mach_msg_trailer_size_t = uint32_t;
// Out-of-line memory is named by a 32-bit address in this process's region table (see Port.h:
// vmAllocateCopy, vmPointer, vm_deallocate), as on the 32-bit device.
using vm_address_t = uint32_t;
using vm_size_t = uint32_t;
using vm_offset_t = uint32_t;
using task_t = mach_port_t;
using ipc_space_t = mach_port_t;

constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr mach_port_t MACH_PORT_DEAD = ~0u;
constexpr bool MACH_PORT_VALID(mach_port_t name) {
    return name != MACH_PORT_NULL && name != MACH_PORT_DEAD;
}

// ---- return codes ---------------------------------------------------------------------------

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
constexpr kern_return_t KERN_NAME_EXISTS = 13;
constexpr kern_return_t KERN_INVALID_NAME = 15;
constexpr kern_return_t KERN_INVALID_TASK = 16;
constexpr kern_return_t KERN_INVALID_RIGHT = 17;
constexpr kern_return_t KERN_INVALID_VALUE = 18;
constexpr kern_return_t KERN_UREFS_OVERFLOW = 19;

constexpr mach_msg_return_t MACH_MSG_SUCCESS = 0;
constexpr mach_msg_return_t MACH_SEND_NO_BUFFER = 0x1000000d;
constexpr mach_msg_return_t MACH_SEND_INVALID_DATA = 0x10000002;
constexpr mach_msg_return_t MACH_SEND_INVALID_DEST = 0x10000003;
constexpr mach_msg_return_t MACH_SEND_TIMED_OUT = 0x10000004;
constexpr mach_msg_return_t MACH_SEND_INVALID_RIGHT = 0x10000007;
constexpr mach_msg_return_t MACH_SEND_MSG_TOO_SMALL = 0x10000008;
constexpr mach_msg_return_t MACH_SEND_INVALID_REPLY = 0x10000009;
constexpr mach_msg_return_t MACH_SEND_INVALID_MEMORY = 0x1000000c;
constexpr mach_msg_return_t MACH_SEND_TOO_LARGE = 0x1000000e;
constexpr mach_msg_return_t MACH_SEND_INVALID_TYPE = 0x1000000f;
constexpr mach_msg_return_t MACH_SEND_INVALID_HEADER = 0x10000010;
constexpr mach_msg_return_t MACH_RCV_INVALID_NAME = 0x10004002;
constexpr mach_msg_return_t MACH_RCV_TIMED_OUT = 0x10004003;
constexpr mach_msg_return_t MACH_RCV_TOO_LARGE = 0x10004004;
constexpr mach_msg_return_t MACH_RCV_INTERRUPTED = 0x10004005;
constexpr mach_msg_return_t MACH_RCV_INVALID_DATA = 0x10004008;
constexpr mach_msg_return_t MACH_RCV_PORT_DIED = 0x10004009;
constexpr mach_msg_return_t MACH_RCV_HEADER_ERROR = 0x1000400b;
constexpr mach_msg_return_t MACH_RCV_BODY_ERROR = 0x1000400c;

// Codes of the routine-stub convention.
constexpr kern_return_t MIG_TYPE_ERROR = -300;
constexpr kern_return_t MIG_REPLY_MISMATCH = -301;
constexpr kern_return_t MIG_REMOTE_ERROR = -302;
constexpr kern_return_t MIG_BAD_ID = -303;
constexpr kern_return_t MIG_BAD_ARGUMENTS = -304;
constexpr kern_return_t MIG_NO_REPLY = -305;
constexpr kern_return_t MIG_EXCEPTION = -306;
constexpr kern_return_t MIG_ARRAY_TOO_LARGE = -307;
constexpr kern_return_t MIG_SERVER_DIED = -308;
constexpr kern_return_t MIG_TRAILER_ERROR = -309;

constexpr kern_return_t BOOTSTRAP_SUCCESS = 0;
constexpr kern_return_t BOOTSTRAP_NOT_PRIVILEGED = 1100;
constexpr kern_return_t BOOTSTRAP_NAME_IN_USE = 1101;
constexpr kern_return_t BOOTSTRAP_UNKNOWN_SERVICE = 1102;
constexpr kern_return_t BOOTSTRAP_SERVICE_ACTIVE = 1103;

// A short text for a code ("send: invalid destination port" and the like).
const char* mach_error_string(kern_return_t code);

// ---- header bits ----------------------------------------------------------------------------

constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_RECEIVE = 16;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND = 17;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MOVE_SEND_ONCE = 18;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_COPY_SEND = 19;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND = 20;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_MAKE_SEND_ONCE = 21;
// What a receiver sees.
constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_RECEIVE = MACH_MSG_TYPE_MOVE_RECEIVE;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND = MACH_MSG_TYPE_MOVE_SEND;
constexpr mach_msg_type_name_t MACH_MSG_TYPE_PORT_SEND_ONCE = MACH_MSG_TYPE_MOVE_SEND_ONCE;

constexpr mach_msg_bits_t MACH_MSGH_BITS_ZERO = 0;
constexpr mach_msg_bits_t MACH_MSGH_BITS_REMOTE_MASK = 0x0000001f;
constexpr mach_msg_bits_t MACH_MSGH_BITS_LOCAL_MASK = 0x00001f00;
constexpr mach_msg_bits_t MACH_MSGH_BITS_VOUCHER_MASK = 0x001f0000;
constexpr mach_msg_bits_t MACH_MSGH_BITS_COMPLEX = 0x80000000u;

constexpr mach_msg_bits_t MACH_MSGH_BITS(mach_msg_type_name_t remote, mach_msg_type_name_t local) {
    return remote | (local << 8);
}
constexpr mach_msg_bits_t MACH_MSGH_BITS_SET(mach_msg_type_name_t remote, mach_msg_type_name_t local,
                                             mach_msg_type_name_t voucher, mach_msg_bits_t other) {
    return MACH_MSGH_BITS(remote, local) | (voucher << 16) | other;
}
constexpr mach_msg_type_name_t MACH_MSGH_BITS_REMOTE(mach_msg_bits_t bits) {
    return bits & MACH_MSGH_BITS_REMOTE_MASK;
}
constexpr mach_msg_type_name_t MACH_MSGH_BITS_LOCAL(mach_msg_bits_t bits) {
    return (bits & MACH_MSGH_BITS_LOCAL_MASK) >> 8;
}
constexpr mach_msg_type_name_t MACH_MSGH_BITS_VOUCHER(mach_msg_bits_t bits) {
    return (bits & MACH_MSGH_BITS_VOUCHER_MASK) >> 16;
}

// ---- options --------------------------------------------------------------------------------

constexpr mach_msg_option_t MACH_MSG_OPTION_NONE = 0;
constexpr mach_msg_option_t MACH_SEND_MSG = 0x00000001;
constexpr mach_msg_option_t MACH_RCV_MSG = 0x00000002;
constexpr mach_msg_option_t MACH_RCV_LARGE = 0x00000004;
constexpr mach_msg_option_t MACH_SEND_TIMEOUT = 0x00000010;
constexpr mach_msg_option_t MACH_RCV_TIMEOUT = 0x00000100;
constexpr mach_msg_timeout_t MACH_MSG_TIMEOUT_NONE = 0;

constexpr mach_msg_trailer_type_t MACH_MSG_TRAILER_FORMAT_0 = 0;
constexpr uint32_t MACH_RCV_TRAILER_NULL = 0;
constexpr uint32_t MACH_RCV_TRAILER_SEQNO = 1;
constexpr uint32_t MACH_RCV_TRAILER_SENDER = 2;
constexpr uint32_t MACH_RCV_TRAILER_AUDIT = 3;
constexpr mach_msg_option_t MACH_RCV_TRAILER_TYPE(uint32_t type) { return int32_t((type & 0xf) << 28); }
constexpr mach_msg_option_t MACH_RCV_TRAILER_ELEMENTS(uint32_t elements) {
    return int32_t((elements & 0xf) << 24);
}
constexpr uint32_t GET_RCV_ELEMENTS(mach_msg_option_t option) { return (uint32_t(option) >> 24) & 0xf; }

// ---- descriptors ----------------------------------------------------------------------------

constexpr mach_msg_descriptor_type_t MACH_MSG_PORT_DESCRIPTOR = 0;
constexpr mach_msg_descriptor_type_t MACH_MSG_OOL_DESCRIPTOR = 1;
constexpr mach_msg_descriptor_type_t MACH_MSG_OOL_PORTS_DESCRIPTOR = 2;
constexpr mach_msg_descriptor_type_t MACH_MSG_OOL_VOLATILE_DESCRIPTOR = 3;
constexpr mach_msg_copy_options_t MACH_MSG_PHYSICAL_COPY = 0;
constexpr mach_msg_copy_options_t MACH_MSG_VIRTUAL_COPY = 1;
constexpr mach_msg_copy_options_t MACH_MSG_ALLOCATE = 2;

// The NDR record of the device: little-endian integers, ASCII characters, IEEE floats.
struct NDR_record_t {
    uint8_t mig_vers, if_vers, reserved1, mig_encoding, int_rep, char_rep, float_rep, reserved2;
};
inline constexpr NDR_record_t NDR_record{0, 0, 0, 0, 1, 0, 0, 0};

struct mach_msg_header_t {
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;
    mach_port_t msgh_voucher_port;  // reserved word
    mach_msg_id_t msgh_id;
};

struct mach_msg_body_t {
    mach_msg_size_t msgh_descriptor_count;
};

// Both descriptor kinds share the last word: the type in bits 24-31.
struct mach_msg_type_descriptor_t {
    uint32_t pad1;
    uint32_t pad2;
    uint32_t flags;
    mach_msg_descriptor_type_t type() const { return flags >> 24; }
};

// Out-of-line memory: address, size, then deallocate (bits 0-7), copy option (bits 8-15) and
// type (bits 24-31).
struct mach_msg_ool_descriptor_t {
    vm_address_t address;
    mach_msg_size_t size;
    uint32_t flags;

    static constexpr uint32_t makeFlags(bool deallocate, mach_msg_copy_options_t copy) {
        return (deallocate ? 1u : 0u) | (copy << 8) | (MACH_MSG_OOL_DESCRIPTOR << 24);
    }
    bool deallocate() const { return (flags & 0xff) != 0; }
    mach_msg_copy_options_t copy() const { return (flags >> 8) & 0xff; }
    mach_msg_descriptor_type_t type() const { return flags >> 24; }
};

// A port right: name, 4 bytes of padding, then disposition (bits 16-23) and type (bits 24-31).
struct mach_msg_port_descriptor_t {
    mach_port_t name;
    uint32_t pad1;
    uint32_t flags;

    static constexpr uint32_t makeFlags(mach_msg_type_name_t disposition) {
        return (disposition << 16) | (MACH_MSG_PORT_DESCRIPTOR << 24);
    }
    mach_msg_type_name_t disposition() const { return (flags >> 16) & 0xff; }
    mach_msg_descriptor_type_t type() const { return flags >> 24; }
};

// Eight words; word 5 is the sender's process id, word 7 its start time's low half (the pid
// version) and word 6 the high half, so that the whole start time tells a reused pid apart.
struct audit_token_t {
    uint32_t val[8];
};
struct security_token_t {
    uint32_t val[2];
};

struct mach_msg_trailer_t {
    mach_msg_trailer_type_t msgh_trailer_type;
    mach_msg_trailer_size_t msgh_trailer_size;
};

// Format 0 with every element up to the audit token; the token sits at trailer offset 20.
struct mach_msg_audit_trailer_t {
    mach_msg_trailer_type_t msgh_trailer_type;
    mach_msg_trailer_size_t msgh_trailer_size;
    uint32_t msgh_seqno;
    security_token_t msgh_sender;
    audit_token_t msgh_audit;
};

// The reply that carries only a return code (36 bytes).
struct mig_reply_error_t {
    mach_msg_header_t Head;
    NDR_record_t NDR;
    kern_return_t RetCode;
};

// What a port's receiver gets when a send-once right to it died unused.
struct mach_send_once_notification_t {
    mach_msg_header_t not_header;
    NDR_record_t NDR;
};

constexpr mach_msg_id_t MACH_NOTIFY_FIRST = 64;
constexpr mach_msg_id_t MACH_NOTIFY_PORT_DELETED = 65;
constexpr mach_msg_id_t MACH_NOTIFY_NO_SENDERS = 70;
constexpr mach_msg_id_t MACH_NOTIFY_SEND_ONCE = 71;
constexpr mach_msg_id_t MACH_NOTIFY_DEAD_NAME = 72;

// Messages whose remote disposition is a send-once right are sent without a time-out.
constexpr uint32_t kMigReplyIdOffset = 100;
// The id of the reply to a request: ids are 32-bit words that wrap, whatever a peer sends.
constexpr mach_msg_id_t migReplyId(mach_msg_id_t request) {
    return mach_msg_id_t(uint32_t(request) + kMigReplyIdOffset);
}

static_assert(sizeof(NDR_record_t) == 8);
static_assert(sizeof(mach_msg_header_t) == 24);
static_assert(sizeof(mach_msg_body_t) == 4);
static_assert(sizeof(mach_msg_ool_descriptor_t) == 12);
static_assert(sizeof(mach_msg_port_descriptor_t) == 12);
static_assert(sizeof(mach_msg_type_descriptor_t) == 12);
static_assert(sizeof(audit_token_t) == 32);
static_assert(sizeof(mach_msg_trailer_t) == 8);
static_assert(sizeof(mach_msg_audit_trailer_t) == 52);
static_assert(offsetof(mach_msg_audit_trailer_t, msgh_audit) == 20);
static_assert(sizeof(mig_reply_error_t) == 36);
static_assert(sizeof(mach_send_once_notification_t) == 32);

// Message sizes are rounded to 4 bytes; the trailer starts there.
constexpr mach_msg_size_t round_msg(mach_msg_size_t size) { return (size + 3) & ~3u; }

// Strings travel as offset word (0), count (bytes with the NUL) and the bytes padded to 4.
constexpr size_t kMaxStringCount = 1024;

// The audit token of a received message: the trailer after the message's rounded size, when it
// is of format 0 and at least 32 bytes long; else 32 zero bytes. `bufferSize` bounds the read.
audit_token_t auditTokenFromTrailer(const mach_msg_header_t* message, size_t bufferSize);
inline uint32_t audit_token_to_pid(const audit_token_t& token) { return token.val[5]; }
// The sender's whole start time (clock ticks since boot), as identifying the process needs it.
inline uint64_t audit_token_to_start_time(const audit_token_t& token) {
    return (uint64_t(token.val[6]) << 32) | token.val[7];
}
// The token of a sender as the kernel credentials and the start time show it.
audit_token_t auditTokenOfSender(uint32_t uid, uint32_t gid, int32_t pid, uint64_t startTime);

// ---- packing --------------------------------------------------------------------------------

// Builds one message in wire order. Sizes come out right by construction; finish() writes the
// total size into the header and the descriptor count into the body.
class MessageWriter {
public:
    MessageWriter(mach_msg_bits_t bits, mach_port_t remote, mach_port_t local, mach_msg_id_t id);

    // Marks the message complex and adds the descriptor count; descriptors follow.
    MessageWriter& body();
    MessageWriter& ool(vm_address_t address, mach_msg_size_t size, bool deallocate = false,
                       mach_msg_copy_options_t copy = MACH_MSG_VIRTUAL_COPY);
    MessageWriter& port(mach_port_t name, mach_msg_type_name_t disposition);
    MessageWriter& ndr();
    MessageWriter& int32(int32_t v);
    MessageWriter& uint32(uint32_t v);
    // One byte in a 4-byte slot.
    MessageWriter& boolean(bool v);
    MessageWriter& float32(float v);
    MessageWriter& float64(double v);
    // Offset word, count (with NUL), bytes padded to 4. False (and nothing written) when the
    // text with its NUL exceeds 1024 bytes.
    bool string(std::string_view text);
    // A fixed-size NUL-terminated character array, filled by bounded copy (truncated, always
    // terminated, zero-filled), padded to 4.
    MessageWriter& chars(std::string_view text, size_t arraySize);
    MessageWriter& bytes(const void* data, size_t size);  // padded to 4

    const std::vector<uint8_t>& finish();
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(buf_.data()); }
    size_t size() const { return buf_.size(); }

private:
    void put(const void* p, size_t n);
    void pad();
    std::vector<uint8_t> buf_;
    size_t bodyOffset_ = 0;
    uint32_t descriptors_ = 0;
};

// Reads one message with bounds checks. Every read after a failure fails; ok() tells.
class MessageReader {
public:
    MessageReader(const void* message, size_t size);

    const mach_msg_header_t& header() const { return header_; }
    bool isComplex() const { return (header_.msgh_bits & MACH_MSGH_BITS_COMPLEX) != 0; }

    bool body(uint32_t& count);
    bool ool(mach_msg_ool_descriptor_t& d);
    bool port(mach_msg_port_descriptor_t& d);
    bool ndr();
    bool int32(int32_t& v);
    bool uint32(uint32_t& v);
    bool boolean(bool& v);
    bool float32(float& v);
    bool float64(double& v);
    // MIG_BAD_ARGUMENTS when the count exceeds 1024, runs past the message or holds no NUL.
    kern_return_t string(std::string& out);
    // A fixed-size array: the text up to the first NUL (or the whole array).
    bool chars(std::string& out, size_t arraySize);
    bool bytes(void* out, size_t size);  // padded to 4
    bool skip(size_t size);

    size_t offset() const { return pos_; }
    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    bool atEnd() const { return ok_ && pos_ == size_; }
    bool ok() const { return ok_; }

private:
    bool take(void* out, size_t n);
    const uint8_t* p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
    mach_msg_header_t header_{};
};

// Fills a 36-byte error reply for a request: the request's remote disposition only, its reply
// port, id + 100, the NDR record and the code.
void fillErrorReply(const mach_msg_header_t& request, mig_reply_error_t& reply, kern_return_t code);

// Lower-case hex of bytes, for golden-byte tests and logs.
std::string toHex(std::span<const uint8_t> bytes);

}  // namespace kestros::mach
