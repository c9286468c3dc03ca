/*
 * Builds and parses the ACE byte stream: a header of three magic bytes and a compression type,
 * then items made of a type byte, a big-endian 32-bit length and a payload. The builders all
 * return finished byte strings, while the two parsers read from the front of a span and report
 * through bytesRead how much the caller may drop. A short span is reported as a shortage that
 * carries the byte counts, so a caller can tell "wait for more" from "malformed". The zlib classes
 * each keep one stream alive between calls, so pieces must be decompressed in the order in which
 * they were compressed.
 */
#include "kestros/af/AFAceSerialization.h"

#include <zlib.h>

#include <cstring>

#include "kestros/plist/Serialization.h"

namespace kestros::af {

namespace {

constexpr uint8_t kMagic[3] = {0xAA, 0xCC, 0xEE};
// Output of one inflate call is bounded so a small input cannot expand without limit in one go.
constexpr size_t kMaxInflatedPerCall = 64u * 1024u * 1024u;

// Most significant byte first, whatever the host's byte order: 258 is written as 00 00 01 02, and
// getBE32 turns it back into 258.
void putBE32(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Reads four bytes without a bounds check, so callers make sure that p has them. Each byte is
// widened before the shift, because a promoted int could overflow at 24 bits.
uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Every item goes through here, which keeps the layout in step with tryParsingPacketData. The
// length counts the payload only, not the type byte or the length field itself.
Bytes item(uint8_t type, std::span<const uint8_t> payload) {
    Bytes out;
    out.reserve(kAFAceItemHeaderBytes + payload.size());
    out.push_back(type);
    putBE32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes identifierItem(uint8_t type, uint32_t identifier) {
    Bytes id;
    putBE32(id, identifier);
    return item(type, id);
}

// Both counts are measured from the start of the span that was parsed, so `needed` is the total
// the caller must hold before it tries again, not the number of bytes still missing.
Error needMore(size_t needed, size_t available) {
    Error e(AFAceSerializationErrorDomain, kAFAceSerializationNeedMoreData, "need more bytes");
    e.set(AFAceSerializationErrorUserInfoBytesNeededKey, int64_t(needed));
    e.set(AFAceSerializationErrorUserInfoBytesAvailableKey, int64_t(available));
    return e;
}

Error zlibError(int rc, const char* what) {
    return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadPacket,
                 std::string(what) + " failed (zlib " + std::to_string(rc) + ")");
}

}  // namespace

Bytes AFAceSerialization::aceDataForStreamHeaderWithCompressionType(uint8_t compressionType) {
    return {kMagic[0], kMagic[1], kMagic[2], compressionType};
}

Bytes AFAceSerialization::aceDataForPing(uint32_t identifier) { return identifierItem(kAFAceItemPing, identifier); }
Bytes AFAceSerialization::aceDataForPong(uint32_t identifier) { return identifierItem(kAFAceItemPong, identifier); }
Bytes AFAceSerialization::aceDataForNop() { return item(kAFAceItemNop, {}); }
Bytes AFAceSerialization::aceDataForEnd() { return item(kAFAceItemEnd, {}); }

Bytes AFAceSerialization::aceDataForObjectData(std::span<const uint8_t> serializedObject) {
    return item(kAFAceItemObject, serializedObject);
}

// Encodes to a binary plist and applies the same size limit that tryParsingPacketData enforces, so
// an object too large for the reader is refused before it is framed. Anything but a dictionary is
// refused too, as the reader accepts nothing else in an object item.
Result<Bytes> AFAceSerialization::serializedObjectData(const plist::Value& dictionary) {
    if (!dictionary.isDictionary())
        return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadPacket, "an ACE object is a dictionary");
    auto bytes = plist::encodeBinary(dictionary);
    if (!bytes) return bytes.error();
    if (bytes->size() > kAFAceMaxItemBytes)
        return Error(AFAceSerializationErrorDomain, kAFAceSerializationItemTooLarge, "the ACE object is too large");
    return Bytes(bytes->begin(), bytes->end());
}

Result<Bytes> AFAceSerialization::aceDataForObjectDictionary(const plist::Value& dictionary) {
    auto data = serializedObjectData(dictionary);
    if (!data) return data.error();
    return aceDataForObjectData(*data);
}

// Returns the compression type byte as it stands, without judging its value. A lone 0xAA asks for
// more data, whereas a lone 0xAB fails at once, since no further bytes could make it a header.
// bytesRead may be null and stays 0 on every error.
Result<uint8_t> AFAceSerialization::tryParsingAceHeaderData(std::span<const uint8_t> data, size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // A prefix that could still become the header is a shortage, anything else is malformed.
    size_t known = std::min(data.size(), sizeof kMagic);
    // An empty span may have no storage at all, which memcmp must not be given.
    if (known > 0 && std::memcmp(data.data(), kMagic, known) != 0)
        return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadHeader, "not an ACE header");
    if (data.size() < kAFAceHeaderBytes) return needMore(kAFAceHeaderBytes, data.size());
    if (bytesRead) *bytesRead = kAFAceHeaderBytes;
    return data[3];
}

