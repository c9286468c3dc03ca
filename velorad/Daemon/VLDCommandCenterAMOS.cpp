// The command centre's domain objects: each of the seven domain-object commands goes to the
// service of its object's domain, or is carried out in the managed object store (for services
// that leave their objects to the daemon, or domains without a service). Everything here runs on
// the command centre's queue; what services answer, on any thread, is brought back to it.

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VCODExtras.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDomainObjectCache.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

// Status of a command sent to the service of its domain.
constexpr int64_t kAMOSServiceReplied = 0;
constexpr int64_t kAMOSServiceFailed = 1;
constexpr int64_t kAMOSNoService = 2;

std::shared_ptr<VCOCommandFailed> commandFailed(const std::string& reason) {
    auto failed = VCOCommandFailed::create();
    failed->setReason(reason);
    return failed;
}

std::string describe(const AceObjectPtr& object) { return object ? object->description() : "(null)"; }
std::string describe(const std::optional<std::string>& s) { return s.value_or("(null)"); }

// The identifier URL of a domain-object reference.
std::optional<std::string> urlOf(const AceObjectPtr& reference) {
    return reference ? reference->stringProperty("identifier") : std::nullopt;
}

// A stored dictionary form as a domain object again; a stored value that is not one (the
// managed-storage service takes any value under any key) is left alone and read as absent.
AceObjectPtr rebuild(const std::optional<kestros::plist::Value>& dictionary, const std::string& key) {
    if (!dictionary) return nullptr;
    auto made = VCODomainObject::initWithDictionary(*dictionary);
    if (!made || !*made) {
        AFLog(4, AFLogContext::Daemon, "Stored value under {} is not a domain object: {}", key,
              made ? std::string("(null)") : made.error().description());
        return nullptr;
    }
    return *made;
}

// A service's reply as an instance of its table class. A generic reply is read again from its
// dictionary form; the domain objects inside it may be of classes outside the table (the
// service's own), which stay generic objects.
AceObjectPtr asTableClass(const AceObjectPtr& reply) {
    if (!reply->classInfo().has(kVCOGeneric)) return reply;
    auto converted = AceObject::newAceObjectWithDictionary(reply->dictionary());
    if (!converted || !*converted || (*converted)->classInfo().has(kVCOGeneric) ||
        (*converted)->classInfo().has(kVCOSessionReply)) {
        AFLog(4, AFLogContext::Daemon, "Service reply {} is not of its class: {}", reply->description(),
              converted ? std::string("generic") : converted.error().description());
        return nullptr;
    }
    return *converted;
}

}  // namespace

// ---- the handlers the dispatch calls --------------------------------------------------------------------

#define VLD_AMOS_HANDLER(Name, allowInterposing)                                                             \
    void VLDCommandCenter::_vco##Name(const AceObjectPtr& command, CommandCompletion completion) {           \
        _queue->assertCurrent();                                                                             \
        std::weak_ptr<VLDCommandCenter> weak = self_;                                                        \
        _handleVCODOCommandIfServiceDoesNotUseAMOS(                                                          \
            command, allowInterposing,                                                                       \
            [weak, command, completion](bool handled, AceObjectPtr reply, std::optional<kestros::Error> error) { \
                if (handled) {                                                                               \
                    if (completion) completion(std::move(reply), std::move(error));                          \
                    return;                                                                                  \
                }                                                                                            \
                if (auto self = weak.lock()) self->_amosVCO##Name(command, completion);                      \
            });                                                                                              \
    }
VLD_AMOS_HANDLER(DomainObjectCreate, true)
VLD_AMOS_HANDLER(DomainObjectRetrieve, false)
VLD_AMOS_HANDLER(DomainObjectUpdate, false)
VLD_AMOS_HANDLER(DomainObjectCancel, false)
VLD_AMOS_HANDLER(DomainObjectDelete, false)
VLD_AMOS_HANDLER(DomainObjectCommit, false)
VLD_AMOS_HANDLER(DomainObjectPunchOut, false)
#undef VLD_AMOS_HANDLER

// ---- routing ------------------------------------------------------------------------------------------------

