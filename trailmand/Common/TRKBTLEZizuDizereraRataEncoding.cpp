/*
 * Turns an activity payload object into the bytes sent to a peer, and received bytes back into
 * such an object. Encoding copies the fields under the lock, writes a header word and then
 * length-prefixed items, and swaps in a bzip2 body when a large packet gets shorter by it.
 * Decoding runs the other way: size checks, version, decompression, then the items, read by
 * position with one shared cursor. The item order in encodeAsData and decode therefore has to stay
 * the same. An object holding an error takes a separate path on both sides and carries nothing but
 * that error.
 */
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"

#include <bzlib.h>
#include <fmt/format.h>

#include <cstring>
#include <variant>

#include "kestros/base/Strings.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

using kestros::Error;
using kestros::Result;
using kestros::plist::Value;

namespace {

// Size of the stack buffer through which both bzip2 loops pass their output. It sets the step in
// which output grows, not a limit on a packet.
constexpr size_t kBufferSize = 2048;
// Compressed packets up to this length are read; the limit of the bzip2 interface's counters.
constexpr size_t kMaximumCompressedPacket = 2147483646;

// Gives the failures of this decoder one common domain, so a caller can tell them apart by code
// alone.
Error packetError(TRKPayloadPacketError code, std::string text) {
    return Error(kTRKPayloadPacketErrorDomain, code, std::move(text));
}

// An error as a keyed-archive object: domain, code and the plain user information.
class ArchivedError final : public kestros::plist::Archivable {
public:
    explicit ArchivedError(Error error) : error_(std::move(error)) {}
    const Error& error() const { return error_; }

    std::string className() const override { return kTRKArchivedErrorClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override {
        coder.encodeString("domain", error_.domain());
        coder.encodeInt("code", error_.code());
        kestros::plist::Dictionary info;
        // Wraps whichever alternative the variant holds in a Value, so the entry keeps its kind in
        // the archive.
        for (const auto& entry : error_.userInfo())
            std::visit([&](const auto& v) { info.set(entry.first, Value(v)); }, entry.second);
        coder.encodeValue("userInfo", std::move(info).freeze());
    }
    // Domain and code are required; userInfo may be missing or no dictionary, which leaves the
    // information empty. Entries of kinds not tested here, such as nested dictionaries, are
    // dropped without failing the error as a whole.
    static Result<std::shared_ptr<ArchivedError>> decode(kestros::plist::Unarchiver& coder) {
        auto domain = coder.decodeString("domain");
        auto code = coder.decodeInt("code");
        if (!domain || !code) return packetError(TRKPayloadPacketErrorUnreadableError, "archived error without domain or code");
        Error::UserInfo info;
        if (auto v = coder.decodeValue("userInfo"); v && v->isDictionary()) {
            for (const auto& [key, value] : v->entries()) {
                // Float kinds have to be tested before the plain number branch, which would
                // otherwise take them through asInt64 and lose the fraction of a value such as
                // 0.5.
                if (value.isString()) info[key] = value.stringValue();
                else if (value.isBool()) info[key] = value.boolValue();
                else if (value.isNumber() && kestros::plist::isFloatKind(value.numberKind())) info[key] = value.asDouble();
                else if (value.isNumber()) info[key] = value.asInt64();
            }
        }
        return std::make_shared<ArchivedError>(Error(*domain, *code, {}, std::move(info)));
    }

private:
    Error error_;
};

// Called on both the encoding and the decoding path before the archive is touched, since either
// may be the first use in the process. call_once makes concurrent first callers wait until the
// class is registered.
void registerArchivedError() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::plist::registerArchivableClass<ArchivedError>(kTRKArchivedErrorClassName); });
}

// Writes the low byte first whatever the host's byte order: 0x0100000A, the length word of a
// ten-byte item, goes out as 0a 00 00 01.
void putWord(Bytes& out, uint32_t w) {
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
    out.push_back(uint8_t(w >> 16));
    out.push_back(uint8_t(w >> 24));
}

