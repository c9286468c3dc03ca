#include "velorad/Domains/VLDNeurelService.h"

#include <set>
#include <system_error>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFVocabularyStore.h"
#include "kestros/base/Strings.h"
#include "velorad/Domains/VLDNeurelBundleIDRegistry.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

std::shared_ptr<VLDNeurelService> VLDNeurelService::initWithBundlePath(std::string path, const kestros::plist::Value& info,
                                                                       std::shared_ptr<const VLDPlugInEnvironment> environment) {
    return std::make_shared<VLDNeurelService>(std::move(path), info, std::move(environment));
}

std::map<std::string, std::vector<std::string>> VLDNeurelService::customVocabSyncInfo() const {
    AFLog(6, AFLogContext::Service, "{}", __func__);
    auto& registry = VLDNeurelBundleIDRegistry::sharedInstance();
    std::map<std::string, std::vector<std::string>> out;
    std::set<std::string> removed;
    for (const auto& bundleId : registry.registeredBundleIDs()) {
        auto directory = kestros::af::AFVocabularyDataStoreDirectoryForBundleID(bundleId);
        if (!directory) {
            AFLog(6, AFLogContext::Service, "App with bundle ID '{}' was removed", bundleId);
            removed.insert(bundleId);
            continue;
        }
        std::error_code ec;
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(*directory, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // The names go to the server as slot names: text only.
            if (!kestros::strings::isValidUtf8(name)) {
                AFLog(4, AFLogContext::Service, "Skipping a vocabulary entry of {} whose name is not text", bundleId);
                continue;
            }
            names.push_back(std::move(name));
        }
        if (ec) {
            AFLog(3, AFLogContext::Service, "Error listing contents of neurel container {}", ec.message());
            continue;
        }
        if (!names.empty()) out[bundleId] = std::move(names);
    }
    registry.unregisterBundleIDs(removed);
    std::string described;
    for (const auto& [bundleId, names] : out) described += (described.empty() ? "" : ", ") + bundleId + " (" + std::to_string(names.size()) + ")";
    AFLog(6, AFLogContext::Service, "{} {}", __func__, described.empty() ? "(none)" : described);
    return out;
}
