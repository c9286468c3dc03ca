#include "velorad/Daemon/VLDResultObjectCache.h"

#include "kestros/af/AFLog.h"

using namespace kestros::vco;
using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

int64_t failureCode(std::optional<int64_t> errorCode) {
    const int64_t code = errorCode.value_or(0);
    return code == 0 ? -1 : code;
}

int64_t phoneSearchCode(bool hasResults) {
    return hasResults ? VCOPhonePhoneSearchHasResultsErrorCode : VCOPhonePhoneSearchHasNoResultsErrorCode;
}

}  // namespace

int64_t vld_resultCallbackCode(const AceObject& reply) {
    const auto& info = reply.classInfo();
    if (info.isKindOf(VCOCommandSucceeded::staticClassInfo())) return 0;
    if (auto failed = dynamic_cast<const VCOCommandFailed*>(&reply)) return failureCode(failed->errorCode());
    if (info.isKindOf(VCOGenericCommand::staticClassInfo())) {
        // A service's reply that kept its wire form: the class it names decides.
        const auto& name = reply.encodedClassName();
        if (name == VCOCommandFailedClassIdentifier) return failureCode(reply.integerProperty("errorCode"));
        if (name == VCOPhoneSearchCompletedClassIdentifier) {
            auto results = reply.propertyValue("phoneSearchResults");
            return phoneSearchCode(results.isArray() && results.size() > 0);
        }
        return 0;
    }
    if (auto search = dynamic_cast<const VCOPhoneSearchCompleted*>(&reply))
        return phoneSearchCode(!search->phoneSearchResults().empty());
    for (const auto* done : {&VCOLocalSearchShowMapPointsCompleted::staticClassInfo(),
                             &VCODomainObjectCommitCompleted::staticClassInfo(),
                             &VCODomainObjectDeleteCompleted::staticClassInfo(),
                             &VCODomainObjectCancelCompleted::staticClassInfo()})
        if (info.isKindOf(*done)) return 0;
    return -1;
}

bool vld_hasCallbacks(const AceObject& command) {
    if (!command.classInfo().isKindOf(VCOBaseClientBoundCommand::staticClassInfo())) return false;
    return command.propertyValue("callbacks").isArray();
}

void VLDResultObjectCache::addResultObjects(const VCOAddResultObjects& command) {
    _addObjects(command.objects(), command.refId());
}

void VLDResultObjectCache::_addObjects(const Objects& objects, const std::optional<std::string>& requestId) {
    const std::string k = key(requestId);
    auto& map = requestMap_[k];
    for (const auto& object : objects) {
        if (!object || !object->aceId()) continue;
        map[*object->aceId()] = object;
        if (VCOCast<VCOPhoneCall>(object)) {
            if (!requestsWithPhoneCall_) requestsWithPhoneCall_.emplace();
            requestsWithPhoneCall_->insert(k);
        }
    }
}

std::optional<VLDResultObjectCache::Objects> VLDResultObjectCache::commandsForReply(
    const AceObject* reply, const AceObject& command, std::optional<std::vector<std::string>>* missingReferences) {
    if (missingReferences) missingReferences->reset();
    auto found = requestMap_.find(key(command.refId()));
    if (found == requestMap_.end()) {
        AFLog(6, AFLogContext::Daemon, "No result map for reply. Assuming request is no longer in context.");
        return std::nullopt;
    }
    const int64_t code = reply ? vld_resultCallbackCode(*reply) : -1;
    std::shared_ptr<VCOResultCallback> chosen, fallback;
    auto clientBound = dynamic_cast<const VCOBaseClientBoundCommand*>(&command);
    auto callbacks = clientBound ? clientBound->callbacks() : std::vector<std::shared_ptr<VCOResultCallback>>{};
    for (const auto& callback : callbacks) {
        const int64_t callbackCode = callback->code().value_or(0);
        if (callbackCode == code) {
            chosen = callback;
            break;
        }
        if (callbackCode == -1 && !fallback) fallback = callback;
    }
    // A success never falls back to the catch-all callback: it is there for failures.
    if (!chosen && code != 0) chosen = fallback;

    Objects result;
    std::vector<std::string> missing;
    if (chosen) {
        for (const auto& reference : chosen->commandReferences()) {
            auto object = found->second.find(reference);
            if (object == found->second.end())
                missing.push_back(reference);
            else
                result.push_back(object->second);
        }
    }
    if (!missing.empty()) {
        if (missingReferences) *missingReferences = std::move(missing);
        return std::nullopt;
    }
    return result;
}

std::optional<VLDResultObjectCache::Objects> VLDResultObjectCache::objectsForIds(
    const std::vector<std::string>& identifiers, std::optional<std::vector<std::string>>* missingReferences) const {
    if (missingReferences) missingReferences->reset();
    auto found = requestMap_.find(kVLDNilRequestIdKey);
    if (found == requestMap_.end()) {
        if (missingReferences) *missingReferences = identifiers;
        return std::nullopt;
    }
    Objects result;
    std::vector<std::string> missing;
    for (const auto& identifier : identifiers) {
        auto object = found->second.find(identifier);
        if (object == found->second.end())
            missing.push_back(identifier);
        else
            result.push_back(object->second);
    }
    if (missingReferences && !missing.empty()) *missingReferences = std::move(missing);
    return result;
}

void VLDResultObjectCache::clearResultObjectsForRequestId(const std::optional<std::string>& requestId) {
    const std::string k = key(requestId);
    requestMap_.erase(k);
    if (requestsWithPhoneCall_) {
        requestsWithPhoneCall_->erase(k);
        if (requestsWithPhoneCall_->empty()) requestsWithPhoneCall_.reset();
    }
}

void VLDResultObjectCache::clearResultObjectsForAllRequestIdsExcept(
    const std::optional<std::vector<std::string>>& requestIds) {
    if (!requestIds || requestIds->empty()) {
        requestMap_.clear();
        requestsWithPhoneCall_.reset();
        return;
    }
    std::map<std::string, ObjectMap> kept;
    std::set<std::string> keptCalls;
    for (const auto& id : *requestIds) {
        if (auto found = requestMap_.find(id); found != requestMap_.end()) kept.emplace(id, std::move(found->second));
        if (requestsWithPhoneCall_ && requestsWithPhoneCall_->count(id)) keptCalls.insert(id);
    }
    requestMap_ = std::move(kept);
    if (keptCalls.empty())
        requestsWithPhoneCall_.reset();
    else
        requestsWithPhoneCall_ = std::move(keptCalls);
}

bool VLDResultObjectCache::hasResultObjectsForRequestId(const std::optional<std::string>& requestId) const {
    auto found = requestMap_.find(key(requestId));
    return found != requestMap_.end() && !found->second.empty();
}

bool VLDResultObjectCache::callIsPossibleForRequestId(const std::optional<std::string>& requestId) const {
    return requestsWithPhoneCall_ && requestsWithPhoneCall_->count(key(requestId)) > 0;
}
