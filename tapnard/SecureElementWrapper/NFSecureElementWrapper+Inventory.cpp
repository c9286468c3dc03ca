// What the selected security domain tells about the secure element itself.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NFTLV;
using kestros::plist::Value;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementInventory;

// Secure elements of these production lots keep no access-control log; a lot is bytes 13 to 15
// of the serial number.
constexpr std::array<uint32_t, 48> kNoACLogLots = {
    0x916669, 0x916673, 0x916670, 0x916674, 0x916682, 0x916679, 0x916689, 0x916693, 0x916698, 0x916704,
    0x916736, 0x916738, 0x916739, 0x916735, 0x916737, 0x916740, 0x916751, 0x916768, 0x916766, 0x916767,
    0x930059, 0x916814, 0x916805, 0x916806, 0x916802, 0x916801, 0x916808, 0x916807, 0x916800, 0x916794,
    0x916813, 0x916855, 0x930179, 0x916853, 0x916852, 0x916849, 0x916848, 0x916845, 0x916843, 0x916837,
    0x916836, 0x916830, 0x916829, 0x916832, 0x916831, 0x916861, 0x916901, 0x930349,
};

constexpr uint32_t kCertificateTag = 0x7F21;
constexpr uint32_t kStatusSecondCertificate = 0x6310;

// An OS update log value ends with a trailer whose last byte counts the records before it.
constexpr size_t kOSLogRecordSize = 8;
constexpr size_t kOSLogTrailerSize = 8;
constexpr size_t kOSLogMinimumSize = 16;
constexpr size_t kOSLogMaxRecords = 30;
constexpr uint8_t kOSLogEventMask = 0xE0;
constexpr uint8_t kOSLogEventOSUpdate = 0x00;
constexpr uint8_t kOSLogEventMigrationExport = 0x80;
constexpr uint8_t kOSLogEventMigrationImport = 0xC0;

std::string hexByte(uint8_t value) { return fmt::format("0x{:02X}", value); }

uint16_t bigEndian16(std::span<const uint8_t> bytes, size_t offset) {
    return uint16_t(bytes[offset] << 8 | bytes[offset + 1]);
}

std::string eventTypeName(uint8_t event) {
    switch (event) {
    case kOSLogEventOSUpdate: return "OS Update";
    case kOSLogEventMigrationExport: return "Applet Migration Export";
    case kOSLogEventMigrationImport: return "Applet Migration Import";
    default: return hexByte(event);
    }
}

std::string osStatusName(uint8_t status) {
    switch (status) {
    case 0: return "Started";
    case 1: return "Completed";
    default: return hexByte(status);
    }
}

std::string imageTypeName(uint8_t type) {
    switch (type) {
    case 3: return "Second Step Of Three Update";
    case 5: return "One Step Update";
    case 10: return "First Step Of Three Update";
    case 12: return "Third Step Of Three Update";
    case 13: return "Factory Reset Of OS2";
    case 14: return "Factory Reset Of OS1";
    default: return hexByte(type);
    }
}

Value osUpdateLogEntry(int32_t index, std::span<const uint8_t> record) {
    kestros::plist::Dictionary entry;
    uint8_t event = record[0] & kOSLogEventMask;
    entry.set("Entry Number", index);
    entry.set("Event Type", eventTypeName(event));
    entry.set("Aggregation Counter", int32_t((record[0] >> 2) & 0x07));
    entry.set("OS Status", osStatusName(record[0] & 0x03));
    entry.set("Current Sequence Number", int32_t(bigEndian16(record, 1)));
    entry.set("Reference Sequence Number", int32_t(bigEndian16(record, 3)));
    if (event == kOSLogEventOSUpdate) {
        entry.set("Image Type", imageTypeName(record[5] & 0x0F));
        entry.set("Update Option", int32_t(record[5] >> 4));
        entry.set("Image Sequence Number", int32_t(bigEndian16(record, 6)));
    }
    return std::move(entry).freeze();
}
}  // namespace

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::getSerialNumber() {
    auto serial = getData(0xFE, 0xDF21);
    if (!serial) NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get SN");
    return serial;
}

uint16_t NFSecureElementWrapper::getUpdateCounter() {
    auto info = getData(0xFE, 0xDF31);
    if (!info || info->size() < 2) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get update info");
        return 0;
    }
    return bigEndian16(*info, 0);
}

