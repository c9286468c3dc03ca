#pragma once

// The activity payload packet: the answer to a peer that wants to resume the activity this device
// advertises, and what this device decodes when it fetches a peer's activity.
//
// Wire form, little-endian 32-bit words:
//   header   bits 0-3 version (1 normal, 15 error); bit 8 (0x100): the rest is bzip2-compressed
//   items    normal packet: title (UTF-8), user info (opaque), type record (JSON
//            {"teamID": team or "", "type": activity type when set}), web page URL (UTF-8),
//            streams data (opaque); error packet: one keyed archive of the error
// An item is a length word, (length & 0x00FFFFFF) | 0x01000000, and that many bytes; an absent
// item is the word 0. Packets longer than 102,400 bytes are compressed (block size 1, work factor
// 200) when that makes them shorter.
//
// Decoding is bounded: the caller gives the largest packet it accepts from a peer, and
// decompression stops with an error at kTRKMaximumDecompressedPayloadSize.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"

namespace trailmand {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kTRKPayloadVersionNormal = 1;
inline constexpr uint32_t kTRKPayloadVersionError = 15;
inline constexpr uint32_t kTRKPayloadCompressedFlag = 0x100;
inline constexpr size_t kTRKPayloadCompressionThreshold = 102400;
inline constexpr size_t kTRKPayloadMaximumItemLength = 0x00FFFFFF;
inline constexpr size_t kTRKMaximumDecompressedPayloadSize = size_t(8) << 20;
// The keyed-archive class of an error packet's error: the only class an error packet may hold.
inline constexpr const char* kTRKArchivedErrorClassName = "KestrosError";

// Why a received packet was not read.
inline constexpr const char* kTRKPayloadPacketErrorDomain = "TRKPayloadPacketErrorDomain";
enum TRKPayloadPacketError : int64_t {
    TRKPayloadPacketErrorTooShort = 1,
    TRKPayloadPacketErrorTooLarge = 2,            // over the caller's limit
    TRKPayloadPacketErrorUnknownVersion = 3,
    TRKPayloadPacketErrorUnreadableError = 4,     // an error packet without a readable error
    TRKPayloadPacketErrorDecompression = 5,       // bzip2 refused or the stream ended early
    TRKPayloadPacketErrorDecompressedTooLarge = 6,
};

class DedoZeduzedeToBTLEPayload {
public:
    static std::shared_ptr<DedoZeduzedeToBTLEPayload> init(std::optional<kestros::UUID> uniqueIdentifier,
                                                           std::optional<std::string> title, std::optional<double> date,
                                                           std::optional<Bytes> userInfoPayload,
                                                           std::optional<std::string> teamID,
                                                           std::optional<std::string> activityType);
    static std::shared_ptr<DedoZeduzedeToBTLEPayload> initWithNSError(const kestros::Error& error);
    // Nothing when the bytes are no valid packet or are longer than maximumPacketSize.
    static std::shared_ptr<DedoZeduzedeToBTLEPayload> initWithData(
        std::span<const uint8_t> data, size_t maximumPacketSize = std::numeric_limits<size_t>::max());
    // The same with the reason (kTRKPayloadPacketErrorDomain) when there is no packet.
    static kestros::Result<std::shared_ptr<DedoZeduzedeToBTLEPayload>> decode(
        std::span<const uint8_t> data, size_t maximumPacketSize = std::numeric_limits<size_t>::max());

    // The wire form; at least the header word.
    Bytes encodeAsData() const;
    std::string description() const;

    std::optional<kestros::UUID> uniqueIdentifier() const;
    std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> v);
    std::optional<double> when() const;
    void setWhen(std::optional<double> v);
    std::optional<Bytes> userInfoPayload() const;
    void setUserInfoPayload(std::optional<Bytes> v);
    std::optional<std::string> teamID() const;
    void setTeamID(std::optional<std::string> v);
    std::optional<std::string> activityType() const;
    void setActivityType(std::optional<std::string> v);
    // The URL's absolute text.
    std::optional<std::string> webpageURL() const;
    void setWebpageURL(std::optional<std::string> v);
    std::optional<Bytes> streamsData() const;
    void setStreamsData(std::optional<Bytes> v);
    std::optional<kestros::Error> error() const;
    void setError(std::optional<kestros::Error> v);

private:
    struct Fields {
        std::optional<kestros::UUID> uniqueIdentifier;
        std::optional<std::string> title;
        std::optional<double> when;
        std::optional<Bytes> userInfoPayload;
        std::optional<std::string> teamID;
        std::optional<std::string> activityType;
        std::optional<std::string> webpageURL;
        std::optional<Bytes> streamsData;
        std::optional<kestros::Error> error;
    };
    Fields snapshot() const;

    // Each field reads and writes as a whole from any thread.
    mutable std::mutex mutex_;
    Fields f_;
};

}  // namespace trailmand
