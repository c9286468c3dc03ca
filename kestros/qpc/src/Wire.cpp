/*
 * Turns an object tree into the bytes and descriptor list of a message and back, and packs and
 * checks the fixed header that goes before the body. Encoding walks the tree depth first,
 * appending a tag byte and payload for each value, while file descriptors go to a separate list
 * and leave only their index in the bytes. Decoding runs the same grammar through a bounds-checked
 * cursor, so the encoder and Reader must change together. Refused input comes back as an EBADMSG
 * error from both directions. Header and body are handled by separate calls, and neither looks at
 * the other's data.
 */
#include "kestros/qpc/Wire.h"

#include <bit>
#include <cstring>

#include "Transport.h"

namespace kestros::qpc::wire {

namespace {

// These numbers are the wire format: sender and receiver must agree on them, so a changed or
// reused value makes a peer misread the body. Null and the two booleans are complete in the tag
// byte; the other tags are followed by a payload.
enum Tag : uint8_t {
    kNull = 0, kFalse = 1, kTrue = 2, kInt64 = 3, kUInt64 = 4, kDouble = 5, kString = 6, kData = 7,
    kDate = 8, kUuid = 9, kArray = 10, kDict = 11, kFd = 12, kSendRight = 13, kEndpoint = 14, kError = 15
};

Error malformed(const std::string& what) { return Error(Error::kPosixDomain, EBADMSG, what); }

// Little-endian fields: one move each where the host is little-endian.
void store32(uint8_t* p, uint32_t v) {
    // Both branches give the same bytes: 0x01020304 is stored as 04 03 02 01. memcpy is used
    // because p may be unaligned, as fields follow one another without padding.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }
}
void store64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
    }
}
uint32_t load32(const uint8_t* p) {
    uint32_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 4);
    } else {
        // The cast comes before the shift because a bare uint8_t is promoted to int, and a top
        // byte of 0x80 or more shifted by 24 does not fit in one.
        for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    }
    return v;
}
uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 8);
    } else {
        // Without the cast to 64 bits, shifts of 32 and more would be undefined on the promoted
        // int.
        for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    }
    return v;
}
// Each grows the buffer once for the whole field rather than once a byte.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    // The old size is kept as an offset rather than a pointer, since resize() may move the buffer.
    const size_t at = out.size();
    out.resize(at + 4);
    store32(out.data() + at, v);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    const size_t at = out.size();
    out.resize(at + 8);
    store64(out.data() + at, v);
}
// Writes a 32-bit length and then the bytes, so "abc" takes seven bytes: 03 00 00 00 61 62 63. p
// must not point into out, because resize() may free the storage it refers to.
void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const size_t at = out.size();
    out.resize(at + 4 + n);
    store32(out.data() + at, uint32_t(n));
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(out.data() + at + 4, p, n);
}