std::optional<Value> NFSecureElementWrapper::getCertificates() {
    // The body of a certificate answer, or none (logged) when it is not one certificate.
    auto certificateBody = [this](const NFResponseAPDU& response) -> std::optional<Bytes> {
        auto tlv = NFTLV::TLVWithData(response.response());
        if (!tlv) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid TLV");
            return std::nullopt;
        }
        if (tlv->tag() != kCertificateTag) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", tlv->tag());
            return std::nullopt;
        }
        return tlv->value();
    };

    auto first = sendCommandWithClass(0x80, 0xCA, 0x7F, 0x21, std::nullopt);
    if (!first) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command failed");
        return std::nullopt;
    }
    if (first->status() != kNFResponseStatusSuccess && first->status() != kStatusSecondCertificate) {
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to get certificate, 0x{:04x}", first->status());
        return std::nullopt;
    }
    auto body = certificateBody(*first);
    if (!body) return std::nullopt;
    kestros::plist::Dictionary certificates;
    if (first->status() == kNFResponseStatusSuccess) {
        certificates.set("Unknown", Value::data(std::move(*body)));
        return std::move(certificates).freeze();
    }

    certificates.set("RSA", Value::data(std::move(*body)));
    auto second = sendCommandWithClass(0x80, 0xCC, 0x7F, 0x21, std::nullopt);
    if (!second || second->status() != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command failed");
        return std::move(certificates).freeze();
    }
    if (auto ecc = certificateBody(*second)) certificates.set("ECC", Value::data(std::move(*ecc)));
    return std::move(certificates).freeze();
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::signChallenge(std::span<const uint8_t> challenge) {
    auto response = sendCommandWithClass(0x00, 0x88, 0xF0, 0x03, challenge);
    if (!response) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command failed");
        return std::nullopt;
    }
    if (response->status() != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Returned error: 0x{:04x}", response->status());
        return std::nullopt;
    }
    return response->response();
}

bool NFSecureElementWrapper::getAvailableMemory(NFSecureElementMemory* memory) {
    auto value = getData(0xFE, 0xDF25);
    if (!value) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get memory info");
        return false;
    }
    NFSecureElementMemory read = memory ? *memory : NFSecureElementMemory{};
    for (const NFTLV& tlv : NFTLV::TLVsWithData(*value)) {
        switch (tlv.tag()) {
        case 0x00: read.persistentMemory = tlv.valueAsUnsignedLong(); break;
        case 0x01: read.clearOnResetMemory = tlv.valueAsUnsignedLong(); break;
        case 0x02: read.clearOnDeselectMemory = tlv.valueAsUnsignedLong(); break;
        case 0x03: read.availableIndicies = tlv.valueAsUnsignedLong(); break;
        default: NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unknown tag 0x{:x}", tlv.tag()); break;
        }
    }
    if (memory) *memory = read;
    return true;
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::getACLog() {
    if (auto serial = serialNumberAsData(); serial && serial->size() >= 16) {
        uint32_t lot = uint32_t((*serial)[13]) << 16 | uint32_t((*serial)[14]) << 8 | (*serial)[15];
        if (std::find(kNoACLogLots.begin(), kNoACLogLots.end(), lot) != kNoACLogLots.end()) {
            NF_LOG_INSTANCE(kUnit, 4, kClassName, "AC log not supported");
            return std::nullopt;
        }
    }
    auto log = getData(0xFE, 0xDF26);
    if (!log) NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unable to get AC log");
    return log;
}

std::optional<kestros::Error> NFSecureElementWrapper::restrictedModeLog(Bytes* out) {
    // Without a slot the log would be read and dropped while the caller is told it succeeded.
    if (!out) return NFResultError(kNFResultInvalidParameter);
    auto selected = selectByName(kNFISDAid);
    uint32_t status = selected ? selected->status() : 0;
    if (status != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select: 0x{:04x}", status);
        return NFResultError(status == kNFResponseStatusRestrictedMode ? kNFResultRestrictedMode : kNFResultCommandError);
    }
    auto log = getACLog();
    if (!log) return NFResultError(kNFResultUnexpectedResult);
    *out = std::move(*log);
    return std::nullopt;
}

std::optional<Value> NFSecureElementWrapper::getOSUpdateLog() {
    // In restricted mode another domain may be selected; the log is the root domain's.
    if (auto info = handle_ ? handle_->info() : nullptr; info && info->restrictedMode()) {
        auto selected = selectByName(kNFISDAid);
        uint32_t status = selected ? selected->status() : 0;
        if (status != kNFResponseStatusSuccess) {
            NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to select: 0x{:04x}", status);
            return std::nullopt;
        }
    }
    auto value = getData(0xFE, 0xDF29);
    if (!value) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unable to get OS update log");
        return std::nullopt;
    }
    auto entries = decodeOSUpdateLog(*value);
    if (entries) NF_LOG_INSTANCE(kUnit, 6, kClassName, "OS update log : {}", entries->description());
    return entries;
}

std::optional<Value> NFSecureElementWrapper::decodeOSUpdateLog(std::span<const uint8_t> value) {
    if (value.size() < kOSLogMinimumSize) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Response too short ({})", value.size());
        return std::nullopt;
    }
    const size_t present = (value.size() - kOSLogTrailerSize) / kOSLogRecordSize;
    size_t count = value.back();
    if (count > present) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Record number ({}) doesn't match size of response ({})", count,
                        value.size());
        return std::nullopt;
    }
    // A count of 0 or past the maximum asks for the maximum, but only the records the value holds
    // are read.
    if (count == 0 || count >= kOSLogMaxRecords) count = std::min(kOSLogMaxRecords, present);
    kestros::plist::Array entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        entries.append(osUpdateLogEntry(int32_t(i), value.subspan(i * kOSLogRecordSize, kOSLogRecordSize)));
    return std::move(entries).freeze();
}

}  // namespace tapnard
