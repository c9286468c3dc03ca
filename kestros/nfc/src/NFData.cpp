#include "kestros/nfc/NFData.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kestros::nfc {

NFData* NFDataCreateWithBytes(const void* bytes, size_t length) {
    if (length > UINT32_MAX) return nullptr;
    if (!bytes && length != 0) return nullptr;
    auto* record = new (std::nothrow) NFData;
    if (!record) return nullptr;
    if (length != 0) {
        record->bytes = static_cast<uint8_t*>(std::malloc(length));
        if (!record->bytes) {
            delete record;
            return nullptr;
        }
        std::memcpy(record->bytes, bytes, length);
    }
    record->length = static_cast<uint32_t>(length);
    return record;
}

void NFDataRelease(NFData* data) {
    if (!data) return;
    std::free(data->bytes);
    delete data;
}

std::string NF_asHexString(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.resize(data.size() * 2);
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return out;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> NF_dataWithHexString(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]);
        int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace kestros::nfc
