#include "kestros/bt/MediumWire.h"

#include <bit>

namespace kestros::bt::wire {

namespace {

Error malformed(std::string what) { return mediumError(MediumError::Malformed, "radio medium frame: " + what); }

class Writer {
public:
    void u8(uint8_t v) { out.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void bytes(const uint8_t* p, size_t n) {
        u32(static_cast<uint32_t>(n));
        out.insert(out.end(), p, p + n);
    }
    void text(const std::string& s) { bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    void data(const Bytes& b) { bytes(b.data(), b.size()); }
    void device(const DeviceRecord& d) {
        text(d.uniqueID);
        text(d.name);
        text(d.modelIdentifier);
        text(d.productName);
        text(d.buildVersion);
    }
    void answer(const std::optional<Result<Bytes>>& a) {
        if (a && a->ok()) {
            u8(1);
            data(a->value());
            return;
        }
        u8(0);
        Error e = a ? a->error() : mediumError(MediumError::Malformed, "no answer");
        text(e.domain());
        u64(static_cast<uint64_t>(e.code()));
        u32(static_cast<uint32_t>(e.userInfo().size()));
        for (auto& [key, value] : e.userInfo()) {
            text(key);
            if (auto* s = std::get_if<std::string>(&value)) {
                u8(0);
                text(*s);
            } else if (auto* i = std::get_if<int64_t>(&value)) {
                u8(1);
                u64(static_cast<uint64_t>(*i));
            } else if (auto* d = std::get_if<double>(&value)) {
                u8(2);
                u64(std::bit_cast<uint64_t>(*d));
            } else {
                u8(3);
                u8(std::get<bool>(value) ? 1 : 0);
            }
        }
    }
    Bytes out;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    std::optional<uint8_t> u8() {
        if (n_ - at_ < 1) return std::nullopt;
        return p_[at_++];
    }
    std::optional<uint32_t> u32() {
        if (n_ - at_ < 4) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | p_[at_++];
        return v;
    }
    std::optional<uint64_t> u64() {
        if (n_ - at_ < 8) return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p_[at_++];
        return v;
    }
    std::optional<Bytes> data() {
        auto len = u32();
        if (!len || *len > n_ - at_) return std::nullopt;
        Bytes b(p_ + at_, p_ + at_ + *len);
        at_ += *len;
        return b;
    }
    std::optional<std::string> text() {
        auto b = data();
        if (!b) return std::nullopt;
        return std::string(b->begin(), b->end());
    }
    bool device(DeviceRecord& d) {
        for (std::string* f : {&d.uniqueID, &d.name, &d.modelIdentifier, &d.productName, &d.buildVersion}) {
            auto t = text();
            if (!t) return false;
            *f = std::move(*t);
        }
        return true;
    }
    bool answer(std::optional<Result<Bytes>>& a) {
        auto ok = u8();
        if (!ok || *ok > 1) return false;
        if (*ok == 1) {
            auto b = data();
            if (!b) return false;
            a.emplace(std::move(*b));
            return true;
        }
        auto domain = text();
        auto code = domain ? u64() : std::nullopt;
        auto count = code ? u32() : std::nullopt;
        if (!count) return false;
        Error::UserInfo info;
        for (uint32_t i = 0; i < *count; ++i) {
            auto key = text();
            auto tag = key ? u8() : std::nullopt;
            if (!tag) return false;
            switch (*tag) {
                case 0: {
                    auto v = text();
                    if (!v) return false;
                    info[*key] = std::move(*v);
                    break;
                }
                case 1: {
                    auto v = u64();
                    if (!v) return false;
                    info[*key] = static_cast<int64_t>(*v);
                    break;
                }
                case 2: {
                    auto v = u64();
                    if (!v) return false;
                    info[*key] = std::bit_cast<double>(*v);
                    break;
                }
                case 3: {
                    auto v = u8();
                    if (!v || *v > 1) return false;
                    info[*key] = *v == 1;
                    break;
                }
                default:
                    return false;
            }
        }
        a.emplace(Error(std::move(*domain), static_cast<int64_t>(*code), {}, std::move(info)));
        return true;
    }
    bool atEnd() const { return at_ == n_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

template <class T>
bool take(std::optional<T> v, T& into) {
    if (!v) return false;
    into = std::move(*v);
    return true;
}

}  // namespace

Bytes encode(const Frame& f) {
    Writer w;
    w.u8(static_cast<uint8_t>(f.kind));
    switch (f.kind) {
        case Kind::Join:
        case Kind::Found:
        case Kind::Lost:
            w.device(f.device);
            break;
        case Kind::Advertise:
            w.text(f.service);
            w.data(f.payload);
            w.data(f.options);
            break;
        case Kind::Request:
            w.u64(f.requestID);
            w.text(f.uniqueID);
            w.text(f.service);
            w.data(f.payload);
            break;
        case Kind::Answer:
        case Kind::Answered:
            w.u64(f.requestID);
            w.answer(f.answer);
            break;
        case Kind::Advert:
            w.text(f.uniqueID);
            w.text(f.service);
            w.data(f.payload);
            w.data(f.options);
            break;
        case Kind::Incoming:
            w.u64(f.requestID);
            w.device(f.device);
            w.text(f.service);
            w.data(f.payload);
            break;
        case Kind::Refused:
            w.text(f.reason);
            break;
        case Kind::Joined:
            break;
    }
    Writer framed;
    framed.u32(static_cast<uint32_t>(w.out.size()));
    framed.out.insert(framed.out.end(), w.out.begin(), w.out.end());
    return std::move(framed.out);
}

Result<Frame> decodeBody(const uint8_t* data, size_t size) {
    if (size == 0) return malformed("empty body");
    if (size > kMaxFrameBody) return malformed("body of " + std::to_string(size) + " bytes is over the limit");
    Reader r(data, size);
    Frame f;
    uint8_t kind = *r.u8();
    bool ok = true;
    switch (kind) {
        case uint8_t(Kind::Join):
        case uint8_t(Kind::Found):
        case uint8_t(Kind::Lost):
            ok = r.device(f.device);
            break;
        case uint8_t(Kind::Advertise):
            ok = take(r.text(), f.service) && take(r.data(), f.payload) && take(r.data(), f.options);
            break;
        case uint8_t(Kind::Request):
            ok = take(r.u64(), f.requestID) && take(r.text(), f.uniqueID) && take(r.text(), f.service) &&
                 take(r.data(), f.payload);
            break;
        case uint8_t(Kind::Answer):
        case uint8_t(Kind::Answered):
            ok = take(r.u64(), f.requestID) && r.answer(f.answer);
            break;
        case uint8_t(Kind::Advert):
            ok = take(r.text(), f.uniqueID) && take(r.text(), f.service) && take(r.data(), f.payload) &&
                 take(r.data(), f.options);
            break;
        case uint8_t(Kind::Incoming):
            ok = take(r.u64(), f.requestID) && r.device(f.device) && take(r.text(), f.service) &&
                 take(r.data(), f.payload);
            break;
        case uint8_t(Kind::Refused):
            ok = take(r.text(), f.reason);
            break;
        case uint8_t(Kind::Joined):
            break;
        default:
            return malformed("unknown kind " + std::to_string(kind));
    }
    if (!ok) return malformed("a field of kind " + std::to_string(kind) + " runs past the body");
    if (!r.atEnd()) return malformed("bytes left over after kind " + std::to_string(kind));
    f.kind = static_cast<Kind>(kind);
    return f;
}

void FrameReader::append(const uint8_t* data, size_t size) {
    if (failed_) return;
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<Result<Frame>> FrameReader::next() {
    if (failed_) return Result<Frame>(malformed("the stream broke earlier"));
    size_t left = buffer_.size() - offset_;
    if (left < 4) return std::nullopt;
    const uint8_t* p = buffer_.data() + offset_;
    uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    if (len == 0 || len > kMaxFrameBody) {
        failed_ = true;
        return Result<Frame>(malformed("frame length " + std::to_string(len) + " is out of range"));
    }
    if (left - 4 < len) return std::nullopt;
    auto frame = decodeBody(p + 4, len);
    offset_ += 4 + size_t(len);
    // Compact once the consumed part dominates, so a long-lived connection does not grow.
    if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    if (!frame.ok()) failed_ = true;
    return frame;
}

}  // namespace kestros::bt::wire
