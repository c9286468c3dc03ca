/*
 * Holds dictionary forms in an in-memory map under exact string keys; lookups return copies, so
 * changing a returned value leaves the stored one as it was.
 */
#include "velorad/Daemon/VLDDomainObjectCache.h"

std::optional<kestros::plist::Value> VLDDomainObjectCache::domainObjectForKey(const std::string& key) const {
    auto found = _cacheEntriesByAceKey.find(key);
    if (found == _cacheEntriesByAceKey.end()) return std::nullopt;
    return found->second.aceDictionary;
}

void VLDDomainObjectCache::setDomainObject(std::optional<kestros::plist::Value> object, std::optional<std::string> oldId,
                                           const std::string& key) {
    if (!object) {
        // The old identifier goes with the entry; erasing an absent key does nothing.
        _cacheEntriesByAceKey.erase(key);
        return;
    }
    auto& entry = _cacheEntriesByAceKey[key];
    entry.aceDictionary = std::move(*object);
    if (oldId) entry.oldId = std::move(oldId);
}

std::optional<std::string> VLDDomainObjectCache::oldIdForKey(const std::string& key) const {
    auto found = _cacheEntriesByAceKey.find(key);
    if (found == _cacheEntriesByAceKey.end()) return std::nullopt;
    // None can also mean an entry stored without an old identifier.
    return found->second.oldId;
}

void VLDDomainObjectCache::reset() { _cacheEntriesByAceKey.clear(); }
