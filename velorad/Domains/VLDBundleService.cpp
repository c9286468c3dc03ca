#include "velorad/Domains/VLDBundleService.h"

#include <filesystem>
#include <utility>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace fs = std::filesystem;
namespace plist = kestros::plist;

namespace {

bool isStringList(const Value& v) {
    if (!v.isArray()) return false;
    for (const auto& e : v.elements())
        if (!e.isString()) return false;
    return true;
}

bool isStringMap(const Value& v) {
    if (!v.isDictionary()) return false;
    for (const auto& [k, e] : v.entries())
        if (!e.isString()) return false;
    return true;
}

std::vector<std::string> keysOf(const std::optional<Value>& v) {
    std::vector<std::string> out;
    if (!v || !v->isDictionary()) return out;
    for (const auto& [k, e] : v->entries()) out.push_back(k);
    return out;
}

// A cached path is only trusted inside the plug-in folder: the host loads code from it.
bool isPlugInBundlePath(const std::string& path) {
    const fs::path p(path);
    if (p.extension() != ".assistantBundle") return false;
    for (const auto& part : p)
        if (part == "..") return false;
    const fs::path folder = kestros::af::AFAssistantPlugInsDirectory().lexically_normal();
    return p.lexically_normal().parent_path() == folder;
}

}  // namespace

const std::set<std::string>& VLDBundleService::requiredInfoDictionaryKeys() {
    static const std::set<std::string> keys{"CFBundleIdentifier",          kVLDBundleDomainsKey,
                                            kVLDBundleFirstUnlockRestrictedKey, kVLDBundleLockRestrictedKey,
                                            kVLDBundleManagedStorageKey,   kVLDBundleSyncAnchorKeysKey,
                                            kVLDBundleClearsDomainObjectsKey};
    return keys;
}

std::shared_ptr<VLDBundleService> VLDBundleService::initWithBundlePath(std::string path, const Value& info,
                                                                       std::shared_ptr<const VLDPlugInEnvironment> environment) {
    return std::make_shared<VLDBundleService>(std::move(path), info, std::move(environment));
}

VLDBundleService::VLDBundleService(std::string path, const Value& info, std::shared_ptr<const VLDPlugInEnvironment> environment)
    : path_(std::move(path)), environment_(std::move(environment)) {
    if (auto identifier = info.getString("CFBundleIdentifier")) setIdentifier(*identifier);
    _parseInfoDictionary(info);
}

void VLDBundleService::_parseInfoDictionary(const Value& info) {
    if (!info.isDictionary()) return;
    auto malformed = [&](const char* key) {
        AFLog(3, AFLogContext::Service, "Malformed info plist value for key {} in bundle {}", key, identifier());
    };
    if (const Value* d = info.get(kVLDBundleDomainsKey)) {
        bool ok = d->isDictionary();
        if (ok)
            for (const auto& [domain, commands] : d->entries()) ok = ok && isStringMap(commands);
        if (ok) domains_ = *d;
        else malformed(kVLDBundleDomainsKey);
    }
    for (const char* key : {kVLDBundleFirstUnlockRestrictedKey, kVLDBundleLockRestrictedKey}) {
        const Value* d = info.get(key);
        if (!d) continue;
        bool ok = d->isDictionary();
        if (ok)
            for (const auto& [domain, classes] : d->entries()) ok = ok && isStringList(classes);
        if (!ok) {
            malformed(key);
            continue;
        }
        std::vector<std::string> commandKeys;
        for (const auto& [domain, classes] : d->entries())
            for (const auto& c : classes.elements()) commandKeys.push_back(VLDCreateCommandKey(domain, c.stringValue()));
        if (std::string_view(key) == kVLDBundleLockRestrictedKey) setLockRestrictedCommands(std::move(commandKeys));
        else setFirstUnlockRestrictedCommands(std::move(commandKeys));
    }
    if (const Value* d = info.get(kVLDBundleManagedStorageKey)) {
        if (isStringList(*d)) {
            std::set<std::string> domains;
            for (const auto& e : d->elements()) domains.insert(e.stringValue());
            setManagedStorageDomains(std::move(domains));
        } else {
            malformed(kVLDBundleManagedStorageKey);
        }
    }
    if (const Value* d = info.get(kVLDBundleSyncAnchorKeysKey)) {
        if (isStringMap(*d)) syncKeys_ = *d;
        else malformed(kVLDBundleSyncAnchorKeysKey);
    }
    if (const Value* d = info.get(kVLDBundleClearsDomainObjectsKey)) {
        if (d->isString()) clearingClass_ = d->stringValue();
        else malformed(kVLDBundleClearsDomainObjectsKey);
    }
}

std::vector<std::string> VLDBundleService::domains() const { return keysOf(domains_); }

std::vector<std::string> VLDBundleService::commandsForDomain(const std::string& domain) const {
    if (!domains_) return {};
    return keysOf(domains_->getDictionary(domain));
}

bool VLDBundleService::implementsCommand(const std::string& command, const std::string& domain) const {
    if (!domains_) return false;
    auto commands = domains_->getDictionary(domain);
    return commands && commands->contains(command);
}

std::vector<std::string> VLDBundleService::syncAnchorKeys() const { return keysOf(syncKeys_); }

