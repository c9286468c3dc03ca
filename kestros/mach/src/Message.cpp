/*
 * Packs and unpacks messages as flat byte buffers, and builds the audit tokens and error replies
 * that go with them. The writer starts from a header of size 0, appends fields in wire order, and
 * fills in the size and descriptor count in finish(). The reader walks the same layout with one
 * cursor, and its first failed bounds check makes all later reads fail. Strings, arrays and byte
 * blocks are padded with round_msg on both sides, so a layout change must be made in both classes.
 */
#include "kestros/mach/Message.h"

#include <algorithm>

namespace kestros::mach {

// Each result is a string literal, so callers can keep the pointer and print it without a null
// check.
const char* mach_error_string(kern_return_t code) {
    switch (code) {
        case KERN_SUCCESS: return "success";
        case KERN_INVALID_ADDRESS: return "kernel: invalid address";
        case KERN_INVALID_ARGUMENT: return "kernel: invalid argument";
        case KERN_FAILURE: return "kernel: failure";
        case KERN_RESOURCE_SHORTAGE: return "kernel: out of resources";
        case KERN_NAME_EXISTS: return "kernel: name already in use";
        case KERN_INVALID_NAME: return "kernel: no such port name";
        case KERN_INVALID_RIGHT: return "kernel: name does not hold that right";
        case KERN_INVALID_VALUE: return "kernel: invalid value";
        case MACH_SEND_NO_BUFFER: return "send: no buffer for the message";
        case MACH_SEND_INVALID_DATA: return "send: invalid message buffer";
        case MACH_SEND_INVALID_DEST: return "send: invalid destination port";
        case MACH_SEND_TIMED_OUT: return "send: timed out";
        case MACH_SEND_INVALID_RIGHT: return "send: invalid port right in the body";
        case MACH_SEND_MSG_TOO_SMALL: return "send: message too small for its contents";
        case MACH_SEND_INVALID_REPLY: return "send: invalid reply port";
        case MACH_SEND_INVALID_MEMORY: return "send: invalid out-of-line memory";
        case MACH_SEND_TOO_LARGE: return "send: message too large";
        case MACH_SEND_INVALID_TYPE: return "send: invalid descriptor type";
        case MACH_SEND_INVALID_HEADER: return "send: invalid header";
        case MACH_RCV_INVALID_NAME: return "receive: no receive right of that name";
        case MACH_RCV_TIMED_OUT: return "receive: timed out";
        case MACH_RCV_TOO_LARGE: return "receive: message larger than the buffer";
        case MACH_RCV_INTERRUPTED: return "receive: interrupted";
        case MACH_RCV_INVALID_DATA: return "receive: invalid message buffer";
        case MACH_RCV_PORT_DIED: return "receive: port destroyed while waiting";
        case MACH_RCV_HEADER_ERROR: return "receive: header error";
        case MACH_RCV_BODY_ERROR: return "receive: body error";
        case MIG_TYPE_ERROR: return "routine: reply of the wrong shape";
        case MIG_REPLY_MISMATCH: return "routine: unexpected reply id";
        case MIG_REMOTE_ERROR: return "routine: server reported an error";
        case MIG_BAD_ID: return "routine: unknown routine id";
        case MIG_BAD_ARGUMENTS: return "routine: request of the wrong shape";
        case MIG_NO_REPLY: return "routine: no reply";
        case MIG_EXCEPTION: return "routine: server raised an exception";
        case MIG_ARRAY_TOO_LARGE: return "routine: array larger than the buffer";
        case MIG_SERVER_DIED: return "routine: server died";
        case MIG_TRAILER_ERROR: return "routine: trailer of unknown format";
        case BOOTSTRAP_NOT_PRIVILEGED: return "bootstrap: not privileged";
        case BOOTSTRAP_NAME_IN_USE: return "bootstrap: name in use";
        case BOOTSTRAP_UNKNOWN_SERVICE: return "bootstrap: unknown service";
        case BOOTSTRAP_SERVICE_ACTIVE: return "bootstrap: service already active";
        default: return "unknown error";
    }
}

// The trailer sits behind the message at its rounded size, so bufferSize must count the whole
// buffer, not just the message. A failed check gives an all-zero token.
audit_token_t auditTokenFromTrailer(const mach_msg_header_t* message, size_t bufferSize) {
    audit_token_t token{};
    if (!message || bufferSize < sizeof(mach_msg_header_t)) return token;
    size_t at = round_msg(message->msgh_size);
    // The first test catches a size whose rounding wraps in 32 bits: 0xFFFFFFFE would become 0.
    // The second must come before the subtraction, which is unsigned and would wrap too.
    if (at < message->msgh_size || bufferSize < at || bufferSize - at < sizeof(mach_msg_trailer_t)) return token;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(message) + at;
    mach_msg_trailer_t t;
    std::memcpy(&t, base, sizeof t);
    constexpr size_t kTokenAt = offsetof(mach_msg_audit_trailer_t, msgh_audit);
    // The size stated in the trailer is not enough by itself; the buffer must also hold the whole
    // token from its offset.
    if (t.msgh_trailer_type != MACH_MSG_TRAILER_FORMAT_0 || t.msgh_trailer_size < 32 ||
        bufferSize - at < kTokenAt + sizeof token)
        return token;
    std::memcpy(&token, base + kTokenAt, sizeof token);
    return token;
}

audit_token_t auditTokenOfSender(uint32_t uid, uint32_t gid, int32_t pid, uint64_t startTime) {
    audit_token_t token{};
    token.val[0] = uid;  // audit user
    token.val[1] = uid;  // effective user
    token.val[2] = gid;  // effective group
    token.val[3] = uid;  // real user
    token.val[4] = gid;  // real group
    token.val[5] = uint32_t(pid);
    // The start time is split high word first: 0x100000002 gives val[6] = 1 and val[7] = 2.
    // Together with the pid it tells a process from a later one with the same pid.
    token.val[6] = uint32_t(startTime >> 32);
    token.val[7] = uint32_t(startTime);
    return token;
}

// ---- writer ---------------------------------------------------------------------------------

MessageWriter::MessageWriter(mach_msg_bits_t bits, mach_port_t remote, mach_port_t local, mach_msg_id_t id) {
    // The size stays 0 until finish() knows the full length.
    mach_msg_header_t h{bits, 0, remote, local, 0, id};
    put(&h, sizeof h);
}

void MessageWriter::put(const void* p, size_t n) {
    size_t at = buf_.size();
    buf_.resize(at + n);
    // An empty block may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(buf_.data() + at, p, n);
}

// Rounds the whole buffer, while the reader rounds each field's length. The two agree as long as
// fields start at aligned offsets.
void MessageWriter::pad() { buf_.resize(round_msg(uint32_t(buf_.size())), 0); }

MessageWriter& MessageWriter::body() {
    header()->msgh_bits |= MACH_MSGH_BITS_COMPLEX;
    // Kept as an offset because buf_ may reallocate as it grows. The count written next is a
    // placeholder that finish() overwrites, so descriptors must follow directly.
    bodyOffset_ = buf_.size();
    return uint32(0);
}

MessageWriter& MessageWriter::ool(vm_address_t address, mach_msg_size_t size, bool deallocate,
                                  mach_msg_copy_options_t copy) {
    mach_msg_ool_descriptor_t d{address, size, mach_msg_ool_descriptor_t::makeFlags(deallocate, copy)};
    put(&d, sizeof d);
    // finish() writes this count only if body() was called, so body() has to come before any
    // descriptor.
    ++descriptors_;
    return *this;
}

MessageWriter& MessageWriter::port(mach_port_t name, mach_msg_type_name_t disposition) {
    mach_msg_port_descriptor_t d{name, 0, mach_msg_port_descriptor_t::makeFlags(disposition)};
    put(&d, sizeof d);
    ++descriptors_;
    return *this;
}

MessageWriter& MessageWriter::ndr() {
    put(&NDR_record, sizeof NDR_record);
    return *this;
}

MessageWriter& MessageWriter::int32(int32_t v) {
    put(&v, 4);
    return *this;
}

MessageWriter& MessageWriter::uint32(uint32_t v) {
    put(&v, 4);
    return *this;
}

MessageWriter& MessageWriter::boolean(bool v) { return uint32(v ? 1 : 0); }

MessageWriter& MessageWriter::float32(float v) {
    put(&v, 4);
    return *this;
}

MessageWriter& MessageWriter::float64(double v) {
    put(&v, 8);
    return *this;
}

// Layout is a zero offset word, a count that includes the NUL, the text, the NUL and padding.
// "abcde" has count 6, padded to 8, so it takes 16 bytes. A text that is too long is refused
// before anything is written, which leaves the message intact.
bool MessageWriter::string(std::string_view text) {
    if (text.size() + 1 > kMaxStringCount) return false;
    uint32(0);
    uint32(uint32_t(text.size() + 1));
    put(text.data(), text.size());
    buf_.push_back(0);
    pad();
    return true;
}

MessageWriter& MessageWriter::chars(std::string_view text, size_t arraySize) {
    if (arraySize == 0) return *this;
    // One byte is kept for the NUL, so longer text is cut: "hello" in an array of 4 becomes "hel".
    // The zero size was handled above because arraySize - 1 would wrap.
    size_t n = std::min(text.size(), arraySize - 1);
    size_t at = buf_.size();
    buf_.resize(at + arraySize, 0);
    std::memcpy(buf_.data() + at, text.data(), n);
    pad();
    return *this;
}

MessageWriter& MessageWriter::bytes(const void* data, size_t size) {
    put(data, size);
    pad();
    return *this;
}

const std::vector<uint8_t>& MessageWriter::finish() {
    header()->msgh_size = mach_msg_size_t(buf_.size());
    // Offset 0 means no body, which is unambiguous since the header always occupies the start of
    // the buffer.
    if (bodyOffset_) std::memcpy(buf_.data() + bodyOffset_, &descriptors_, 4);
    // The reference points into the writer, so it must not outlive the writer, and later appends
    // change what it shows.
    return buf_;
}

// ---- reader ---------------------------------------------------------------------------------

MessageReader::MessageReader(const void* message, size_t size) : p_(static_cast<const uint8_t*>(message)), size_(size) {
    if (!p_ || size_ < sizeof header_) {
        ok_ = false;
        return;
    }
    std::memcpy(&header_, p_, sizeof header_);
    // Never read past what the header claims, nor past the buffer.
    size_ = std::min<size_t>(size_, header_.msgh_size);
    pos_ = sizeof header_;
    // A header that claims less than its own size fails here. From then on pos_ <= size_ holds for
    // a good reader, so size_ - pos_ cannot wrap; that is why the readers test ok_ first.
    if (pos_ > size_) ok_ = false;
}

// On failure neither the cursor nor out changes, and ok_ stays false, so a caller may do several
// reads and check the last. A null out skips the bytes.
bool MessageReader::take(void* out, size_t n) {
    if (!ok_ || size_ - pos_ < n) {
        ok_ = false;
        return false;
    }
    if (out) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
}

bool MessageReader::body(uint32_t& count) { return take(&count, 4); }
bool MessageReader::ool(mach_msg_ool_descriptor_t& d) {
    // A wrong descriptor type returns false but leaves ok_ set and the cursor past the descriptor,
    // so the caller has to check this result itself.
    return take(&d, sizeof d) && (d.type() == MACH_MSG_OOL_DESCRIPTOR || d.type() == MACH_MSG_OOL_VOLATILE_DESCRIPTOR);
}
bool MessageReader::port(mach_msg_port_descriptor_t& d) {
    return take(&d, sizeof d) && d.type() == MACH_MSG_PORT_DESCRIPTOR;
}
bool MessageReader::ndr() { return take(nullptr, sizeof(NDR_record_t)); }
bool MessageReader::int32(int32_t& v) { return take(&v, 4); }
bool MessageReader::uint32(uint32_t& v) { return take(&v, 4); }
bool MessageReader::boolean(bool& v) {
    uint32_t w;
    if (!take(&w, 4)) return false;
    // Only the low byte counts: 0x00000100 reads as false, although the writer fills the whole
    // word with 0 or 1.
    v = (w & 0xff) != 0;
    return true;
}
bool MessageReader::float32(float& v) { return take(&v, 4); }
bool MessageReader::float64(double& v) { return take(&v, 8); }

kern_return_t MessageReader::string(std::string& out) {
    uint32_t offset, count;
    if (!take(&offset, 4) || !take(&count, 4)) return MIG_BAD_ARGUMENTS;
    // The limit is tested first so that round_msg is not applied to an oversized count. The offset
    // word is read but not checked.
    if (count > kMaxStringCount || size_ - pos_ < round_msg(count)) {
        ok_ = false;
        return MIG_BAD_ARGUMENTS;
    }
    const char* s = reinterpret_cast<const char*>(p_ + pos_);
    // The NUL must lie within count, so a count of 0 is refused. Text ends at the first NUL, yet
    // the cursor moves over the full padded count to reach the next field.
    const void* nul = std::memchr(s, 0, count);
    if (!nul) {
        ok_ = false;
        return MIG_BAD_ARGUMENTS;
    }
    out.assign(s, static_cast<const char*>(nul) - s);
    pos_ += round_msg(count);
    return KERN_SUCCESS;
}

bool MessageReader::chars(std::string& out, size_t arraySize) {
    size_t padded = round_msg(uint32_t(arraySize));
    if (!ok_ || size_ - pos_ < padded) {
        ok_ = false;
        return false;
    }
    const char* s = reinterpret_cast<const char*>(p_ + pos_);
    const void* nul = std::memchr(s, 0, arraySize);
    // Unlike string(), a missing NUL is accepted here and the whole array becomes the text.
    out.assign(s, nul ? static_cast<const char*>(nul) - s : arraySize);
    pos_ += padded;
    return true;
}

bool MessageReader::bytes(void* out, size_t size) {
    if (!take(out, size)) return false;
    // Skips the padding: 6 bytes are followed by 2 more. If those are missing the result is false
    // although out is already filled.
    return take(nullptr, round_msg(uint32_t(size)) - size);
}

bool MessageReader::skip(size_t size) { return take(nullptr, size); }

void fillErrorReply(const mach_msg_header_t& request, mig_reply_error_t& reply, kern_return_t code) {
    // Keeps just the disposition of the reply right, so the complex bit is dropped and the reply
    // counts as a simple message. In a received request the remote port is the reply port, which
    // is why it becomes the destination below.
    reply.Head.msgh_bits = MACH_MSGH_BITS_REMOTE(request.msgh_bits);
    reply.Head.msgh_size = sizeof reply;
    reply.Head.msgh_remote_port = request.msgh_remote_port;
    reply.Head.msgh_local_port = MACH_PORT_NULL;
    reply.Head.msgh_voucher_port = 0;
    reply.Head.msgh_id = migReplyId(request.msgh_id);
    reply.NDR = NDR_record;
    reply.RetCode = code;
}

std::string toHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first, so 0x2f becomes "2f" and each byte gives exactly two digits.
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

}  // namespace kestros::mach