void VLDCommandCenter::_handleVCODOCommandIfServiceDoesNotUseAMOS(const AceObjectPtr& command, bool allowInterposing,
                                                                   AMOSCompletion completion) {
    _queue->assertCurrent();
    const std::string className = command->encodedClassName();
    const std::string domain = vcod_domainFromVCODObject(*command);
    auto service = _serviceManager()->serviceForDomain(domain, className);
    AFLog(6, AFLogContext::Daemon, "Found service {} for command {} in domain {}", service ? service->description() : "(null)",
          className, domain);
    bool toService = false;
    if (service && !service->usesManagedStorageForDomain(domain)) {
        AFLog(6, AFLogContext::Daemon, "Service does NOT use AMOS for command");
        toService = true;
    } else if (allowInterposing && service && service->implementsCommand(className, domain)) {
        AFLog(6, AFLogContext::Daemon, "Services uses AMOS, but wants to intercept command");
        toService = true;
    }
    if (!toService) {
        AFLog(6, AFLogContext::Daemon, "Service uses AMOS for command");
        if (completion) completion(false, nullptr, std::nullopt);
        return;
    }
    const std::string serviceDescription = service->description();
    _sendAMOSCommand(command, domain, service->identifier(),
                     [command, serviceDescription, completion](bool handled, AceObjectPtr reply, std::optional<kestros::Error> error) {
                         if (!handled) {
                             AFLog(3, AFLogContext::Daemon, "Couldn't send VCODOCommand {} to service {}", command->description(),
                                   serviceDescription);
                             if (completion) completion(true, VCOCommandIgnored::create(), std::nullopt);
                             return;
                         }
                         if (completion) completion(true, std::move(reply), std::move(error));
                     });
}

