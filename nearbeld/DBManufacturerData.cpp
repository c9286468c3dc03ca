#include "nearbeld/DBManufacturerData.h"

#include <fmt/format.h>

#include <string>

#include "nearbeld/DBDeviceType.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

namespace {

std::string hex(std::span<const uint8_t> bytes) {
    std::string s = "<";
    for (size_t i = 0; i < bytes.size(); ++i) s += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", bytes[i]);
    return s + ">";
}

std::string describe(const std::map<int32_t, std::vector<uint8_t>>& entries) {
    std::string s = "{";
    for (const auto& [type, bytes] : entries) s += fmt::format("{}{} = {}", s.size() > 1 ? "; " : "", type, hex(bytes));
    return s + "}";
}

}  // namespace

std::map<int32_t, std::vector<uint8_t>> DBSplitManufacturerData(std::span<const uint8_t> received) {
    std::map<int32_t, std::vector<uint8_t>> entries;
    // The length as the radio layer's one-byte field holds it.
    const size_t advLen = received.size() % 256;
    const auto data = received.first(advLen);
    if (advLen < 4) return entries;
    if (data[0] != (kDBCompanyIdentifier & 0xFF) || data[1] != (kDBCompanyIdentifier >> 8) || data[2] == 1)
        return entries;
    size_t offset = 2;
    while (offset < advLen) {
        const int32_t type = data[offset];
        const bool hasLengthByte = offset + 1 < advLen;
        if (type < DBDeviceTypeCompany || type > DBDeviceTypeTetheringSource) {
            NBLLog(kNBLLogDetail, "Invalid type: {} with len: {}, current index: {}, advLen: {}, advData: {}, current dict: {}",
                   type, hasLengthByte ? (data[offset + 1] & 0x1F) : 0, offset, advLen, hex(data), describe(entries));
            break;
        }
        if (!hasLengthByte) break;
        const uint8_t lengthByte = data[offset + 1];
        const size_t payloadLength = lengthByte & 0x1F;
        const size_t left = advLen - (offset + 2);
        // Type 4 too: an entry never reaches past the received bytes.
        if (payloadLength > left) {
            NBLLog(kNBLLogError,
                   "Invalid len: {} actualLen: {} advInterval: {} at index: {} for type: {}, advLen: {}, advData: {}, "
                   "current dict: {}",
                   payloadLength, left, lengthByte >> 5, offset + 2, type, advLen, hex(data), describe(entries));
            break;
        }
        std::vector<uint8_t> entry{data[0], data[1]};
        entry.insert(entry.end(), data.begin() + offset, data.begin() + offset + 2 + payloadLength);
        entries[type] = std::move(entry);
        offset += 2 + payloadLength;
    }
    return entries;
}

}  // namespace nearbeld