// Appends one value and recurses for containers. An error stops the walk at once and leaves what
// was already appended in out and fds, so after a failure the caller must discard both.
Status encode(const Object& o, std::vector<uint8_t>& out, std::vector<int>& fds, int depth) {
    // The outermost value has depth 0, so one at depth kMaxDepth still passes and its children
    // fail. Reader::value() applies the same limit, and the two have to stay equal for every
    // encoded message to be decodable.
    if (depth > kMaxDepth) return malformed("message nested deeper than 64 levels");
    switch (o.type()) {
    case Type::Null: out.push_back(kNull); return {};
    case Type::Bool: out.push_back(o.boolValue() ? kTrue : kFalse); return {};
    // The cast keeps the two's complement bits: -1 becomes eight FF bytes, and the decoder's cast
    // back to int64_t restores it.
    case Type::Int64: out.push_back(kInt64); put64(out, uint64_t(o.int64Value())); return {};
    case Type::UInt64: out.push_back(kUInt64); put64(out, o.uint64Value()); return {};
    case Type::Double: {
        out.push_back(kDouble);
        double d = o.doubleValue();
        uint64_t bits;
        // Copying the bit pattern keeps negative zero and NaN payloads exact, which a numeric
        // conversion to an integer would lose.
        std::memcpy(&bits, &d, 8);
        put64(out, bits);
        return {};
    }
    case Type::String:
        out.push_back(kString);
        putBytes(out, o.stringValue().data(), o.stringValue().size());
        return {};
    case Type::Data:
        out.push_back(kData);
        putBytes(out, o.dataValue().data(), o.dataValue().size());
        return {};
    case Type::Date: out.push_back(kDate); put64(out, uint64_t(o.dateValue())); return {};
    case Type::UUID: {
        out.push_back(kUuid);
        // A UUID has a fixed size, so no length is written before its bytes.
        auto b = o.uuidValue().bytes();
        out.insert(out.end(), b.begin(), b.end());
        return {};
    }
    case Type::Array:
        out.push_back(kArray);
        put32(out, uint32_t(o.elements().size()));
        for (const auto& e : o.elements()) KESTROS_RETURN_IF_ERROR(encode(*e, out, fds, depth + 1));
        return {};
    case Type::Dictionary:
        out.push_back(kDict);
        put32(out, uint32_t(o.entries().size()));
        for (const auto& [k, v] : o.entries()) {
            putBytes(out, k.data(), k.size());
            KESTROS_RETURN_IF_ERROR(encode(*v, out, fds, depth + 1));
        }
        return {};
    case Type::Fd:
    case Type::MachSendRight:
        // Checked before the push, so a body can refer to at most kMaxDescriptors - 1 descriptors,
        // one fewer than decodeHeader() accepts in fdCount.
        if (fds.size() >= kMaxDescriptors - 1) return malformed("too many descriptors in one message");
        out.push_back(o.type() == Type::Fd ? kFd : kSendRight);
        // The index is the list size before the push: the first descriptor gets 0, the next 1. The
        // receiver looks it up by position, so the list has to travel in this order.
        put32(out, uint32_t(fds.size()));
        fds.push_back(o.fdValue());
        return {};
    case Type::Endpoint: {
        std::string address;
        bool inProcess = false;
        // shared_from_this() needs the endpoint to be owned by a shared_ptr already; on an object
        // outside one it throws.
        detail::endpointInfo(std::const_pointer_cast<Object>(o.shared_from_this()), &address, &inProcess);
        // Only the address is written, with nothing to tell the transport, and the decoder makes
        // each endpoint a socket one. An in-process address would therefore be misread at the
        // other end.
        if (inProcess) return malformed("an in-process endpoint cannot leave the process");
        out.push_back(kEndpoint);
        putBytes(out, address.data(), address.size());
        return {};
    }
    case Type::Error: {
        out.push_back(kError);
        // Only the description of an error object travels; without one an empty string is sent.
        auto d = o.getString(QPC_ERROR_KEY_DESCRIPTION).value_or("");
        putBytes(out, d.data(), d.size());
        return {};
    }
    case Type::Connection: return malformed("a connection cannot be sent in a message");
    }
    return malformed("unknown object type");
}

// Cursor over a received body. pos moves only after a check against left(), so it never passes the
// end and the subtraction in left() cannot wrap. Both spans are borrowed, so the buffers must
// outlive the Reader.
struct Reader {
    std::span<const uint8_t> b;
    size_t pos = 0;
    std::span<const int> fds;

    size_t left() const { return b.size() - pos; }
    bool u8(uint8_t& v) {
        if (left() < 1) return false;
        v = b[pos++];
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = load32(b.data() + pos);
        pos += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (left() < 8) return false;
        v = load64(b.data() + pos);
        pos += 8;
        return true;
    }
    bool bytes(std::span<const uint8_t>& s) {
        uint32_t n;
        // left() is evaluated after u32() has consumed the length, so n is compared with the bytes
        // that really follow. Comparing this way round also avoids a sum pos + n that could
        // overflow.
        if (!u32(n) || n > left()) return false;
        s = b.subspan(pos, n);
        pos += n;
        return true;
    }

