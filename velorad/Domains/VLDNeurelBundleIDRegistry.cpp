#include "velorad/Domains/VLDNeurelBundleIDRegistry.h"

#include <system_error>
#include <vector>

#include "kestros/af/AFLog.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "velorad/Daemon/VLDSharedInstance.h"

namespace {

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;

// A missing or unreadable file is an empty set.
std::set<std::string> loadRegistry() {
    auto path = kestros::root::path(kVLDNeurelBundleIDRegistryFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    auto bytes = kestros::root::readFile(path);
    if (!bytes) {
        AFLog(3, AFLogContext::Service, "Cannot read bundle ID registry {}", path.string());
        return {};
    }
    return VLDNeurelBundleIDRegistry::bundleIDsFromStoredBytes(*bytes);
}

}  // namespace

std::set<std::string> VLDNeurelBundleIDRegistry::bundleIDsFromStoredBytes(std::string_view bytes) {
    std::set<std::string> out;
    auto value = kestros::plist::decode(bytes);
    if (!value || !value->isArray()) {
        AFLog(3, AFLogContext::Service, "Ignoring a bundle ID registry that is no list of identifiers");
        return out;
    }
    for (const auto& element : value->elements())
        if (element.isString() && !element.stringValue().empty()) out.insert(element.stringValue());
    return out;
}

VLDNeurelBundleIDRegistry& VLDNeurelBundleIDRegistry::sharedInstance() {
    return VLDSharedInstance<VLDNeurelBundleIDRegistry>::get([] { return new VLDNeurelBundleIDRegistry(); });
}

VLDNeurelBundleIDRegistry::VLDNeurelBundleIDRegistry()
    : queue_(kestros::dispatch::Queue::createSerial("VLDNeurelBundleIDRegistry")), state_(std::make_shared<State>()) {
    state_->registered = loadRegistry();
}

void VLDNeurelBundleIDRegistry::registerBundleID(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier || bundleIdentifier->empty()) return;
    queue_->async([state = state_, identifier = *bundleIdentifier] {
        if (state->registered.count(identifier)) return;
        auto next = state->registered;
        next.insert(identifier);
        _saveRegisteredBundleIDs(*state, std::move(next));
    });
}

void VLDNeurelBundleIDRegistry::unregisterBundleIDs(const std::set<std::string>& bundleIdentifiers) {
    if (bundleIdentifiers.empty()) return;
    queue_->async([state = state_, bundleIdentifiers] {
        auto next = state->registered;
        for (const auto& identifier : bundleIdentifiers) next.erase(identifier);
        _saveRegisteredBundleIDs(*state, std::move(next));
    });
}

std::set<std::string> VLDNeurelBundleIDRegistry::registeredBundleIDs() const {
    std::set<std::string> out;
    queue_->sync([&] { out = state_->registered; });
    return out;
}

void VLDNeurelBundleIDRegistry::_saveRegisteredBundleIDs(State& state, std::set<std::string> newRegisteredBundleIDs) {
    state.registered = std::move(newRegisteredBundleIDs);
    const auto& registered = state.registered;
    auto path = kestros::root::path(kVLDNeurelBundleIDRegistryFile);
    if (registered.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) AFLog(3, AFLogContext::Service, "Cannot remove bundle ID registry {}: {}", path.string(), ec.message());
        return;
    }
    std::vector<Value> names;
    for (const auto& identifier : registered) names.emplace_back(identifier);
    if (auto s = kestros::root::createDirectories(path.parent_path()); !s)
        AFLog(3, AFLogContext::Service, "Cannot make {}", path.parent_path().string());
    if (auto s = kestros::plist::writeFile(path, Value::array(std::move(names)), kestros::plist::Format::Binary); !s)
        AFLog(3, AFLogContext::Service, "Cannot write bundle ID registry {}: {}", path.string(), s.error().description());
}
