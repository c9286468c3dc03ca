/*
 * Turns envelopes and device records into plist dictionaries and back, and packs such values into
 * length-prefixed binary frames. Outbound, a struct becomes a dictionary and encodeFrame
 * serializes it behind a four-byte length; inbound, takeFrames cuts whole frames off a receive
 * buffer and the FromValue functions rebuild the structs. Field checks sit on the reading side, so
 * the ToValue functions write what the struct holds and the reader decides what is acceptable. The
 * two directions share their key strings, so a key changed in one must change in the other.
 */
#include <cstring>

#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"

namespace kestros::lks {

namespace {
Error wireError(std::string what) { return Error(kLKSErrorDomain, kLKSErrorInvalidArguments, "fabric wire: " + what); }
// Counted in bytes, not characters: a string of exactly 1024 bytes passes and one of 1025 is
// refused.
constexpr size_t kMaxNameBytes = 1024;
}  // namespace

plist::Value envelopeToValue(const Envelope& e) {
    plist::Dictionary d;
    // Options that are not a dictionary go out as an empty one, the same value the reader falls
    // back to when the key is missing.
    d.set("service", e.service)
        .set("kind", int64_t(e.kind))
        .set("payload", e.payload)
        .set("type", int64_t(e.protobufType))
        .set("isResponse", e.isResponse)
        .set("identifier", e.identifier)
        .set("priority", e.priority)
        .set("options", e.options.isDictionary() ? e.options : plist::Value::dictionary({}));
    // An empty id is left out, and the reader turns a missing key back into an empty string, so
    // both forms survive the round trip.
    if (!e.senderID.empty()) d.set("sender", e.senderID);
    if (!e.recipientID.empty()) d.set("recipient", e.recipientID);
    return std::move(d).freeze();
}

Result<Envelope> envelopeFromValue(const plist::Value& v) {
    if (!v.isDictionary()) return wireError("an envelope is a dictionary");
    Envelope e;
    auto service = v.getString("service");
    if (!service || service->empty() || service->size() > kMaxNameBytes) return wireError("bad service name");
    e.service = *service;
    auto kind = v.getInt("kind");
    // The range is checked on the wide integer before the cast, so no value outside 0 to 2 ever
    // becomes a PayloadKind.
    if (!kind || *kind < 0 || *kind > 2) return wireError("bad payload kind");
    e.kind = PayloadKind(*kind);
    const plist::Value* payload = v.get("payload");
    if (!payload) return wireError("no payload");
    // A Message carries a dictionary; the other two kinds carry raw data.
    if (e.kind == PayloadKind::Message ? !payload->isDictionary() : !payload->isData())
        return wireError("the payload does not match its kind");
    if (payload->isData() && payload->dataValue().size() > kMaxPayloadBytes) return wireError("payload too large");
    e.payload = *payload;
    auto type = v.getInt("type").value_or(0);
    // Checked before narrowing to 16 bits: 0x10003 would otherwise wrap to type 3.
    if (type < 0 || type > 0xFFFF) return wireError("bad protobuf type");
    e.protobufType = uint16_t(type);
    e.isResponse = v.getBool("isResponse").value_or(false);
    auto identifier = v.getString("identifier");
    // The identifier must be present but may be empty, unlike the service name.
    if (!identifier || identifier->size() > kMaxNameBytes) return wireError("bad identifier");
    e.identifier = *identifier;
    e.priority = v.getInt("priority").value_or(0);
    e.options = v.getDictionary("options").value_or(plist::Value::dictionary({}));
    e.senderID = v.getString("sender").value_or("");
    e.recipientID = v.getString("recipient").value_or("");
    if (e.senderID.size() > kMaxNameBytes || e.recipientID.size() > kMaxNameBytes) return wireError("bad device id");
    return e;
}

plist::Value recordToValue(const DeviceRecord& r) {
    plist::Dictionary d;
    d.set("id", r.uniqueID)
        .set("name", r.name)
        .set("model", r.modelIdentifier)
        .set("account", r.account)
        .set("paired", r.isDefaultPairedDevice)
        .set("connected", r.isConnected)
        .set("nearby", r.isNearby)
        .set("lastActivity", r.lastActivityDate)
        .set("build", r.productBuildVersion);
    return std::move(d).freeze();
}

// Only the id is required. Missing texts become empty, a missing "paired" means no, while missing
// "connected" and "nearby" mean yes.
Result<DeviceRecord> recordFromValue(const plist::Value& v) {
    if (!v.isDictionary()) return wireError("a device is a dictionary");
    DeviceRecord r;
    auto id = v.getString("id");
    if (!id || id->empty() || id->size() > kMaxNameBytes) return wireError("bad device id");
    r.uniqueID = *id;
    r.name = v.getString("name").value_or("");
    r.modelIdentifier = v.getString("model").value_or("");
    r.account = v.getString("account").value_or("");
    r.productBuildVersion = v.getString("build").value_or("");
    if (r.name.size() > kMaxNameBytes || r.modelIdentifier.size() > kMaxNameBytes || r.account.size() > kMaxNameBytes ||
        r.productBuildVersion.size() > kMaxNameBytes)
        return wireError("device text too long");
    r.isDefaultPairedDevice = v.getBool("paired").value_or(false);
    r.isConnected = v.getBool("connected").value_or(true);
    r.isNearby = v.getBool("nearby").value_or(true);
    r.lastActivityDate = v.getDouble("lastActivity").value_or(0);
    return r;
}

// Takes every complete frame off the front of buffer and leaves a partial one for the next call,
// after more bytes were appended. With a 5-byte body in a buffer of 11 bytes, one frame comes out,
// at ends at 9 and 2 bytes stay. On an error the buffer is left as it was and the frames decoded
// in this call are not returned.
Result<std::vector<plist::Value>> takeFrames(std::vector<uint8_t>& buffer) {
    std::vector<plist::Value> out;
    size_t at = 0;
    while (buffer.size() - at >= 4) {
        uint32_t len = (uint32_t(buffer[at]) << 24) | (uint32_t(buffer[at + 1]) << 16) | (uint32_t(buffer[at + 2]) << 8) |
                       uint32_t(buffer[at + 3]);
        // The length is judged before the body has arrived, so an oversized claim fails at once
        // instead of making the caller buffer towards it.
        if (len == 0 || len > kMaxFrameBytes) return wireError("frame of " + std::to_string(len) + " bytes");
        if (buffer.size() - at - 4 < len) break;
        auto v = plist::decodeBinary(std::span<const uint8_t>(buffer.data() + at + 4, len));
        if (!v) return wireError("undecodable frame: " + v.error().localizedDescription());
        if (!v->isDictionary()) return wireError("a frame is a dictionary");
        out.push_back(std::move(*v));
        at += 4 + len;
    }
    // Erasing once after the loop moves the remaining bytes a single time, however many frames
    // were taken.
    buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
    return out;
}

Result<std::vector<uint8_t>> encodeFrame(const plist::Value& value) {
    auto bytes = plist::encodeBinary(value);
    if (!bytes) return bytes.error();
    if (bytes->size() > kMaxFrameBytes) return wireError("frame too large");
    std::vector<uint8_t> out(4 + bytes->size());
    // The size check above keeps the length within what takeFrames accepts. The bytes go most
    // significant first: a body of 300 bytes is prefixed with 0, 0, 1, 44.
    uint32_t n = uint32_t(bytes->size());
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
    std::memcpy(out.data() + 4, bytes->data(), bytes->size());
    return out;
}

}  // namespace kestros::lks
