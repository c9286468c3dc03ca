/*
 * Turns typed values into protocol buffer wire bytes and back. The writing side only appends to
 * data_, a key first and then the payload. The reading side moves p_ towards end_ and reports
 * trouble through error_, which nothing here clears. A failed read returns zero or an empty span,
 * which are also legal values, so a caller must look at error_ to tell them apart.
 */
#include "kestros/pb/Wire.h"

#include <cstring>

namespace kestros::pb {

// Emits seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
// 0xac 0x02. Zero still yields one byte.
void Writer::writeVarint(uint64_t v) {
    while (v >= 0x80) {
        data_.push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    data_.push_back(uint8_t(v));
}

void Writer::writeInt32(uint32_t field, int32_t v) {
    writeKey(field, kWireVarint);
    // Widening with the sign makes -7 take ten bytes, so a 64-bit read still gives -7; going
    // through uint32_t it would read back as 4294967289.
    writeVarint(uint64_t(int64_t(v)));
}

void Writer::writeUInt32(uint32_t field, uint32_t v) {
    writeKey(field, kWireVarint);
    writeVarint(v);
}

void Writer::writeBool(uint32_t field, bool v) {
    writeKey(field, kWireVarint);
    data_.push_back(v ? 1 : 0);
}

void Writer::writeInt64(uint32_t field, int64_t v) {
    writeKey(field, kWireVarint);
    writeVarint(uint64_t(v));
}

void Writer::writeUInt64(uint32_t field, uint64_t v) {
    writeKey(field, kWireVarint);
    writeVarint(v);
}

void Writer::writeFloat(uint32_t field, float v) {
    writeKey(field, kWireFixed32);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) data_.push_back(uint8_t(bits >> (8 * i)));
}

void Writer::writeDouble(uint32_t field, double v) {
    writeKey(field, kWireFixed64);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) data_.push_back(uint8_t(bits >> (8 * i)));
}

void Writer::writeBytes(uint32_t field, std::span<const uint8_t> bytes) {
    writeKey(field, kWireLengthDelimited);
    writeVarint(bytes.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void Writer::writeString(uint32_t field, std::string_view s) {
    writeBytes(field, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

uint64_t Reader::readVarint() {
    uint64_t v = 0;
    for (int i = 0;; ++i) {
        if (p_ >= end_) {
            error_ = true;
            return 0;
        }
        uint8_t b = *p_++;
        // Ten groups of seven cover 64 bits. Later bytes are consumed but kept out, since shifting
        // by 70 would be undefined.
        if (i < 10) v |= uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return i < 10 ? v : 0;
    }
}

uint64_t Reader::readFixed64() {
    if (remaining() < 8) {
        error_ = true;
        p_ = end_;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p_[i]) << (8 * i);
    p_ += 8;
    return v;
}

uint32_t Reader::readFixed32() {
    if (remaining() < 4) {
        error_ = true;
        p_ = end_;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p_[i]) << (8 * i);
    p_ += 4;
    return v;
}

double Reader::readDouble() {
    uint64_t bits = readFixed64();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

bool Reader::readKey(uint32_t& field, uint8_t& wire) {
    uint64_t key = readVarint();
    if (error_) return false;
    field = uint32_t(key >> 3);
    wire = uint8_t(key & 7);
    // The range test uses the 64-bit key because field has already lost its upper bits: a key >> 3
    // of 0x100000001 would otherwise pass as field 1.
    if (field == 0 || (key >> 3) > 0x1fffffff) {
        error_ = true;
        return false;
    }
    return true;
}

std::span<const uint8_t> Reader::readLengthDelimited() {
    uint64_t n = readVarint();
    // Comparing n with what is left, before the pointer moves, keeps a huge length from wrapping
    // p_ + n.
    if (error_ || n > remaining()) {
        error_ = true;
        p_ = end_;
        return {};
    }
    // A view into the input, not a copy, so it is valid no longer than that buffer.
    std::span<const uint8_t> out(p_, size_t(n));
    p_ += n;
    return out;
}

bool Reader::skip(uint32_t field, uint8_t wire, int depth) {
    switch (wire) {
        case kWireVarint: readVarint(); break;
        case kWireFixed64: readFixed64(); break;
        case kWireLengthDelimited: readLengthDelimited(); break;
        case kWireFixed32: readFixed32(); break;
        case kWireStartGroup: {
            // Groups nest; a bound keeps hostile input from exhausting the stack.
            if (depth >= 32) {
                error_ = true;
                return false;
            }
            for (;;) {
                uint32_t f;
                uint8_t w;
                if (!readKey(f, w)) return false;
                if (w == kWireEndGroup) {
                    if (f != field) error_ = true;
                    break;
                }
                if (!skip(f, w, depth + 1)) return false;
            }
            break;
        }
        // An end-group key with no open group lands here, so a caller that accepts one must test
        // for it before calling skip.
        default: error_ = true;
    }
    return !error_;
}

}  // namespace kestros::pb
