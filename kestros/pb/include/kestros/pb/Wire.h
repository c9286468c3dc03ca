#pragma once

// The protocol-buffer runtime under identity-services messages: a writer and a reader of the
// standard binary encoding (varint, 64-bit, length-delimited, 32-bit). The reader never reads past
// its region: input that ends inside a value sets the error flag, a varint longer than ten bytes
// reads as 0, and a length-delimited value opens a bounded sub-region.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestros::pb {

enum WireType : uint8_t {
    kWireVarint = 0,
    kWireFixed64 = 1,
    kWireLengthDelimited = 2,
    kWireStartGroup = 3,
    kWireEndGroup = 4,
    kWireFixed32 = 5,
};

class Writer {
public:
    void writeVarint(uint64_t v);
    void writeKey(uint32_t field, WireType wire) { writeVarint((uint64_t(field) << 3) | wire); }
    // int32 values are sign-extended, so a negative one takes ten bytes.
    void writeInt32(uint32_t field, int32_t v);
    void writeUInt32(uint32_t field, uint32_t v);
    void writeBool(uint32_t field, bool v);
    void writeInt64(uint32_t field, int64_t v);
    void writeUInt64(uint32_t field, uint64_t v);
    void writeDouble(uint32_t field, double v);
    void writeFloat(uint32_t field, float v);
    void writeBytes(uint32_t field, std::span<const uint8_t> bytes);
    void writeString(uint32_t field, std::string_view s);
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t> take() { return std::move(data_); }

private:
    std::vector<uint8_t> data_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool hasMoreData() const { return p_ < end_; }
    bool hasError() const { return error_; }
    size_t remaining() const { return size_t(end_ - p_); }

    // A key: false (and the error flag) for a truncated key or field number 0.
    bool readKey(uint32_t& field, uint8_t& wire);
    uint64_t readVarint();
    uint64_t readFixed64();
    uint32_t readFixed32();
    double readDouble();
    // The length-delimited value's bytes; an empty span and the error flag when it overruns.
    std::span<const uint8_t> readLengthDelimited();
    // Skips one value of the wire type; false (and the error flag) when it cannot.
    bool skip(uint32_t field, uint8_t wire, int depth = 0);

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool error_ = false;
};

}  // namespace kestros::pb
