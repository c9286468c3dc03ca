#pragma once

// The ACE stream encoding the assistant daemon and its server share, and the codecs of the data
// after the ACE header.
//
// ACE header (never compressed): the bytes 0xAA 0xCC 0xEE, then one byte naming the compression of
// everything after it (1 none, any other value zlib).
// After it, a sequence of items, each: one type byte, a big-endian 32-bit payload length, the
// payload. Types: 0 no-op (empty), 1 and 2 an ACE object (its binary property-list dictionary),
// 3 ping and 4 pong (a big-endian 32-bit identifier), 255 end (empty). Items of other types are
// skipped by their length. A payload longer than kAFAceMaxItemBytes is refused, so a stream cannot
// make the reader hold unbounded input.
//
// A shortage of bytes is error code 0 of AFAceSerializationErrorDomain (for items with the needed
// and available counts), which readers take as "wait for more"; malformed input is another code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

inline constexpr const char* AFAceSerializationErrorDomain = "AFAceSerializationErrorDomain";
inline constexpr const char* AFAceSerializationErrorUserInfoBytesNeededKey = "AFAceSerializationErrorUserInfoBytesNeeded";
inline constexpr const char* AFAceSerializationErrorUserInfoBytesAvailableKey =
    "AFAceSerializationErrorUserInfoBytesAvailable";
enum AFAceSerializationError : int64_t {
    kAFAceSerializationNeedMoreData = 0,
    kAFAceSerializationBadHeader = 1,
    kAFAceSerializationBadPacket = 2,
    kAFAceSerializationItemTooLarge = 3,
};

inline constexpr size_t kAFAceHeaderBytes = 4;
inline constexpr size_t kAFAceItemHeaderBytes = 5;
inline constexpr uint32_t kAFAceMaxItemBytes = 8u * 1024u * 1024u;

enum AFAceItemType : uint8_t {
    kAFAceItemNop = 0,
    kAFAceItemObject = 1,
    kAFAceItemObjectAlternate = 2,
    kAFAceItemPing = 3,
    kAFAceItemPong = 4,
    kAFAceItemEnd = 255,
};

struct AFAceParsedData {
    uint8_t type = kAFAceItemNop;
    std::optional<plist::Value> object;  // types 1 and 2: the object's dictionary
    uint32_t identifier = 0;            // types 3 and 4
};

using Bytes = std::vector<uint8_t>;

struct AFAceSerialization {
    static Bytes aceDataForStreamHeaderWithCompressionType(uint8_t compressionType);
    static Bytes aceDataForPing(uint32_t identifier);
    static Bytes aceDataForPong(uint32_t identifier);
    static Bytes aceDataForNop();
    static Bytes aceDataForEnd();
    // An object item of the serialised object bytes (see aceDataForObjectDictionary).
    static Bytes aceDataForObjectData(std::span<const uint8_t> serializedObject);
    // The serialised form of an ACE object's dictionary, as an item's payload carries it.
    static Result<Bytes> serializedObjectData(const plist::Value& dictionary);
    static Result<Bytes> aceDataForObjectDictionary(const plist::Value& dictionary);

    // The compression type; *bytesRead the header's length.
    static Result<uint8_t> tryParsingAceHeaderData(std::span<const uint8_t> data, size_t* bytesRead);
    // One item from the front of data; *bytesRead what it took (0 on error).
    static Result<AFAceParsedData> tryParsingPacketData(std::span<const uint8_t> data, size_t* bytesRead);
};

// One deflate stream for the life of a connection; every call ends in a sync flush, so the
// server can inflate each chunk as it arrives.
class AFZlibDataCompressor {
public:
    AFZlibDataCompressor();
    ~AFZlibDataCompressor();
    AFZlibDataCompressor(const AFZlibDataCompressor&) = delete;
    AFZlibDataCompressor& operator=(const AFZlibDataCompressor&) = delete;
    Result<Bytes> compressedDataForData(std::span<const uint8_t> data);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

class AFDataDecompressor {
public:
    virtual ~AFDataDecompressor() = default;
    // What the bytes decode to so far (possibly nothing); an error for a broken stream.
    virtual Result<Bytes> decompressedDataForData(std::span<const uint8_t> data) { return Bytes(data.begin(), data.end()); }
    virtual const char* name() const { return "AFDataDecompressor"; }
};

class AFZlibDataDecompressor final : public AFDataDecompressor {
public:
    AFZlibDataDecompressor();
    ~AFZlibDataDecompressor() override;
    Result<Bytes> decompressedDataForData(std::span<const uint8_t> data) override;
    const char* name() const override { return "AFZlibDataDecompressor"; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// The decompressor an ACE header's compression type asks for.
std::unique_ptr<AFDataDecompressor> AFDecompressorForCompressionType(uint8_t compressionType);

}  // namespace kestros::af
