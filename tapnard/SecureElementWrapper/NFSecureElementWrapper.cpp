#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

#include <array>

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {

using kestros::nfc::NF_asHexString;
using kestros::nfc::NFTLV;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementWrapperCore;

std::string hexOrNull(std::optional<std::span<const uint8_t>> data) {
    return data ? NF_asHexString(*data) : std::string("(null)");
}

std::array<uint8_t, 2> bigEndian16(uint32_t value) {
    return {uint8_t(value >> 8), uint8_t(value)};
}
}  // namespace

std::shared_ptr<NFSecureElementWrapper> NFSecureElementWrapper::initWithHandle(
    std::shared_ptr<NFSecureElementHandleInterface> handle) {
    return std::make_shared<NFSecureElementWrapper>(std::move(handle));
}

NFSecureElementWrapper::NFSecureElementWrapper(std::shared_ptr<NFSecureElementHandleInterface> handle)
    : handle_(std::move(handle)) {}

NFAppletList NFSecureElementWrapper::cachedApplets() const {
    std::lock_guard lock(cachedAppletsLock_);
    return cachedApplets_;
}

void NFSecureElementWrapper::setCachedApplets(std::optional<NFAppletList> applets) {
    NFAppletList replaced = applets ? std::move(*applets) : NFAppletList{};
    std::lock_guard lock(cachedAppletsLock_);
    cachedApplets_.swap(replaced);
}

std::optional<std::string> NFSecureElementWrapper::serialNumber() const {
    auto info = handle_ ? handle_->info() : nullptr;
    return info ? info->serialNumber() : std::nullopt;
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::serialNumberAsData() const {
    auto serial = serialNumber();
    if (!serial) return std::nullopt;
    return kestros::nfc::NF_dataWithHexString(*serial);
}

std::optional<std::string> NFSecureElementWrapper::rsaCertificate() const {
    auto info = handle_ ? handle_->info() : nullptr;
    return info ? info->rsaCertificate() : std::nullopt;
}

std::optional<std::string> NFSecureElementWrapper::eccCertificate() const {
    auto info = handle_ ? handle_->info() : nullptr;
    return info ? info->eccCertificate() : std::nullopt;
}

uint32_t NFSecureElementWrapper::sequenceCounter() const {
    auto info = handle_ ? handle_->info() : nullptr;
    return info ? info->sequenceCounter() : 0;
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::transceive(std::span<const uint8_t> command) {
    if (!handle_) return std::nullopt;
    return handle_->transceive(command);
}

std::optional<NFResponseAPDU> NFSecureElementWrapper::sendCommandWithClass(
    uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::optional<std::span<const uint8_t>> data,
    uint8_t expectedLength) {
    if (data && data->size() > kMaxCommandDataLength) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command data too long: {} bytes (at most {})", data->size(),
                        kMaxCommandDataLength);
        return std::nullopt;
    }
    Bytes frame{cla, ins, p1, p2};
    // Empty data is sent as no data: a zero length byte would read as Le.
    if (data && !data->empty()) {
        frame.reserve(data->size() + 6);
        frame.push_back(uint8_t(data->size()));
        frame.insert(frame.end(), data->begin(), data->end());
    }
    frame.push_back(expectedLength);

    auto answer = transceive(frame);
    if (!answer) return std::nullopt;
    auto response = NFResponseAPDU::responseWithData(*answer);
    if (!response) return std::nullopt;
    if (response->status() == kNFResponseStatusRestrictedMode && delegate_)
        delegate_->secureElementReturnedRestictedMode(this);
    return response;
}

std::optional<NFResponseAPDU> NFSecureElementWrapper::getDataWithClass(uint8_t cla, uint32_t tag,
                                                                       std::optional<std::span<const uint8_t>> data) {
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "tag=0x{:x} data={}", tag, hexOrNull(data));
    return sendCommandWithClass(cla, 0xCA, uint8_t(tag >> 8), uint8_t(tag), data);
}

std::optional<NFResponseAPDU> NFSecureElementWrapper::readBinaryWithClass(uint8_t cla, uint32_t offset, uint32_t tag) {
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "tag=0x{:x}", tag);
    auto tagBytes = bigEndian16(tag);
    // P1's top bit would mean a short file identifier: offsets keep to 15 bits.
    return sendCommandWithClass(cla, 0xB0, uint8_t((offset >> 8) & 0x7F), uint8_t(offset),
                                std::span<const uint8_t>(tagBytes));
}

std::optional<NFResponseAPDU> NFSecureElementWrapper::selectByName(std::span<const uint8_t> aid) {
    NF_LOG_INSTANCE(kUnit, 6, kClassName, "AID={}", NF_asHexString(aid));
    return sendCommandWithClass(0x00, 0xA4, 0x04, 0x00, aid);
}

namespace {
// The body of a 9000 answer; logs why there is none.
template <class Self>
std::optional<kestros::plist::Bytes> successBody(const Self* self, const std::optional<NFResponseAPDU>& response,
                                                 const char* method) {
    if (!response) {
        NFLogMethod(kUnit, 3, self, false, kClassName, method, __LINE__, "Command failed");
        return std::nullopt;
    }
    if (response->status() != kNFResponseStatusSuccess) {
        NFLogMethod(kUnit, 3, self, false, kClassName, method, __LINE__, "Returned error: 0x{:04x}", response->status());
        return std::nullopt;
    }
    return response->response();
}
}  // namespace

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::getData(uint32_t tag) {
    auto body = successBody(this, getDataWithClass(0x80, tag, std::nullopt), __func__);
    if (!body) return std::nullopt;
    auto tlv = NFTLV::TLVWithData(*body);
    if (!tlv) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid TLV: {}", NF_asHexString(*body));
        return std::nullopt;
    }
    if (tlv->tag() != tag) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", tlv->tag());
        return std::nullopt;
    }
    return tlv->value();
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::getData(uint32_t tag, uint32_t subtag) {
    auto subtagBytes = bigEndian16(subtag);
    auto body = successBody(this, getDataWithClass(0x80, tag, std::span<const uint8_t>(subtagBytes)), __func__);
    if (!body) return std::nullopt;
    auto tlv = NFTLV::TLVWithData(*body);
    if (!tlv) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Invalid TLV: {}", NF_asHexString(*body));
        return std::nullopt;
    }
    if (tlv->tag() != tag) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", tlv->tag());
        return std::nullopt;
    }
    if (tlv->children().size() != 1) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected child count: {}", tlv->children().size());
        return std::nullopt;
    }
    return tlv->children().front().value();
}

bool NFSecureElementWrapper::select(std::span<const uint8_t> aid) {
    return successBody(this, selectByName(aid), __func__).has_value();
}

std::optional<NFSecureElementWrapper::Bytes> NFSecureElementWrapper::readBinary(uint32_t tag) {
    return successBody(this, readBinaryWithClass(0x00, 0, tag), __func__);
}

}  // namespace tapnard
