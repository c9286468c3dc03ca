#include "kestros/accessibility/AXEventRecord.h"

#include <cmath>
#include <cstring>

namespace kestros::accessibility {

namespace {

constexpr uint8_t kMagic[4] = {'A', 'X', 'E', 'R'};
constexpr uint8_t kVersion = 1;
constexpr const char* kDomain = "kestros.accessibility.AXEventRecord";

Error badRecord(const std::string& why) { return Error(kDomain, 1, "not an event record: " + why); }

class Writer {
public:
    void bytes(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    template <class T>
    void le(T v) {
        // Little-endian whatever the host, so that the form is the same on every machine.
        uint8_t b[sizeof(T)];
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(u >> (8 * i));
        bytes(b, sizeof(T));
    }
    void u8(uint8_t v) { out_.push_back(v); }
    void f64(double v) { le(v); }
    void str(const std::string& s) {
        le(uint32_t(s.size()));
        bytes(s.data(), s.size());
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool atEnd() const { return at_ == n_; }
    void fail(const std::string& why) {
        if (error_.empty()) error_ = why;
    }
    bool take(void* dst, size_t n) {
        if (!ok()) return false;
        if (n > n_ - at_) {
            fail("truncated");
            return false;
        }
        std::memcpy(dst, p_ + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    T le() {
        uint8_t b[sizeof(T)] = {};
        if (!take(b, sizeof(T))) return T{};
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t(b[i]) << (8 * i);
        T v;
        std::memcpy(&v, &u, sizeof(T));
        return v;
    }
    uint8_t u8() { return le<uint8_t>(); }
    bool flag() {
        uint8_t v = u8();
        if (v > 1) fail("a flag is neither 0 nor 1");
        return v == 1;
    }
    double f64() {
        double v = le<double>();
        if (!std::isfinite(v)) fail("a number is not finite");
        return v;
    }
    std::string str() {
        uint32_t len = le<uint32_t>();
        if (!ok()) return {};
        if (len > kAXMaxStringBytes) {
            fail("a string is too long");
            return {};
        }
        std::string s(len, '\0');
        take(s.data(), len);
        return s;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace

bool isButtonEventType(AXEventType type) { return type >= 1000 && type <= 1033; }
bool isVolumeButtonEventType(AXEventType type) { return type >= 1006 && type <= 1009; }
bool isKeyEventType(AXEventType type) { return type >= 10 && type <= 12; }

AXHIDAttributeBlock makeHIDAttributeBlock(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
    AXHIDAttributeBlock block{};
    const uint32_t words[5] = {w0, w1, w2, w3, w4};
    for (size_t w = 0; w < 5; ++w)
        for (size_t i = 0; i < 4; ++i) block[w * 4 + i] = uint8_t(words[w] >> (8 * i));
    return block;
}

AXHIDAttributeBlock keyboardHIDAttributeBlock() { return makeHIDAttributeBlock(1, 12, 1, 0, 0); }

uint32_t AXEventRecord::fingerCount() const {
    if (!handInfo) return 0;
    uint32_t n = 0;
    for (const auto& p : handInfo->paths)
        if (p.proximity & kAXPathProximityTouching) ++n;
    return n;
}

AXEventRecord AXEventRecord::hand(uint32_t handEventType, std::vector<AXHandPath> paths, uint64_t time) {
    AXEventRecord r;
    r.type = kAXEventTypeHand;
    r.time = time;
    AXHandInfo info;
    info.eventType = handEventType;
    info.paths = std::move(paths);
    const bool lifting = handEventType == kAXHandEventFingerLift || handEventType == kAXHandEventCancel;
    info.currentFingerCount = 0;
    if (!lifting)
        for (const auto& p : info.paths)
            if (p.proximity & kAXPathProximityTouching) ++info.currentFingerCount;
    r.handInfo = std::move(info);
    return r;
}

AXEventRecord AXEventRecord::crown(double amount, int64_t ticks, uint64_t time) {
    AXEventRecord r;
    r.type = kAXEventTypeCrown;
    r.scrollAmount = amount;
    r.scrollTicks = ticks;
    r.time = time;
    return r;
}

AXEventRecord AXEventRecord::button(AXEventType type, uint64_t time) {
    AXEventRecord r;
    r.type = type;
    r.time = time;
    r.isSystemEvent = true;
    return r;
}

AXEventRecord AXEventRecord::key(AXEventType type, AXKeyInfo info, uint64_t time) {
    AXEventRecord r;
    r.type = type;
    r.time = time;
    r.keyInfo = std::move(info);
    auto block = keyboardHIDAttributeBlock();
    r.hidAttributes.assign(block.begin(), block.end());
    return r;
}

AXEventRecord AXEventRecord::denormalizedCopy(double screenWidth, double screenHeight) const {
    AXEventRecord r = *this;
    if (!normalized) return r;
    r.normalized = false;
    if (r.handInfo)
        for (auto& p : r.handInfo->paths) p.location = {p.location.x * screenWidth, p.location.y * screenHeight};
    r.location = {r.location.x * screenWidth, r.location.y * screenHeight};
    return r;
}

AXEventRecord AXEventRecord::normalizedCopy(double screenWidth, double screenHeight) const {
    AXEventRecord r = *this;
    if (normalized || screenWidth <= 0 || screenHeight <= 0) return r;
    r.normalized = true;
    if (r.handInfo)
        for (auto& p : r.handInfo->paths) p.location = {p.location.x / screenWidth, p.location.y / screenHeight};
    r.location = {r.location.x / screenWidth, r.location.y / screenHeight};
    return r;
}

std::vector<uint8_t> AXEventRecord::serialize() const {
    Writer w;
    w.bytes(kMagic, 4);
    w.u8(kVersion);
    w.le(int32_t(type));
    w.le(senderID);
    w.le(additionalFlags);
    w.le(time);
    w.le(contextID);
    w.f64(location.x);
    w.f64(location.y);
    w.u8(normalized ? 1 : 0);
    w.u8(isSystemEvent ? 1 : 0);
    w.str(clientIdentifier.substr(0, kAXMaxStringBytes));
    w.le(subtype);
    w.f64(scrollAmount);
    w.le(scrollTicks);
    w.u8(handInfo ? 1 : 0);
    if (handInfo) {
        w.le(handInfo->eventType);
        w.le(handInfo->currentFingerCount);
        const size_t n = std::min(handInfo->paths.size(), kAXMaxPaths);
        w.le(uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            const auto& p = handInfo->paths[i];
            w.le(p.index);
            w.f64(p.location.x);
            w.f64(p.location.y);
            w.f64(p.pressure);
            w.le(p.transducer);
            w.le(p.proximity);
            w.f64(p.altitude);
            w.f64(p.azimuth);
        }
    }
    w.u8(keyInfo ? 1 : 0);
    if (keyInfo) {
        w.le(keyInfo->keyCode);
        w.le(keyInfo->modifierState);
        w.u8(keyInfo->keyDown ? 1 : 0);
        w.str(keyInfo->unmodifiedInput.substr(0, kAXMaxStringBytes));
        w.str(keyInfo->modifiedInput.substr(0, kAXMaxStringBytes));
    }
    const bool block = hidAttributes.size() == sizeof(AXHIDAttributeBlock);
    w.le(uint32_t(block ? hidAttributes.size() : 0));
    if (block) w.bytes(hidAttributes.data(), hidAttributes.size());
    return w.take();
}

Result<AXEventRecord> AXEventRecord::rebuild(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 5) return badRecord("too short");
    if (std::memcmp(bytes, kMagic, 4) != 0) return badRecord("wrong magic");
    if (bytes[4] != kVersion) return badRecord("unknown version " + std::to_string(bytes[4]));
    Reader r(bytes + 5, length - 5);
    AXEventRecord e;
    e.type = r.le<int32_t>();
    e.senderID = r.le<uint64_t>();
    e.additionalFlags = r.le<uint32_t>();
    e.time = r.le<uint64_t>();
    e.contextID = r.le<uint32_t>();
    e.location.x = r.f64();
    e.location.y = r.f64();
    e.normalized = r.flag();
    e.isSystemEvent = r.flag();
    e.clientIdentifier = r.str();
    e.subtype = r.le<int32_t>();
    e.scrollAmount = r.f64();
    e.scrollTicks = r.le<int64_t>();
    if (r.flag()) {
        AXHandInfo info;
        info.eventType = r.le<uint32_t>();
        info.currentFingerCount = r.le<uint32_t>();
        const uint32_t n = r.le<uint32_t>();
        if (r.ok() && n > kAXMaxPaths) return badRecord("too many paths");
        for (uint32_t i = 0; r.ok() && i < n; ++i) {
            AXHandPath p;
            p.index = r.le<uint32_t>();
            p.location.x = r.f64();
            p.location.y = r.f64();
            p.pressure = r.f64();
            p.transducer = r.le<uint32_t>();
            p.proximity = r.le<uint32_t>();
            p.altitude = r.f64();
            p.azimuth = r.f64();
            info.paths.push_back(p);
        }
        e.handInfo = std::move(info);
    }
    if (r.flag()) {
        AXKeyInfo k;
        k.keyCode = r.le<uint16_t>();
        k.modifierState = r.le<uint32_t>();
        k.keyDown = r.flag();
        k.unmodifiedInput = r.str();
        k.modifiedInput = r.str();
        e.keyInfo = std::move(k);
    }
    const uint32_t hid = r.le<uint32_t>();
    if (r.ok() && hid != 0 && hid != sizeof(AXHIDAttributeBlock)) return badRecord("a HID block of a wrong size");
    if (hid) {
        e.hidAttributes.resize(hid);
        r.take(e.hidAttributes.data(), hid);
    }
    if (!r.ok()) return badRecord(r.error());
    if (!r.atEnd()) return badRecord("trailing bytes");
    return e;
}

plist::Value AXEventRecord::description() const {
    plist::Dictionary d;
    d.set("type", plist::Value(int64_t(type)));
    d.set("senderID", plist::Value(senderID));
    d.set("flags", plist::Value(additionalFlags));
    d.set("time", plist::Value(time));
    if (contextID) d.set("contextID", plist::Value(contextID));
    if (isSystemEvent) d.set("system", plist::Value(true));
    if (type == kAXEventTypeCrown) {
        d.set("amount", plist::Value::real(scrollAmount));
        d.set("ticks", plist::Value(scrollTicks));
    }
    if (handInfo) {
        d.set("handEventType", plist::Value(handInfo->eventType));
        d.set("fingerCount", plist::Value(handInfo->currentFingerCount));
        std::vector<plist::Value> paths;
        for (const auto& p : handInfo->paths)
            paths.push_back(plist::Value::dictionary({{"index", plist::Value(p.index)},
                                                      {"x", plist::Value::real(p.location.x)},
                                                      {"y", plist::Value::real(p.location.y)},
                                                      {"pressure", plist::Value::real(p.pressure)}}));
        d.set("paths", plist::Value::array(std::move(paths)));
    }
    if (keyInfo) {
        d.set("keyCode", plist::Value(keyInfo->keyCode));
        d.set("modifiers", plist::Value(keyInfo->modifierState));
        d.set("characters", plist::Value(keyInfo->modifiedInput));
    }
    return d.freeze();
}

}  // namespace kestros::accessibility
