#pragma once

// The result objects the server delivered ahead of time, per request, and the choice of what to
// run next when a later command's result callbacks name them. Used on the command centre's queue.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/vco/VCOClasses.h"

// Objects delivered without a request are kept under this key.
inline constexpr const char* kVLDNilRequestIdKey = "com.quillon.velora.nilRequestId";

// The code a reply stands for when callbacks are chosen: 0 for success, an error code for a
// failure, -1 for anything without a code of its own.
int64_t vld_resultCallbackCode(const kestros::vco::AceObject& reply);
// Whether a client-bound command carries result callbacks.
bool vld_hasCallbacks(const kestros::vco::AceObject& command);

class VLDResultObjectCache {
public:
    using Objects = std::vector<kestros::vco::AceObjectPtr>;

    void addResultObjects(const kestros::vco::VCOAddResultObjects& command);
    void _addObjects(const Objects& objects, const std::optional<std::string>& requestId);

    // The commands to run for this reply (none: the service failed) to the command; none with the
    // missing identifiers when one of them was never delivered.
    std::optional<Objects> commandsForReply(const kestros::vco::AceObject* reply, const kestros::vco::AceObject& command,
                                            std::optional<std::vector<std::string>>* missingReferences);
    // Objects delivered without a request, in the order asked; a partial result with what is missing.
    std::optional<Objects> objectsForIds(const std::vector<std::string>& identifiers,
                                         std::optional<std::vector<std::string>>* missingReferences) const;

    void clearResultObjectsForRequestId(const std::optional<std::string>& requestId);
    void clearResultObjectsForAllRequestIdsExcept(const std::optional<std::vector<std::string>>& requestIds);
    bool hasResultObjectsForRequestId(const std::optional<std::string>& requestId) const;
    bool callIsPossibleForRequestId(const std::optional<std::string>& requestId) const;

private:
    using ObjectMap = std::map<std::string, kestros::vco::AceObjectPtr>;
    static std::string key(const std::optional<std::string>& requestId) { return requestId.value_or(kVLDNilRequestIdKey); }

    std::map<std::string, ObjectMap> requestMap_;
    std::optional<std::set<std::string>> requestsWithPhoneCall_;
};