// The caller must make sure that four bytes are there from `at`. The bytes are widened before
// shifting because a uint8_t would be promoted to int, where a high byte of 0x80 or more shifted
// by 24 reaches the sign bit.
uint32_t getWord(std::span<const uint8_t> d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// Writes a present item. An empty one still gets the 0x01000000 mark, so its word differs from the
// 0 of an absent item, though readItem returns nothing for either.
void putItem(Bytes& out, std::span<const uint8_t> item) {
    if (item.size() > kTRKPayloadMaximumItemLength) {
        // The length word cannot say more; an absent item keeps the rest of the packet readable.
        TRKLog(kTRKLogFailure, "*** ERROR: BTLETrailmark item of {} bytes is too long to send, so leaving it out.",
               item.size());
        putWord(out, 0);
        return;
    }
    putWord(out, uint32_t(item.size() & kTRKPayloadMaximumItemLength) | 0x01000000u);
    out.insert(out.end(), item.begin(), item.end());
}

// Absence still takes a word: items have no tags, so leaving one out altogether would shift all
// later ones.
void putItem(Bytes& out, const std::optional<std::string>& text) {
    if (!text) return putWord(out, 0);
    putItem(out, std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

void putItem(Bytes& out, const std::optional<Bytes>& bytes) {
    if (!bytes) return putWord(out, 0);
    putItem(out, std::span<const uint8_t>(*bytes));
}

// Reads the item at the cursor: a short remainder leaves the cursor; a zero or over-long length
// moves it past the length word only.
std::optional<std::span<const uint8_t>> readItem(std::span<const uint8_t> d, size_t& cursor) {
    // The cursor must not be beyond the end, or this unsigned subtraction would wrap. It starts at
    // 4 in a packet of at least 4 bytes and moves only within checked remainders.
    if (d.size() - cursor < 4) return std::nullopt;
    // The top byte is masked off and not checked, so 0x77000002 is read as a length of 2.
    size_t length = getWord(d, cursor) & kTRKPayloadMaximumItemLength;
    cursor += 4;
    if (length == 0 || length > d.size() - cursor) return std::nullopt;
    // A view, not a copy: it is valid only while the packet's storage lives.
    auto item = d.subspan(cursor, length);
    cursor += length;
    return item;
}

// The cursor has already passed the item when its text is judged, so a title refused here does not
// disturb the items after it.
std::optional<std::string> readText(const std::optional<std::span<const uint8_t>>& item) {
    if (!item || item->empty()) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(item->data()), item->size());
    // Bytes that are no UTF-8 are no text.
    if (!kestros::strings::isValidUtf8(text)) return std::nullopt;
    return text;
}

// bzip2 of everything after the header word, or nothing when compressing fails or stops paying:
// output that reaches `giveUpAt` bytes could not be kept anyway.
std::optional<Bytes> compressBody(std::span<const uint8_t> body, size_t giveUpAt) {
    bz_stream strm{};
    if (BZ2_bzCompressInit(&strm, 1, 0, 200) != BZ_OK) return std::nullopt;
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(body.data()));
    strm.avail_in = unsigned(body.size());
    Bytes out;
    char buffer[kBufferSize];
    bool ok = false;
    // Input is fed with BZ_RUN until bzip2 has taken all of it, then BZ_FINISH is repeated until
    // BZ_STREAM_END. As avail_in stays 0 from then on, the action never falls back to BZ_RUN,
    // which bzip2 would reject.
    for (;;) {
        strm.next_out = buffer;
        strm.avail_out = kBufferSize;
        int rc = BZ2_bzCompress(&strm, strm.avail_in > 0 ? BZ_RUN : BZ_FINISH);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (kBufferSize - strm.avail_out));
        // Tested before the end of the stream, so even a finished result is refused once it has
        // reached the limit.
        if (out.size() >= giveUpAt) break;
        if (rc == BZ_STREAM_END) {
            ok = true;
            break;
        }
    }
    // Reached from every exit of the loop, because the stream's memory has to be released after a
    // failure or an early stop too.
    if (BZ2_bzCompressEnd(&strm) != BZ_OK) ok = false;
    if (!ok) return std::nullopt;
    return out;
}

