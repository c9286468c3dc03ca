#include "kestros/telephony/CarrierInformation.h"

#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::telephony {

namespace {
constexpr size_t kMaxRecordBytes = 64 * 1024;
constexpr size_t kMaxNameBytes = 256;
}  // namespace

std::optional<std::string> subscriberCarrierName() {
    const auto path = root::path(kCarrierInformationPath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto bytes = root::readFile(path, kMaxRecordBytes);
    if (!bytes) return std::nullopt;
    auto value = plist::decode(*bytes);
    if (!value || !value->isDictionary()) {
        log::message(log::kWarning, "telephony: the carrier record {} does not decode", path.string());
        return std::nullopt;
    }
    auto name = value->getString("CarrierName");
    if (!name || name->empty() || name->size() > kMaxNameBytes) return std::nullopt;
    return name;
}

Status setSubscriberCarrierName(const std::optional<std::string>& name) {
    const auto path = root::path(kCarrierInformationPath);
    if (!name) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return {};
    }
    KESTROS_RETURN_IF_ERROR(root::createDirectories(path.parent_path()));
    return plist::writeFile(path, plist::Value::dictionary({{"CarrierName", *name}}), plist::Format::Xml);
}

}  // namespace kestros::telephony
