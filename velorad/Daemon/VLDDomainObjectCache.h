#pragma once

// The command centre's managed object store: the dictionary forms of the domain objects it keeps
// for services that leave their objects to the daemon, by the string of the object's identifier
// URL. It grows without limit and never expires: a context clearing empties it. Used on the
// command centre's queue only, so it has no lock of its own.

#include <map>
#include <optional>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

class VLDDomainObjectCache : public kestros::Object {
public:
    // The stored dictionary form, or none.
    std::optional<kestros::plist::Value> domainObjectForKey(const std::string& key) const;
    // With an object the entry is made when missing and takes a copy of it; the old identifier
    // is replaced only when one is given. Without an object the entry goes.
    void setDomainObject(std::optional<kestros::plist::Value> object, std::optional<std::string> oldId,
                         const std::string& key);
    void setDomainObject(std::optional<kestros::plist::Value> object, const std::string& key) {
        setDomainObject(std::move(object), std::nullopt, key);
    }
    // The identifier under which the owning service knows an object taken over from it.
    std::optional<std::string> oldIdForKey(const std::string& key) const;
    void reset();

    size_t size() const { return _cacheEntriesByAceKey.size(); }
    std::string className() const override { return "VLDDomainObjectCache"; }

private:
    struct _VLDDomainObjectCacheEntry {
        kestros::plist::Value aceDictionary;
        std::optional<std::string> oldId;
    };
    std::map<std::string, _VLDDomainObjectCacheEntry> _cacheEntriesByAceKey;
};