// The received packet with its body decompressed (the header word as received).
Result<Bytes> decompressPacket(std::span<const uint8_t> packet) {
    // The lower bound keeps `size() - 4` from wrapping, the upper one keeps it within the 32-bit
    // avail_in.
    if (packet.size() < 4 || packet.size() > kMaximumCompressedPacket)
        return packetError(TRKPayloadPacketErrorDecompression, "compressed packet of unusable length");
    bz_stream strm{};
    if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK)
        return packetError(TRKPayloadPacketErrorDecompression, "cannot start decompressing");
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(packet.data() + 4));
    strm.avail_in = unsigned(packet.size() - 4);
    // The header stays in front so that item offsets are the same as in a plain packet and decode
    // can go on with its cursor at 4.
    Bytes out(packet.begin(), packet.begin() + 4);
    char buffer[kBufferSize];
    std::optional<Error> failure;
    for (;;) {
        strm.next_out = buffer;
        strm.avail_out = kBufferSize;
        // Remembered to detect a standstill: on a cut stream bzip2 goes on returning BZ_OK without
        // taking or giving anything, and the loop would not end.
        unsigned inBefore = strm.avail_in;
        int rc = BZ2_bzDecompress(&strm);
        size_t produced = kBufferSize - strm.avail_out;
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            failure = packetError(TRKPayloadPacketErrorDecompression, fmt::format("bzip2 error {}", rc));
            break;
        }
        // Checked before the chunk is appended, so the output never holds more than the limit plus
        // the header. The header is not counted: a body of exactly 8,388,608 bytes still passes.
        if (out.size() - 4 + produced > kTRKMaximumDecompressedPayloadSize) {
            failure = packetError(TRKPayloadPacketErrorDecompressedTooLarge,
                                  fmt::format("decompressed packet exceeds {} bytes", kTRKMaximumDecompressedPayloadSize));
            break;
        }
        out.insert(out.end(), buffer, buffer + produced);
        if (rc == BZ_STREAM_END) break;
        if (produced == 0 && strm.avail_in == inBefore) {
            failure = packetError(TRKPayloadPacketErrorDecompression, "compressed stream ends early");
            break;
        }
    }
    // Ends the stream on success and failure alike. An earlier failure keeps its own code and is
    // not replaced by this one.
    if (BZ2_bzDecompressEnd(&strm) != BZ_OK && !failure)
        failure = packetError(TRKPayloadPacketErrorDecompression, "cannot end decompressing");
    if (failure) return *failure;
    return out;
}

}  // namespace

// Fields are written without the lock because no other thread can know the new object yet. The
// identifier has no setter, so this is the one place that sets it; web page URL and streams data
// are added later through theirs.
std::shared_ptr<DedoZeduzedeToBTLEPayload> DedoZeduzedeToBTLEPayload::init(
    std::optional<kestros::UUID> uniqueIdentifier, std::optional<std::string> title, std::optional<double> date,
    std::optional<Bytes> userInfoPayload, std::optional<std::string> teamID, std::optional<std::string> activityType) {
    auto p = std::make_shared<DedoZeduzedeToBTLEPayload>();
    p->f_.uniqueIdentifier = std::move(uniqueIdentifier);
    p->f_.title = std::move(title);
    p->f_.when = date;
    p->f_.userInfoPayload = std::move(userInfoPayload);
    p->f_.teamID = std::move(teamID);
    p->f_.activityType = std::move(activityType);
    return p;
}

std::shared_ptr<DedoZeduzedeToBTLEPayload> DedoZeduzedeToBTLEPayload::initWithNSError(const Error& error) {
    auto p = std::make_shared<DedoZeduzedeToBTLEPayload>();
    p->f_.error = error;
    return p;
}

// Copies all fields under one lock, so that encoding and description work on one consistent state
// while other threads call setters. The lock is released before any slow work such as compression.
DedoZeduzedeToBTLEPayload::Fields DedoZeduzedeToBTLEPayload::snapshot() const {
    std::lock_guard lock(mutex_);
    return f_;
}

