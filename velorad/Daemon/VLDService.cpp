#include "velorad/Daemon/VLDService.h"

#include <fmt/format.h>

#include "kestros/plist/Value.h"

namespace {
kestros::plist::Value stringArray(const auto& strings) {
    std::vector<kestros::plist::Value> out;
    for (const auto& s : strings) out.emplace_back(s);
    return kestros::plist::Value::array(std::move(out));
}
}  // namespace

std::optional<kestros::plist::Value> VLDService::info() const {
    kestros::plist::Dictionary out;
    if (auto d = domains(); !d.empty()) out.set("Domains", stringArray(d));
    if (auto c = firstUnlockRestrictedCommands(); !c.empty()) out.set("First Unlock Restricted Commands", stringArray(c));
    if (auto c = lockRestrictedCommands(); !c.empty()) out.set("Lock Restricted Commands", stringArray(c));
    if (!managedStorageDomains_.empty()) out.set("Managed Storage Domains", stringArray(managedStorageDomains_));
    if (auto k = syncAnchorKeys(); !k.empty()) out.set("Sync Keys", stringArray(k));
    return std::move(out).freeze();
}

std::string VLDService::description() const {
    return fmt::format("<VLDService: {}> {}", static_cast<const void*>(this), identifier());
}

void VLDService::beginSyncForInfo(const kestros::af::AFSyncInfo&, SyncChunkHandler handler) {
    if (handler) handler(nullptr, nullptr, std::nullopt);
}

void VLDService::handleCommand(const kestros::vco::AceObjectPtr&, const std::string&, Reply reply) {
    if (reply) reply(nullptr, kestros::Error(VLDServiceErrorDomain, -1, "The service does not handle commands"));
}

std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandRepresentationWithErrorCode(
    const kestros::vco::VCOBaseClientBoundCommand& command, int64_t errorCode, std::optional<std::string> reason) {
    auto failed = kestros::vco::VCOCommandFailed::create();
    failed->setRefId(command.aceId());
    failed->setErrorCode(errorCode);
    if (reason) failed->setReason(*reason);
    return failed;
}

std::shared_ptr<kestros::vco::VCOCommandFailed> vld_aceResponseCommandGenericErrorRepresentation(
    const kestros::vco::VCOBaseClientBoundCommand& command) {
    return vld_aceResponseCommandRepresentationWithErrorCode(command, kestros::vco::VCOGenericErrorErrorCode, std::nullopt);
}