    Result<ObjectPtr> value(int depth) {
        if (depth > kMaxDepth) return malformed("nested deeper than 64 levels");
        uint8_t tag;
        if (!u8(tag)) return malformed("truncated body");
        uint64_t u;
        uint32_t n;
        std::span<const uint8_t> s;
        switch (tag) {
        case kNull: return Object::null();
        case kFalse: return Object::boolean(false);
        case kTrue: return Object::boolean(true);
        case kInt64:
            if (!u64(u)) return malformed("truncated int64");
            return Object::int64(int64_t(u));
        case kUInt64:
            if (!u64(u)) return malformed("truncated uint64");
            return Object::uint64(u);
        case kDouble: {
            if (!u64(u)) return malformed("truncated double");
            double d;
            std::memcpy(&d, &u, 8);
            return Object::real(d);
        }
        case kDate:
            if (!u64(u)) return malformed("truncated date");
            return Object::date(int64_t(u));
        case kString:
            if (!bytes(s)) return malformed("truncated string");
            return Object::string(std::string(s.begin(), s.end()));
        case kData:
            if (!bytes(s)) return malformed("truncated data");
            return Object::data(Bytes(s.begin(), s.end()));
        case kUuid: {
            if (left() < 16) return malformed("truncated uuid");
            UUID::Bytes ub;
            std::memcpy(ub.data(), b.data() + pos, 16);
            pos += 16;
            return Object::uuid(UUID(ub));
        }
        case kArray: {
            // Each element needs at least its tag byte, so a count above the remaining bytes
            // cannot be true. The test must precede reserve(), or a few bytes claiming four
            // billion elements would ask for that much memory.
            if (!u32(n) || n > left()) return malformed("array count larger than the body");
            std::vector<ObjectPtr> elements;
            elements.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                auto e = value(depth + 1);
                if (!e) return e.error();
                elements.push_back(std::move(*e));
            }
            return Object::array(std::move(elements));
        }
        case kDict: {
            // Each entry takes at least 5 bytes (key length and a tag).
            if (!u32(n) || n > left() / 5) return malformed("dictionary count larger than the body");
            auto d = Object::dictionary();
            for (uint32_t i = 0; i < n; ++i) {
                if (!bytes(s)) return malformed("truncated key");
                auto e = value(depth + 1);
                if (!e) return e.error();
                // s still holds this entry's key here, because the nested value() call has its own
                // s and the span points into the body, not into a temporary.
                d->set(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()), std::move(*e));
            }
            return d;
        }
        case kFd:
        case kSendRight: {
            if (!u32(n)) return malformed("truncated descriptor index");
            // The index comes from the sender and is checked against the descriptors that actually
            // arrived. Descriptors that no value refers to are not reported.
            if (n >= fds.size()) return malformed("descriptor index beyond the descriptors received");
            auto o = tag == kFd ? Object::fd(fds[n]) : Object::sendRight(fds[n]);
            if (!o) return malformed("descriptor cannot be duplicated");
            return o;
        }
        case kEndpoint:
            if (!bytes(s)) return malformed("truncated endpoint");
            return detail::makeEndpoint(std::string(s.begin(), s.end()), false);
        case kError:
            if (!bytes(s)) return malformed("truncated error");
            return Object::error(std::string(s.begin(), s.end()));
        default: return malformed("unknown tag " + std::to_string(tag));
        }
    }
};

}  // namespace

// The fields are packed without gaps: magic at 0, version at 4, flags at 6, id at 8, replyTo at
// 16, fdCount at 24 and bodyLength at 28, ending at byte 32. decodeHeader() reads the same
// offsets. Nothing is validated here.
void encodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
    store32(out, kMagic);
    out[4] = uint8_t(kVersion);
    out[5] = uint8_t(kVersion >> 8);
    out[6] = uint8_t(h.flags);
    out[7] = uint8_t(h.flags >> 8);
    store64(out + 8, h.id);
    store64(out + 16, h.replyTo);
    store32(out + 24, h.fdCount);
    store32(out + 28, h.bodyLength);
}

Result<Header> decodeHeader(std::span<const uint8_t> bytes) {
    // Only a minimum: bytes beyond the header are ignored, and bodyLength is not compared with
    // them.
    if (bytes.size() < kHeaderSize) return malformed("datagram shorter than the header");
    const uint8_t* p = bytes.data();
    if (load32(p) != kMagic) return malformed("bad magic");
    uint16_t version = uint16_t(p[4] | (p[5] << 8));
    uint16_t flags = uint16_t(p[6] | (p[7] << 8));
    if (version != kVersion) return malformed("unknown version " + std::to_string(version));
    const uint64_t id = load64(p + 8), replyTo = load64(p + 16);
    const uint32_t fdCount = load32(p + 24), bodyLength = load32(p + 28);
    // An unknown bit fails the whole message instead of being dropped, so a new flag has to be
    // added to this mask before a peer may send it.
    if (flags & ~(kWantsReply | kIsReply | kBodyInMemfd | kAccepted)) return malformed("unknown flags");
    // The equality test also rejects kAccepted combined with another known flag, such as
    // kWantsReply.
    if ((flags & kAccepted) && (flags != kAccepted || id || replyTo || fdCount || bodyLength))
        return malformed("an accept notice carries nothing else");
    if ((flags & kWantsReply) && (flags & kIsReply)) return malformed("a reply cannot want a reply");
    if (fdCount > kMaxDescriptors) return malformed("too many descriptors");
    if (bodyLength > kMaxBody) return malformed("body too large");
    return Header{flags, id, replyTo, fdCount, bodyLength};
}

// Accepts an object of any encodable type at the top, but decodeBody() takes only a dictionary
// there, so a caller has to pass one for the receiver to accept it.
Status encodeBody(const Object& o, std::vector<uint8_t>& out, std::vector<int>& fds) {
    return encode(o, out, fds, 0);
}

Result<ObjectPtr> decodeBody(std::span<const uint8_t> bytes, std::span<const int> fds) {
    Reader r{bytes, 0, fds};
    auto v = r.value(0);
    if (!v) return v;
    // The value must use up the body exactly: a complete dictionary followed by one spare byte is
    // refused.
    if (r.left() != 0) return malformed("trailing bytes after the body");
    if ((*v)->type() != Type::Dictionary) return malformed("message body is not a dictionary");
    return v;
}

}  // namespace kestros::qpc::wire