// An error, when set, decides the packet alone and the other fields are ignored. Otherwise the
// items go out in fixed order: title, user info, type record, URL, streams data. Identifier and
// date have no place in the wire form.
Bytes DedoZeduzedeToBTLEPayload::encodeAsData() const {
    const Fields f = snapshot();
    Bytes out;
    if (f.error) {
        registerArchivedError();
        putWord(out, kTRKPayloadVersionError);
        auto archive = kestros::plist::archivedData(std::make_shared<const ArchivedError>(*f.error));
        if (archive) {
            putItem(out, std::span<const uint8_t>(*archive));
        } else {
            TRKLog(kTRKLogFailure, "*** ERROR: Unable to archive error {} for a BTLETrailmark error packet.",
                   f.error->description());
            // The packet is then 0f000000 00000000, which decode reports as an error packet
            // without a readable error.
            putWord(out, 0);
        }
        return out;
    }

    putWord(out, kTRKPayloadVersionNormal);
    // An empty title goes out as an empty item and comes back as none.
    putItem(out, f.title);
    putItem(out, f.userInfoPayload);
    // teamID is written even when unset, so an absent team comes back from a round trip as an
    // empty string, while an absent type stays absent.
    auto record = Value::dictionary({{"teamID", Value(f.teamID.value_or(""))}});
    if (f.activityType)
        record = Value::dictionary({{"teamID", Value(f.teamID.value_or(""))}, {"type", Value(*f.activityType)}});
    auto json = kestros::plist::encodeJson(record, false);
    if (json) putItem(out, std::optional<std::string>(*json));
    else putWord(out, 0);
    putItem(out, f.webpageURL && !f.webpageURL->empty() ? f.webpageURL : std::nullopt);
    putItem(out, f.streamsData);

    // The whole packet counts, header included: 102,400 bytes go out plain, 102,401 are tried.
    if (out.size() > kTRKPayloadCompressionThreshold) {
        // The header stays outside the compressed part because the receiver needs its flag before
        // it can decompress.
        auto body = std::span<const uint8_t>(out).subspan(4);
        // Kept only when strictly shorter than the plain packet.
        if (auto compressed = compressBody(body, out.size() - 4)) {
            Bytes packed;
            packed.reserve(4 + compressed->size());
            // Version 1 with the flag is 0x101, sent as 01 01 00 00.
            putWord(packed, getWord(out, 0) | kTRKPayloadCompressedFlag);
            packed.insert(packed.end(), compressed->begin(), compressed->end());
            if (packed.size() < out.size()) return packed;
        }
    }
    return out;
}

std::shared_ptr<DedoZeduzedeToBTLEPayload> DedoZeduzedeToBTLEPayload::initWithData(std::span<const uint8_t> data,
                                                                                   size_t maximumPacketSize) {
    auto r = decode(data, maximumPacketSize);
    return r ? *r : nullptr;
}

// Checks run from cheap to costly: length, the caller's maximum, version, and only then
// decompression. Damaged items do not fail a normal packet; they leave their field unset.
Result<std::shared_ptr<DedoZeduzedeToBTLEPayload>> DedoZeduzedeToBTLEPayload::decode(std::span<const uint8_t> data,
                                                                                     size_t maximumPacketSize) {
    if (data.size() < 4) return packetError(TRKPayloadPacketErrorTooShort, "packet shorter than its header");
    // This limit applies to the bytes as received, and a packet of exactly the maximum passes.
    // What they expand to has its own limit in decompressPacket.
    if (data.size() > maximumPacketSize) {
        TRKLogAlsoCommon(kTRKLogFailure,
                         "*** ERROR: Received BTLETrailmark packet of {} bytes, more than the maximum of {}, so "
                         "discarding it.",
                         data.size(), maximumPacketSize);
        return packetError(TRKPayloadPacketErrorTooLarge,
                           fmt::format("packet of {} bytes exceeds the maximum of {}", data.size(), maximumPacketSize));
    }
    const uint32_t header = getWord(data, 0);
    // Bits other than the version and the compression flag are ignored: 0x00FFF001 has version 1
    // and bit 8 clear, so it is read as a plain normal packet.
    const uint32_t version = header & 0x0F;
    size_t cursor = 4;

    if (version == kTRKPayloadVersionError) {
        registerArchivedError();
        auto item = readItem(data, cursor);
        std::optional<Error> error;
        if (item) {
            // Only an error object may come out of a peer's archive.
            auto archived = kestros::plist::unarchive<ArchivedError>(*item, {kTRKArchivedErrorClassName});
            if (archived && *archived) error = (*archived)->error();
        }
        if (!error) {
            TRKLogAlsoCommon(kTRKLogFailure,
                             "*** ERROR: Received BTLETrailmark error packet, but unable to de-archive it, so "
                             "discarding it.");
            return packetError(TRKPayloadPacketErrorUnreadableError, "error packet without a readable error");
        }
        return initWithNSError(*error);
    }
    if (version != kTRKPayloadVersionNormal) {
        TRKLogAlsoCommon(kTRKLogFailure,
                         "*** ERROR: Received BTLETrailmark packet with unknown version, {}, so discarding it.",
                         long(version));
        return packetError(TRKPayloadPacketErrorUnknownVersion, fmt::format("unknown packet version {}", version));
    }

    // Declared outside the branch because `packet` may point into it until the last item is read.
    Bytes decompressed;
    std::span<const uint8_t> packet = data;
    if (header & kTRKPayloadCompressedFlag) {
        auto r = decompressPacket(data);
        if (!r) return r.error();
        decompressed = std::move(*r);
        packet = decompressed;
    }

    auto p = std::make_shared<DedoZeduzedeToBTLEPayload>();
    // From here the order of reads must match the order of writes in encodeAsData. Once fewer than
    // four bytes remain the cursor stands still, so all further items come back absent and a bare
    // header gives an object without fields.
    p->f_.title = readText(readItem(packet, cursor));
    if (auto item = readItem(packet, cursor)) p->f_.userInfoPayload = Bytes(item->begin(), item->end());
    if (auto item = readItem(packet, cursor)) {
        auto json = kestros::plist::decodeJson(std::string_view(reinterpret_cast<const char*>(item->data()), item->size()));
        // A record that is no JSON or no dictionary leaves team and type unset; the URL after it
        // is still read.
        if (json && json->isDictionary()) {
            p->f_.teamID = json->getString("teamID");
            p->f_.activityType = json->getString("type");
        }
    }
    p->f_.webpageURL = readText(readItem(packet, cursor));
    if (auto item = readItem(packet, cursor)) p->f_.streamsData = Bytes(item->begin(), item->end());
    return p;
}