std::shared_ptr<VLDServiceConnection> VLDBundleService::_connection() {
    std::shared_ptr<VLDServiceConnection> connection;
    bool clear = false;
    {
        std::lock_guard lock(mutex_);
        if (connection_) return connection_;
        connection_ = VLDServiceConnection::initWithIdentifier(identifier(), path_, domains_.value_or(Value::dictionary({})),
                                                               syncKeys_.value_or(Value::dictionary({})), clearingClass_, environment_);
        connection = connection_;
        clear = std::exchange(needsContextCleared_, false);
    }
    if (clear) connection->sendClearDomainObjects();
    return connection;
}

void VLDBundleService::preheat() { _connection()->preheatServiceBundle(); }

void VLDBundleService::handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) {
    if (!command) {
        if (reply) reply(nullptr, std::nullopt);
        return;
    }
    _connection()->sendClientBoundCommand(command, domain,
                                          [reply](kestros::vco::AceObjectPtr response, Value, std::optional<kestros::Error> error) {
                                              if (reply) reply(std::move(response), std::move(error));
                                          });
}

void VLDBundleService::clearDomainObjects() {
    if (!clearingClass_) return;
    std::shared_ptr<VLDServiceConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
        if (!connection) needsContextCleared_ = true;
    }
    if (connection) {
        connection->sendClearDomainObjects();
        return;
    }
    AFLog(6, AFLogContext::Service, "Deferring context clearing until we have a valid connection for {}", path_);
}

void VLDBundleService::beginSyncForInfo(const kestros::af::AFSyncInfo& info, SyncChunkHandler handler) {
    auto connection = _connection();
    connection->setDelegate(std::weak_ptr<VLDServiceConnectionDelegate>(
        std::static_pointer_cast<VLDServiceConnectionDelegate>(shared_from_this())));
    connection->sendBeginSyncWithInfo(info, handler, [handler](std::optional<kestros::Error> failure) {
        // The end of the sync, however it ended; a failure is not a completed sync.
        if (handler) handler(nullptr, nullptr, std::move(failure));
    });
}

void VLDBundleService::resetExternalResources() {
    if (auto connection = existingConnection()) connection->invalidate();
}

void VLDBundleService::serviceConnectionTimedoutForSync() {
    if (auto d = delegate()) d->serviceTimedoutForSync(*this);
}

std::optional<Value> VLDBundleService::info() const {
    auto base = VLDService::info();
    plist::Dictionary out;
    if (base && base->isDictionary())
        for (const auto& [k, v] : base->entries()) out.set(k, v);
    out.set("Path", Value(path_));
    if (domains_) out.set("Domains", *domains_);
    if (clearingClass_) out.set("Clears Domain Objects", Value(*clearingClass_));
    if (syncKeys_) out.set("Sync Keys", *syncKeys_);
    return std::move(out).freeze();
}

// ---- the cache -------------------------------------------------------------------------------------

fs::path VLDBundleServiceCachePath() {
    return kestros::af::AFSharedResourcesDirectory() / "Library/Caches" / kVLDBundleServiceCacheFileName;
}

Value VLDGenerateBundleServicesCache() {
    plist::Dictionary out;
    out.set("Build", Value(kestros::af::AFBuildVersion()));
    const fs::path folder = kestros::af::AFAssistantPlugInsDirectory();
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (entry.extension() != ".assistantBundle") continue;
        auto info = kestros::bundle::readInfoDictionary(entry);
        if (!info) {
            AFLog(3, AFLogContext::Service, "Couldn't create bundle at URL {}", entry.string());
            continue;
        }
        plist::Dictionary declarations;
        for (const auto& key : VLDBundleService::requiredInfoDictionaryKeys())
            if (const Value* v = info->get(key)) declarations.set(key, *v);
        out.set(entry.string(), std::move(declarations).freeze());
    }
    return std::move(out).freeze();
}

Value VLDReadBundleServicesCache() {
    const fs::path path = VLDBundleServiceCachePath();
    std::optional<Value> cache;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (auto read = plist::readFile(path); read && read->isDictionary()) cache = *read;
    }
    const std::string build = kestros::af::AFBuildVersion();
    const std::optional<std::string> cachedBuild = cache ? cache->getString("Build") : std::nullopt;
    if (cachedBuild != build) {
        AFLog(6, AFLogContext::Service, "{} regenerating bundle service cache due to version mismatch {} {}", "_bundleServicesCache",
              build, cachedBuild.value_or("(null)"));
        cache.reset();
    }
    if (!cache) {
        cache = VLDGenerateBundleServicesCache();
        auto data = plist::encodeBinary(*cache);
        if (!data) {
            AFLog(3, AFLogContext::Service, "Can't serialize {}: {}", cache->description(), data.error().description());
        } else {
            auto made = kestros::root::createDirectories(path.parent_path());
            kestros::Status written = made ? kestros::root::writeFileAtomically(
                                                 path, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))
                                           : made;
            if (!written) AFLog(3, AFLogContext::Service, "Can't write to {}: {}", path.string(), written.error().description());
        }
    }
    plist::Dictionary out;
    for (const auto& [key, value] : cache->entries()) {
        if (key == "Build") continue;
        if (!value.isDictionary() || !isPlugInBundlePath(key)) {
            AFLog(3, AFLogContext::Service, "Ignoring cached bundle entry outside the plug-in folder {}", key);
            continue;
        }
        out.set(key, value);
    }
    return std::move(out).freeze();
}
