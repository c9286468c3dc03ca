#include "kestros/bt/LowEnergyWire.h"

#include <algorithm>
#include <optional>

#include "kestros/bt/Medium.h"

namespace kestros::bt::lewire {

namespace {

Error malformed(std::string what) { return mediumError(MediumError::Malformed, "Bluetooth LE message: " + what); }

class Writer {
public:
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void raw(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    void uuid(const UUID& u) { out.insert(out.end(), u.bytes().begin(), u.bytes().end()); }
    Bytes out;
};

class Reader {
public:
    explicit Reader(const Bytes& b) : b_(b) {}
    std::optional<uint8_t> u8() {
        if (left() < 1) return std::nullopt;
        return b_[at_++];
    }
    std::optional<uint16_t> u16() {
        if (left() < 2) return std::nullopt;
        uint16_t v = static_cast<uint16_t>((b_[at_] << 8) | b_[at_ + 1]);
        at_ += 2;
        return v;
    }
    std::optional<uint32_t> u32() {
        if (left() < 4) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | b_[at_++];
        return v;
    }
    std::optional<uint64_t> u64() {
        if (left() < 8) return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | b_[at_++];
        return v;
    }
    std::optional<Bytes> raw(size_t n) {
        if (left() < n) return std::nullopt;
        Bytes out(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    std::optional<UUID> uuid() {
        auto b = raw(16);
        if (!b) return std::nullopt;
        UUID::Bytes a{};
        std::copy(b->begin(), b->end(), a.begin());
        return UUID(a);
    }
    size_t left() const { return b_.size() - at_; }

private:
    const Bytes& b_;
    size_t at_ = 0;
};

Status checkVersion(Reader& r, uint8_t version) {
    auto v = r.u8();
    if (!v) return malformed("empty");
    if (*v != version) return malformed("version " + std::to_string(*v) + " is not spoken");
    return {};
}

}  // namespace

Bytes encodeAdvertisement(const std::vector<AirAdvertiser>& advertisers) {
    Writer w;
    w.u8(kAdvertisementVersion);
    w.u8(static_cast<uint8_t>(advertisers.size()));
    for (auto& a : advertisers) {
        w.u16(a.id);
        w.u8(static_cast<uint8_t>((a.privileged ? 1 : 0) | (a.foregroundInterval ? 2 : 0)));
        w.u8(static_cast<uint8_t>(a.manufacturerData.size()));
        w.raw(a.manufacturerData);
    }
    return w.out;
}

Result<std::vector<AirAdvertiser>> decodeAdvertisement(const Bytes& bytes) {
    Reader r(bytes);
    if (auto s = checkVersion(r, kAdvertisementVersion); !s.ok()) return s.error();
    auto count = r.u8();
    if (!count) return malformed("advertisement without a count");
    if (*count > kMaxAdvertisers) return malformed("too many advertisers: " + std::to_string(*count));
    std::vector<AirAdvertiser> out;
    for (unsigned i = 0; i < *count; ++i) {
        AirAdvertiser a;
        auto id = r.u16();
        auto flags = r.u8();
        auto length = r.u8();
        if (!id || !flags || !length) return malformed("advertiser cut short");
        if (*flags & ~3u) return malformed("unknown advertiser flags");
        if (*length > kMaxManufacturerDataLength) return malformed("manufacturer data over 28 bytes");
        auto data = r.raw(*length);
        if (!data) return malformed("manufacturer data runs past the end");
        a.id = *id;
        a.privileged = *flags & 1;
        a.foregroundInterval = *flags & 2;
        a.manufacturerData = std::move(*data);
        out.push_back(std::move(a));
    }
    if (r.left()) return malformed("bytes left over");
    return out;
}

Bytes encode(const Message& m) {
    Writer w;
    w.u8(kGattVersion);
    w.u8(static_cast<uint8_t>(m.op));
    w.u8(static_cast<uint8_t>(m.from));
    w.u64(m.link);
    switch (m.op) {
    case Op::Connect: w.u16(m.mtu); break;
    case Op::Read: w.u16(m.handle); break;
    case Op::Subscribe:
        w.u16(m.handle);
        w.u8(m.enable ? 1 : 0);
        break;
    case Op::Write:
    case Op::Notify:
        w.u16(m.handle);
        w.u16(static_cast<uint16_t>(m.value.size()));
        w.raw(m.value);
        break;
    case Op::Discover:
    case Op::Disconnect: break;
    }
    return w.out;
}

Result<Message> decodeMessage(const Bytes& bytes) {
    Reader r(bytes);
    if (auto s = checkVersion(r, kGattVersion); !s.ok()) return s.error();
    auto op = r.u8();
    auto side = r.u8();
    auto link = r.u64();
    if (!op || !side || !link) return malformed("message cut short");
    if (*side != static_cast<uint8_t>(Side::Central) && *side != static_cast<uint8_t>(Side::Peripheral))
        return malformed("unknown side " + std::to_string(*side));
    Message m;
    m.from = static_cast<Side>(*side);
    m.link = *link;
    switch (*op) {
    case 1: {
        m.op = Op::Connect;
        auto mtu = r.u16();
        if (!mtu) return malformed("connect without an MTU");
        if (*mtu < kMinimumATTMTU || *mtu > kMaximumATTMTU) return malformed("MTU out of range");
        m.mtu = *mtu;
        break;
    }
    case 2: m.op = Op::Discover; break;
    case 3: {
        m.op = Op::Subscribe;
        auto handle = r.u16();
        auto on = r.u8();
        if (!handle || !on) return malformed("subscribe cut short");
        if (*on > 1) return malformed("subscribe flag is not 0 or 1");
        m.handle = *handle;
        m.enable = *on == 1;
        break;
    }
    case 4:
    case 5: {
        m.op = *op == 4 ? Op::Write : Op::Notify;
        auto handle = r.u16();
        auto length = r.u16();
        if (!handle || !length) return malformed("value cut short");
        if (*length > kMaxAttributeValueLength) return malformed("value over 512 bytes");
        auto value = r.raw(*length);
        if (!value) return malformed("value runs past the end");
        m.handle = *handle;
        m.value = std::move(*value);
        break;
    }
    case 6: m.op = Op::Disconnect; break;
    case 7: {
        m.op = Op::Read;
        auto handle = r.u16();
        if (!handle) return malformed("read without a handle");
        m.handle = *handle;
        break;
    }
    default: return malformed("unknown operation " + std::to_string(*op));
    }
    // Only a disconnect may come from either side of a link.
    if (m.op != Op::Disconnect && m.from != (m.op == Op::Notify ? Side::Peripheral : Side::Central))
        return malformed("operation " + std::to_string(*op) + " from the wrong side of the link");
    if (r.left()) return malformed("bytes left over");
    return m;
}

Bytes encode(const Answer& a) {
    Writer w;
    w.u8(kGattVersion);
    w.u8(static_cast<uint8_t>(a.result));
    w.u16(a.mtu);
    w.u8(static_cast<uint8_t>(a.services.size()));
    for (auto& s : a.services) {
        w.uuid(s.uuid);
        w.u8(s.primary ? 1 : 0);
        w.u16(s.handle);
        w.u8(static_cast<uint8_t>(s.characteristics.size()));
        for (auto& c : s.characteristics) {
            w.uuid(c.uuid);
            w.u32(c.properties);
            w.u16(c.handle);
        }
    }
    if (!a.value.empty()) {
        w.u16(static_cast<uint16_t>(a.value.size()));
        w.raw(a.value);
    }
    return w.out;
}

Result<Answer> decodeAnswer(const Bytes& bytes) {
    Reader r(bytes);
    if (auto s = checkVersion(r, kGattVersion); !s.ok()) return s.error();
    auto result = r.u8();
    auto mtu = r.u16();
    auto count = r.u8();
    if (!result || !mtu || !count) return malformed("answer cut short");
    if (*count > kMaxServices) return malformed("too many services");
    Answer a;
    a.result = static_cast<ATTResult>(*result);
    a.mtu = *mtu;
    for (unsigned i = 0; i < *count; ++i) {
        auto uuid = r.uuid();
        auto primary = r.u8();
        auto handle = r.u16();
        auto chars = r.u8();
        if (!uuid || !primary || !handle || !chars) return malformed("service cut short");
        if (*primary > 1) return malformed("primary flag is not 0 or 1");
        if (*chars > kMaxCharacteristics) return malformed("too many characteristics");
        ServiceEntry s{*uuid, *primary == 1, *handle, {}};
        for (unsigned j = 0; j < *chars; ++j) {
            auto cu = r.uuid();
            auto props = r.u32();
            auto ch = r.u16();
            if (!cu || !props || !ch) return malformed("characteristic cut short");
            s.characteristics.push_back({*cu, *props, *ch});
        }
        a.services.push_back(std::move(s));
    }
    if (r.left()) {
        auto length = r.u16();
        if (!length) return malformed("value length cut short");
        if (*length == 0) return malformed("an empty value travels as none");
        if (*length > kMaxAttributeValueLength) return malformed("value over 512 bytes");
        auto value = r.raw(*length);
        if (!value) return malformed("value runs past the end");
        a.value = std::move(*value);
    }
    if (r.left()) return malformed("bytes left over");
    return a;
}

}  // namespace kestros::bt::lewire