// Parses one item from the front of the span. bytesRead becomes non-zero only after the payload
// has been accepted, so after an error the caller's position has not moved. A span holding several
// items needs one call for each.
Result<AFAceParsedData> AFAceSerialization::tryParsingPacketData(std::span<const uint8_t> data, size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (data.size() < kAFAceItemHeaderBytes) return needMore(kAFAceItemHeaderBytes, data.size());
    const uint8_t type = data[0];
    const uint32_t length = getBE32(data.data() + 1);
    // Checked before the shortage test below, so that an oversized length fails right away instead
    // of making the caller collect a payload that would be refused anyway.
    if (length > kAFAceMaxItemBytes)
        return Error(AFAceSerializationErrorDomain, kAFAceSerializationItemTooLarge,
                     "an ACE item of " + std::to_string(length) + " bytes is larger than allowed");
    const size_t total = kAFAceItemHeaderBytes + size_t(length);
    // The shortage names the whole item, header included, so a caller that gathers that many bytes
    // gets past this point on its next try.
    if (data.size() < total) return needMore(total, data.size());
    auto payload = data.subspan(kAFAceItemHeaderBytes, length);
    AFAceParsedData parsed;
    parsed.type = type;
    switch (type) {
        case kAFAceItemObject:
        case kAFAceItemObjectAlternate: {
            auto v = plist::decode(payload);
            // A payload that does not decode and one that decodes to something other than a
            // dictionary give the same error.
            if (!v || !v->isDictionary())
                return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadPacket,
                             "an ACE object item does not hold a dictionary");
            parsed.object = std::move(*v);
            break;
        }
        case kAFAceItemPing:
        case kAFAceItemPong:
            // The length must be checked before getBE32, which reads four bytes regardless.
            if (length != 4)
                return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadPacket,
                             "a ping or pong carries a 4-byte identifier");
            parsed.identifier = getBE32(payload.data());
            break;
        case kAFAceItemNop:
        case kAFAceItemEnd:
            if (length != 0)
                return Error(AFAceSerializationErrorDomain, kAFAceSerializationBadPacket,
                             "a no-op or end item carries nothing");
            break;
        default:
            // Not an error: the caller gets the type with no object or identifier set, and
            // bytesRead covers the whole item, so reading goes on at the next one.
            break;  // skipped by its length
    }
    if (bytesRead) *bytesRead = total;
    return parsed;
}

// ---- zlib ------------------------------------------------------------------------------------

struct AFZlibDataCompressor::Stream {
    // zlib's internal state points back to its z_stream, so this must keep its address once
    // initialized. Holding it through a unique_ptr ensures that.
    z_stream z{};
    bool ok = false;
};

AFZlibDataCompressor::AFZlibDataCompressor() : stream_(std::make_unique<Stream>()) {
    stream_->ok = deflateInit(&stream_->z, Z_DEFAULT_COMPRESSION) == Z_OK;
}

AFZlibDataCompressor::~AFZlibDataCompressor() {
    // Only a stream whose set-up succeeded has state to release.
    if (stream_->ok) deflateEnd(&stream_->z);
}

// Each call continues the same deflate stream, so later output can refer back to earlier input and
// cannot be decompressed by itself.
Result<Bytes> AFZlibDataCompressor::compressedDataForData(std::span<const uint8_t> data) {
    if (!stream_->ok) return zlibError(Z_STREAM_ERROR, "compression set-up");
    Bytes out;
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    uint8_t chunk[16384];
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        // The sync flush pushes out everything given so far on a byte boundary, so the receiver
        // can decode this piece without waiting for the next. It does not end the stream.
        int rc = deflate(&z, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible. It turns up when the previous
        // round filled the chunk exactly and nothing was left to write.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return zlibError(rc, "compression");
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
}

struct AFZlibDataDecompressor::Stream {
    z_stream z{};
    bool ok = false;
    // Set once inflate has seen the end marker. From then on non-empty input is an error, while
    // empty input still gives an empty result.
    bool ended = false;
};

AFZlibDataDecompressor::AFZlibDataDecompressor() : stream_(std::make_unique<Stream>()) {
    stream_->ok = inflateInit(&stream_->z) == Z_OK;
}

AFZlibDataDecompressor::~AFZlibDataDecompressor() {
    if (stream_->ok) inflateEnd(&stream_->z);
}

Result<Bytes> AFZlibDataDecompressor::decompressedDataForData(std::span<const uint8_t> data) {
    if (!stream_->ok) return zlibError(Z_STREAM_ERROR, "decompression set-up");
    Bytes out;
    if (data.empty()) return out;
    if (stream_->ended) return zlibError(Z_STREAM_END, "decompression after the stream's end");
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    uint8_t chunk[16384];
    // The first pass is entered because the input is not empty. Later passes go on while input
    // remains or the last chunk came back full, which may leave output inside zlib.
    while (z.avail_in > 0 || z.avail_out == 0) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int rc = inflate(&z, Z_SYNC_FLUSH);
        // Appended before rc is examined, because the call that returns Z_STREAM_END can also
        // deliver the last bytes.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (rc == Z_STREAM_END) {
            stream_->ended = true;
            break;
        }
        if (rc == Z_BUF_ERROR) break;  // everything given was taken
        if (rc != Z_OK) return zlibError(rc, "decompression");
        // Tested after each chunk, so the output can pass the limit by at most one chunk of 16384
        // bytes before the call fails.
        if (out.size() > kMaxInflatedPerCall)
            return Error(AFAceSerializationErrorDomain, kAFAceSerializationItemTooLarge, "the compressed data expands too far");
    }
    return out;
}

std::unique_ptr<AFDataDecompressor> AFDecompressorForCompressionType(uint8_t compressionType) {
    // Type 1 gets the base class object; every other value gets zlib.
    if (compressionType == 1) return std::make_unique<AFDataDecompressor>();
    return std::make_unique<AFZlibDataDecompressor>();
}

}  // namespace kestros::af