// An error hides the other fields, as it does on the wire. The braces appear when team or type is
// set, and the missing one of the two shows as (null).
std::string DedoZeduzedeToBTLEPayload::description() const {
    const Fields f = snapshot();
    if (f.error) return fmt::format("TRKBTLEZizuDizereraRataEncoding error={}", f.error->description());
    std::string s = fmt::format("TRKBTLEZizuDizereraRataEncoding \"{}\" {} {}", f.title.value_or(""),
                                TRKHexSummaryOfData(f.userInfoPayload, 32), f.webpageURL.value_or(""));
    if (f.teamID || f.activityType)
        s += fmt::format(" {{teamID={} activityType={}}}", f.teamID.value_or("(null)"), f.activityType.value_or("(null)"));
    return s;
}

// `getter` names both the method and the member of Fields, so the two must be spelled alike.
// Values are returned as copies made under the lock. Two calls in a row are two separate locks;
// code that needs several fields of one moment uses snapshot.
#define TRK_PAYLOAD_ACCESSORS(Type, getter, setter)                          \
    Type DedoZeduzedeToBTLEPayload::getter() const {                         \
        std::lock_guard lock(mutex_);                                        \
        return f_.getter;                                                    \
    }                                                                        \
    void DedoZeduzedeToBTLEPayload::setter(Type v) {                         \
        std::lock_guard lock(mutex_);                                        \
        f_.getter = std::move(v);                                            \
    }

// Written out by hand because the macro would also define a setter, which the class does not
// declare.
std::optional<kestros::UUID> DedoZeduzedeToBTLEPayload::uniqueIdentifier() const {
    std::lock_guard lock(mutex_);
    return f_.uniqueIdentifier;
}
TRK_PAYLOAD_ACCESSORS(std::optional<std::string>, title, setTitle)
TRK_PAYLOAD_ACCESSORS(std::optional<double>, when, setWhen)
TRK_PAYLOAD_ACCESSORS(std::optional<Bytes>, userInfoPayload, setUserInfoPayload)
TRK_PAYLOAD_ACCESSORS(std::optional<std::string>, teamID, setTeamID)
TRK_PAYLOAD_ACCESSORS(std::optional<std::string>, activityType, setActivityType)
TRK_PAYLOAD_ACCESSORS(std::optional<std::string>, webpageURL, setWebpageURL)
TRK_PAYLOAD_ACCESSORS(std::optional<Bytes>, streamsData, setStreamsData)
TRK_PAYLOAD_ACCESSORS(std::optional<Error>, error, setError)
#undef TRK_PAYLOAD_ACCESSORS

}  // namespace trailmand
