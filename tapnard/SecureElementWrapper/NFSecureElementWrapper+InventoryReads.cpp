// The selected security domain's update counter and certificates.
#include "kestros/nfc/NFTLV.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NFTLV;
using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
constexpr const char* kClassName = "NFSecureElementWrapper";
constexpr auto kUnit = NFLogUnit::SecureElementInventory;

constexpr uint32_t kCertificateTag = 0x7F21;
// The first certificate answered with this status word has a second one behind it.
constexpr uint32_t kStatusMoreCertificates = 0x6310;
}  // namespace

uint16_t NFSecureElementWrapper::getUpdateCounter() {
    auto value = getData(0xFE, 0xDF31);
    if (!value || value->size() < 2) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Failed to get update info");
        return 0;
    }
    return uint16_t((*value)[0] << 8 | (*value)[1]);
}

std::optional<Value> NFSecureElementWrapper::getCertificates() {
    auto first = sendCommandWithClass(0x80, 0xCA, 0x7F, 0x21, std::nullopt);
    if (!first) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command failed");
        return std::nullopt;
    }
    if (first->status() != kNFResponseStatusSuccess && first->status() != kStatusMoreCertificates) {
        NF_LOG_INSTANCE(kUnit, 4, kClassName, "Failed to get certificate, 0x{:04x}", first->status());
        return std::nullopt;
    }
    auto tlv = NFTLV::TLVWithData(first->response());
    if (!tlv || tlv->tag() != kCertificateTag) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", tlv ? tlv->tag() : 0);
        return std::nullopt;
    }
    Dictionary certificates;
    if (first->status() == kNFResponseStatusSuccess) {
        certificates.set("Unknown", Value::data(tlv->value()));
        return std::move(certificates).freeze();
    }
    certificates.set("RSA", Value::data(tlv->value()));
    auto second = sendCommandWithClass(0x80, 0xCC, 0x7F, 0x21, std::nullopt);
    if (!second || second->status() != kNFResponseStatusSuccess) {
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Command failed");
        return std::move(certificates).freeze();
    }
    auto ecc = NFTLV::TLVWithData(second->response());
    if (ecc && ecc->tag() == kCertificateTag)
        certificates.set("ECC", Value::data(ecc->value()));
    else
        NF_LOG_INSTANCE(kUnit, 3, kClassName, "Unexpected tag: 0x{:x}", ecc ? ecc->tag() : 0);
    return std::move(certificates).freeze();
}

}  // namespace tapnard