void VLDCommandCenter::_sendAMOSCommand(const AceObjectPtr& command, const std::string& domain, const std::string& bundleIdentifier,
                                        AMOSCompletion completion) {
    _queue->assertCurrent();
    auto service = _serviceManager()->serviceForIdentifier(bundleIdentifier);
    if (!service) {
        AFLog(6, AFLogContext::Daemon, "No service connection for command {} identifier {}", command->description(), bundleIdentifier);
        if (completion) completion(false, nullptr, std::nullopt);
        return;
    }
    if (service->isSystemService()) {
        AFLog(6, AFLogContext::Daemon, "Can't route to system service for command {} identifier {}", command->description(),
              bundleIdentifier);
        if (completion) completion(false, nullptr, std::nullopt);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    service->handleCommand(command, domain, [weak, queue, command, completion](AceObjectPtr reply, std::optional<kestros::Error> error) {
        // Services answer on any thread.
        queue->async([weak, command, completion, reply = std::move(reply), error = std::move(error)] {
            auto self = weak.lock();
            if (!self) return;
            if (reply || error) {
                if (completion) completion(true, reply, error);
                return;
            }
            // Neither object nor error: the service leaves the command to the store.
            self->_handleCommandInAMOS(command, [completion](AceObjectPtr answer, std::optional<kestros::Error> failure) {
                if (completion) completion(true, std::move(answer), std::move(failure));
            });
        });
    });
}

void VLDCommandCenter::_sendAMOSCommandToService(const AceObjectPtr& command, AMOSResponseHandler responseHandler) {
    _queue->assertCurrent();
    const std::string className = command->encodedClassName();
    const std::string domain = vcod_domainFromVCODObject(*command);
    auto service = _serviceManager()->serviceForDomain(domain, className);
    if (!service) {
        auto ignored = VCOCommandIgnored::commandIgnored();
        ignored->setRefId(command->aceId());
        if (responseHandler) responseHandler(ignored, kAMOSNoService);
        return;
    }
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    service->handleCommand(command, domain, [weak, queue, command, responseHandler](AceObjectPtr reply, std::optional<kestros::Error> error) {
        queue->async([weak, command, responseHandler, reply = std::move(reply), error = std::move(error)] {
            if (!weak.lock() || !responseHandler) return;
            const auto expected = vcod_expectedResponseClassName(*command);
            if (reply && expected && reply->encodedClassName() == *expected) {
                if (auto converted = asTableClass(reply)) {
                    converted->setRefId(command->aceId());
                    responseHandler(converted, kAMOSServiceReplied);
                    return;
                }
            }
            AceObjectPtr answer;
            if (reply && reply->encodedClassName() == VCOCommandFailedClassIdentifier) {
                answer = reply;
            } else {
                AFLog(6, AFLogContext::Daemon, "Unexpected response from service. Expecting {}, got {} error: {}",
                      describe(expected), describe(reply), error ? error->description() : "(null)");
                answer = commandFailed("Unexpected response from service");
            }
            answer->setRefId(command->aceId());
            responseHandler(answer, kAMOSServiceFailed);
        });
    });
}

// ---- the store -----------------------------------------------------------------------------------------------

void VLDCommandCenter::_handleCommandInAMOS(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    if (VCOCast<VCODomainObjectCreate>(command))
        _amosVCODomainObjectCreate(command, std::move(completion));
    else if (VCOCast<VCODomainObjectRetrieve>(command))
        _amosVCODomainObjectRetrieve(command, std::move(completion));
    else if (VCOCast<VCODomainObjectUpdate>(command))
        _amosVCODomainObjectUpdate(command, std::move(completion));
    else if (VCOCast<VCODomainObjectCancel>(command))
        _amosVCODomainObjectCancel(command, std::move(completion));
    else if (VCOCast<VCODomainObjectDelete>(command))
        _amosVCODomainObjectDelete(command, std::move(completion));
    else if (VCOCast<VCODomainObjectCommit>(command))
        _amosVCODomainObjectCommit(command, std::move(completion));
    else if (VCOCast<VCODomainObjectPunchOut>(command))
        _amosVCODomainObjectPunchOut(command, std::move(completion));
    else {
        AFLog(6, AFLogContext::Daemon, "Unsuccessfully tried to handle non AMOS command as AMOS {}", describe(command));
        if (completion) completion(commandFailed("Tried to handle non AMOS command as AMOS"), std::nullopt);
    }
}

void VLDCommandCenter::_amosVCODomainObjectCreate(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    const std::string identifier = VLDCreateDomainObjectIdentifier();
    auto object = command->objectProperty("object");
    std::optional<kestros::plist::Value> dictionary;
    if (object) {
        object->setStringProperty("identifier", identifier);
        dictionary = object->dictionary();
    }
    _domainObjectCache()->setDomainObject(std::move(dictionary), identifier);
    auto completed = VCODomainObjectCreateCompleted::create();
    completed->setIdentifier(identifier);
    if (completion) completion(completed, std::nullopt);
}

void VLDCommandCenter::_amosVCODomainObjectRetrieve(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    std::vector<AceObjectPtr> found;
    std::vector<AceObjectPtr> remaining;
    for (const auto& reference : command->objectsProperty("identifiers")) {
        const auto url = urlOf(reference);
        AFLog(6, AFLogContext::Daemon, "Retrieve looking in amos for key {}", describe(url));
        AceObjectPtr object = url ? rebuild(_domainObjectCache()->domainObjectForKey(*url), *url) : nullptr;
        if (object) {
            object->setStringProperty("identifier", url);
            found.push_back(std::move(object));
        } else {
            remaining.push_back(reference);
        }
    }
    if (remaining.empty()) {
        auto completed = VCODomainObjectRetrieveCompleted::create();
        completed->setObjectsProperty("objects", std::move(found));
        if (completion) completion(completed, std::nullopt);
        return;
    }
    std::string remainingText;
    for (const auto& reference : remaining) remainingText += (remainingText.empty() ? "" : ", ") + describe(urlOf(reference));
    AFLog(6, AFLogContext::Daemon, "Retrieve going to bundle for remaining identifiers {}", remainingText);
    command->setObjectsProperty("identifiers", std::move(remaining));
    _sendAMOSCommandToService(command, [found = std::move(found), completion](AceObjectPtr reply, int64_t status) mutable {
        if (status != kAMOSServiceReplied) {
            if (completion) completion(std::move(reply), std::nullopt);
            return;
        }
        for (auto& object : reply->objectsProperty("objects")) found.push_back(std::move(object));
        auto completed = VCODomainObjectRetrieveCompleted::create();
        completed->setObjectsProperty("objects", std::move(found));
        if (completion) completion(completed, std::nullopt);
    });
}

void VLDCommandCenter::_amosVCODomainObjectUpdate(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    auto reference = command->objectProperty("identifier");
    const auto url = urlOf(reference);
    AceObjectPtr object = url ? rebuild(_domainObjectCache()->domainObjectForKey(*url), *url) : nullptr;
    if (!object) {
        AFLog(6, AFLogContext::Daemon, "Going to bundle for object update");
        _updateObjectFromService(command, reference, std::move(completion));
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Updating store object {}", *url);
    object->updateUsingSet(command->objectProperty("setFields").get(), command->objectProperty("addFields").get(),
                           command->objectProperty("removeFields").get());
    _domainObjectCache()->setDomainObject(object->dictionary(), *url);
    auto completed = VCODomainObjectUpdateCompleted::create();
    completed->setIdentifier(*url);
    if (completion) completion(completed, std::nullopt);
}

void VLDCommandCenter::_updateObjectFromService(const AceObjectPtr& update, const AceObjectPtr& vcodIdentifier,
                                                CommandCompletion completion) {
    _queue->assertCurrent();
    auto retrieve = VCODomainObjectRetrieve::create();
    retrieve->setObjectsProperty("identifiers", vcodIdentifier ? std::vector<AceObjectPtr>{vcodIdentifier} : std::vector<AceObjectPtr>{});
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _sendAMOSCommandToService(retrieve, [weak, update, completion](AceObjectPtr reply, int64_t status) {
        auto self = weak.lock();
        if (!self) return;
        if (status != kAMOSServiceReplied) {
            AFLog(6, AFLogContext::Daemon, "Failed to retrieve object from service. status: {}", status);
            if (completion) completion(commandFailed("Failed to retrieve object from service"), std::nullopt);
            return;
        }
        auto objects = reply->objectsProperty("objects");
        if (objects.size() != 1 || !objects.front()) {
            std::string listed;
            for (const auto& o : objects) listed += (listed.empty() ? "" : ", ") + describe(o);
            AFLog(6, AFLogContext::Daemon, "Unexpected count of retrieved objects: ({})", listed);
            if (completion) completion(commandFailed("Error retrieving object from service"), std::nullopt);
            return;
        }
        auto object = objects.front();
        const auto oldId = object->stringProperty("identifier");
        AFLog(6, AFLogContext::Daemon, "Successfully retrieved object from service {}", describe(object));
        object->updateUsingSet(update->objectProperty("setFields").get(), update->objectProperty("addFields").get(),
                               update->objectProperty("removeFields").get());
        const std::string identifier = VLDCreateDomainObjectIdentifier();
        object->setStringProperty("identifier", identifier);
        AFLog(6, AFLogContext::Daemon, "Updated retrieved object to {}", describe(object));
        self->_domainObjectCache()->setDomainObject(object->dictionary(), oldId, identifier);
        auto completed = VCODomainObjectUpdateCompleted::create();
        completed->setIdentifier(identifier);
        if (completion) completion(completed, std::nullopt);
    });
}

void VLDCommandCenter::_amosVCODomainObjectCancel(const AceObjectPtr&, CommandCompletion completion) {
    _queue->assertCurrent();
    if (completion) completion(VCODomainObjectCancelCompleted::create(), std::nullopt);
}

void VLDCommandCenter::_amosVCODomainObjectDelete(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    auto reference = command->objectProperty("identifier");
    const auto url = urlOf(reference);
    if (url && isAMOSIdentifier(*url)) {
        const auto oldId = _domainObjectCache()->oldIdForKey(*url);
        AFLog(6, AFLogContext::Daemon, "Removing object with identifier {} old identifier {} from amos", *url, describe(oldId));
        reference->setStringProperty("identifier", oldId);
        _domainObjectCache()->setDomainObject(std::nullopt, *url);
    }
    if (!urlOf(reference)) {
        if (completion) completion(VCODomainObjectDeleteCompleted::create(), std::nullopt);
        return;
    }
    _sendAMOSCommandToService(command, [completion](AceObjectPtr, int64_t status) {
        if (!completion) return;
        if (status == kAMOSServiceReplied)
            completion(VCODomainObjectDeleteCompleted::create(), std::nullopt);
        else
            completion(commandFailed("Failed to receive object from service"), std::nullopt);
    });
}

void VLDCommandCenter::_amosVCODomainObjectCommit(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    const auto key = urlOf(command->objectProperty("identifier"));
    AceObjectPtr object = key ? rebuild(_domainObjectCache()->domainObjectForKey(*key), *key) : nullptr;
    if (!object) {
        AFLog(3, AFLogContext::Daemon, "Object not found in AMOS {}", describe(key));
        if (completion) completion(commandFailed("Object not found in amos"), std::nullopt);
        return;
    }
    const std::string storeURL = *key;
    const auto oldId = _domainObjectCache()->oldIdForKey(storeURL);
    object->setStringProperty("identifier", oldId ? *oldId : storeURL);
    command->setObjectProperty("identifier", object);
    AFLog(6, AFLogContext::Daemon, "Committing {} with oldId {}", describe(object), describe(oldId));
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _sendAMOSCommandToService(command, [weak, command, object, storeURL, completion](AceObjectPtr reply, int64_t status) {
        auto self = weak.lock();
        if (!self) return;
        if (status != kAMOSServiceReplied) {
            if (completion) completion(std::move(reply), std::nullopt);
            return;
        }
        if (isAMOSIdentifier(storeURL) && reply->stringProperty("identifier") == storeURL) {
            const std::string committed = VLDCommittedDomainObjectIdentifier(storeURL);
            reply->setStringProperty("identifier", committed);
            object->setStringProperty("identifier", committed);
            self->_domainObjectCache()->setDomainObject(object->dictionary(), committed);
            AFLog(6, AFLogContext::Daemon, "Keeping committed object around {}", committed);
        }
        self->_domainObjectCache()->setDomainObject(std::nullopt, storeURL);
        auto completed = VCODomainObjectCommitCompleted::create();
        completed->setIdentifier(reply->stringProperty("identifier"));
        completed->setRefId(command->aceId());
        if (completion) completion(completed, std::nullopt);
    });
}

void VLDCommandCenter::_amosVCODomainObjectPunchOut(const AceObjectPtr&, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon,
          "We don't know how to generically punch out to domain objects. A non-ui plugin needs to handle this.");
    if (completion) completion(commandFailed("No plugin for command"), std::nullopt);
}
