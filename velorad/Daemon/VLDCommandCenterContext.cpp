// The command centre's context commands: which context goes to the server when. Before a context
// is gathered the server is promised it, and the context then refers to the promise, so that the
// server can wait for it. Everything here runs on the command-centre queue; whatever the context
// manager answers is brought back to it before anything is sent.
#include <strings.h>

#include "kestros/af/AFLog.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDContextManager.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
using namespace kestros::vco;

namespace {
constexpr const char* kPhoneDomain = "com.quillon.ace.phone";
constexpr const char* kViewServiceBundleIdentifier = "com.quillon.VeloraViewService";
// A bulletin's subtype for a voice-mail message.
constexpr int64_t kVoicemailSectionSubtype = 3;

bool sameIgnoringCase(const std::optional<std::string>& a, const char* b) { return a && strcasecmp(a->c_str(), b) == 0; }

std::string describe(const std::optional<std::string>& s) { return s.value_or("(null)"); }
}  // namespace

// ---- what clients ask: each hops onto the queue ---------------------------------------------------------

void VLDCommandCenter::rollbackClearContext() {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak] {
        if (auto self = weak.lock()) self->_context_rollbackClearContext();
    });
}

void VLDCommandCenter::setAlertContextDirty() {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak] {
        if (auto self = weak.lock()) self->_context_setAlertContextDirty();
    });
}

void VLDCommandCenter::willSetApplicationContextWithRefId(std::string refId) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, refId = std::move(refId)] {
        auto self = weak.lock();
        if (!self) return;
        self->applicationContextRefId_ = refId;
        self->_context_willSetApplicationContextWithRefId(refId);
    });
}

void VLDCommandCenter::setApplicationContext(Value context) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, context = std::move(context)] {
        auto self = weak.lock();
        if (!self) return;
        // Only the one server-bound class is made from what the client sends.
        auto command = VCOSetApplicationContext::initWithDictionary(context);
        if (!command) {
            AFLog(4, AFLogContext::Daemon, "Dropping an application context that does not read: {}",
                  command.error().description());
            return;
        }
        self->_context_setApplicationContext(*command);
    });
}

void VLDCommandCenter::setApplicationContextForApplicationInfos(Value applicationInfos, std::string refId) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, applicationInfos = std::move(applicationInfos), refId = std::move(refId)] {
        auto self = weak.lock();
        if (!self) return;
        self->applicationContextRefId_ = refId;
        self->_context_setApplicationContextForApplicationInfosWithRefId(
            kestros::af::AFApplicationInfo::infosFromArray(applicationInfos),
            refId.empty() ? std::nullopt : std::optional<std::string>(refId));
    });
}

void VLDCommandCenter::setOverriddenApplicationContext(std::string overriddenContext, Value context) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, overriddenContext = std::move(overriddenContext), context = std::move(context)] {
        auto self = weak.lock();
        if (!self) return;
        self->_context_setOverriddenApplicationContextWithContext(
            overriddenContext.empty() ? std::nullopt : std::optional<std::string>(overriddenContext),
            context.isNull() ? std::nullopt : std::optional<Value>(context));
    });
}

// ---- the context manager and the commands ----------------------------------------------------------------

const std::shared_ptr<VLDContextManager>& VLDCommandCenter::_contextManager() {
    _queue->assertCurrent();
    if (!contextManager_) {
        if (contextDelegateHandle_.expired()) contextDelegateHandle_ = self_;
        std::shared_ptr<VLDContextManagerDelegate> delegate = self_;
        contextManager_ = VLDContextManager::initWithDelegate(delegate, contextPlatform_);
        backgroundContextRequested_ = false;
        std::weak_ptr<VLDCommandCenter> weak = self_;
        contextManager_->setServiceCommandSender([weak](AceObjectPtr command, std::function<void(AceObjectPtr)> completion) {
            auto self = weak.lock();
            if (!self) {
                if (completion) completion(nullptr);
                return;
            }
            self->_sendServiceCommand(std::move(command), [completion](AceObjectPtr reply, std::optional<kestros::Error>) {
                if (completion) completion(std::move(reply));
            });
        });
    }
    return contextManager_;
}

std::string VLDCommandCenter::_sendContextPromiseForTypes(uint64_t mask) {
    return _sendContextPromiseForTypesWithAceId(mask, std::nullopt);
}

std::string VLDCommandCenter::_sendContextPromiseForTypesWithAceId(uint64_t mask, const std::optional<std::string>& aceId) {
    _queue->assertCurrent();
    std::vector<std::string> types;
    if (mask & kVLDContextTypeApplication) types.emplace_back(VCOContextTypeAPPLICATION_CONTEXTValue);
    if (mask & kVLDContextTypeAlert) types.emplace_back(VCOContextTypeALERT_CONTEXTValue);
    if (mask & kVLDContextTypeBackground) types.emplace_back(VCOContextTypeBACKGROUND_CONTEXTValue);
    if (mask & kVLDContextTypeRequestOrigin) types.emplace_back(VCOContextTypeREQUEST_ORIGINValue);
    auto promise = VCOContextPromise::create();
    promise->setPromiseTypes(types);
    promise->setAceId(aceId ? *aceId : VLDCreateUUIDString());
    const std::string identifier = *promise->aceId();
    _sendCommandToServer(promise);
    return identifier;
}

void VLDCommandCenter::_context_clearContext() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    auto clear = VCOClearContext::create();
    clear->setAceId(VLDCreateUUIDString());
    _sendCommandToServer(clear);
    lastClearContext_ = clear;
    _setBackgroundContext();
}

void VLDCommandCenter::_context_rollbackClearContext() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (!lastClearContext_) return;
    auto rollback = VCORollbackRequest::create();
    rollback->setAceId(VLDCreateUUIDString());
    rollback->setRequestId(lastClearContext_->aceId());
    _sendCommandToServer(rollback);
    _setBackgroundContext();
}

void VLDCommandCenter::_context_setAlertContextDirty() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    _contextManager()->setAlertContextDirty();
}

void VLDCommandCenter::_context_updateAlertContext() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    const auto& manager = _contextManager();
    if (!manager->alertContextIsDirty()) return;
    AFLog(6, AFLogContext::Daemon, "Getting alert context");
    const std::string promiseId = _sendContextPromiseForTypes(kVLDContextTypeAlert);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    manager->getAlertContextWithBulletinFetcher(
        [weak](VLDContextManager::BulletinReply reply) {
            auto self = weak.lock();
            const auto client = self ? self->_currentClient() : nullptr;
            if (!client) {
                reply(std::nullopt);
                return;
            }
            client->vldGetBulletinContext([reply](Value bulletins) {
                auto parsed = kestros::af::AFBulletin::bulletinsFromArray(bulletins);
                if (!parsed && !bulletins.isNull())
                    AFLog(4, AFLogContext::Daemon, "Dropping a bulletin context that is not a list");
                reply(std::move(parsed));
            });
        },
        [weak, queue, promiseId](std::shared_ptr<VCOSetAlertContext> context) {
            queue->async([weak, promiseId, context = std::move(context)] {
                auto self = weak.lock();
                if (!self || !context) return;
                context->setRefId(promiseId);
                self->_sendCommandToServer(context);
                AFLog(6, AFLogContext::Daemon, "Done Getting alert context");
            });
        });
    manager->clearAlertContextDirtyState();
}

void VLDCommandCenter::_setBackgroundContext() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", static_cast<const void*>(this), __func__);
    const std::string promiseId = _sendContextPromiseForTypes(kVLDContextTypeBackground);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    const auto& manager = _contextManager();
    backgroundContextRequested_ = true;
    manager->getBackgroundContext([weak, queue, promiseId](std::shared_ptr<VCOSetBackgroundContext> context) {
        queue->async([weak, promiseId, context = std::move(context)] {
            auto self = weak.lock();
            if (!self || !context) return;
            context->setRefId(promiseId);
            self->_sendCommandToServer(context);
        });
    });
}

void VLDCommandCenter::_ensureBackgroundContextSentToServer() {
    _queue->assertCurrent();
    if (!_contextManager()->hasBackgroundContext() && !backgroundContextRequested_) _setBackgroundContext();
}

void VLDCommandCenter::contextManagerDidReceiveNewBackgroundContext(VLDContextManager&,
                                                                   const std::shared_ptr<VCOSetBackgroundContext>& context) {
    if (!context) return;
    std::weak_ptr<VLDCommandCenter> weak = contextDelegateHandle_;
    _queue->async([weak, context] {
        auto self = weak.lock();
        if (!self) return;
        // Without a client nobody is asking: the next request's full context covers the change.
        if (!self->_currentClient()) return;
        self->_sendCommandToServer(context);
    });
}

void VLDCommandCenter::_context_setApplicationContextForApplicationInfosWithRefId(
    const std::vector<kestros::af::AFApplicationInfo>& infos, const std::optional<std::string>& refId) {
    _queue->assertCurrent();
    std::string described;
    for (const auto& info : infos) described += (described.empty() ? "" : ", ") + info.identifier + "/" + std::to_string(info.pid);
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, described);
    _ensureBackgroundContextSentToServer();
    const std::string reference = refId ? *refId : _sendContextPromiseForTypes(kVLDContextTypeApplication);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;
    _contextManager()->getAppContextForLockedDevice(
        _deviceIsLocked(), infos, [weak, queue, reference](std::shared_ptr<VCOSetApplicationContext> context) {
            queue->async([weak, reference, context = std::move(context)] {
                auto self = weak.lock();
                if (!self || !context) return;
                context->setRefId(reference);
                self->_sendCommandToServer(context);
            });
        });
}

void VLDCommandCenter::_context_setApplicationContext(const std::shared_ptr<VCOSetApplicationContext>& context) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, context ? context->description() : "(null)");
    _ensureBackgroundContextSentToServer();
    if (context) _sendCommandToServer(context);
}

void VLDCommandCenter::_context_willSetApplicationContextWithRefId(const std::optional<std::string>& refId) {
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, describe(refId));
}

void VLDCommandCenter::_context_setVKRApplicationContext(const std::optional<Value>& context) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, context ? context->description() : "(null)");
    if (!context) return;
    // The application-context object's ACE value: the array itself, or its dictionary form's.
    std::optional<Value> aceValue;
    if (context->isArray())
        aceValue = *context;
    else if (context->isDictionary())
        aceValue = context->getArray("aceValue");
    if (!aceValue || aceValue->size() == 0) return;
    auto command = VCOSetApplicationContext::create();
    command->setOrderedContext(Value::array({*aceValue}));
    _sendCommandToServer(command);
}

void VLDCommandCenter::_context_setOverriddenApplicationContextWithContext(const std::optional<std::string>& bundleIdentifier,
                                                                           const std::optional<Value>& context) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}, {}, {}", __func__, describe(bundleIdentifier),
          context ? context->description() : "(null)");
    _ensureBackgroundContextSentToServer();
    auto appInfo = VCOAppInfo::create();
    appInfo->setAppId(bundleIdentifier);
    auto ordered = std::make_shared<std::vector<Value>>();
    ordered->push_back(Value::array({appInfo->dictionary()}));
    const std::string promiseId = _sendContextPromiseForTypes(kVLDContextTypeApplication);
    VLDContextJoin group;
    std::weak_ptr<VLDCommandCenter> weak = self_;
    auto queue = _queue;

    if (sameIgnoringCase(bundleIdentifier, kVLDMessagesAppBundleIdentifier)) {
        group.enter();
        _contextManager()->getDomainObjectFromMessageContext(
            context.value_or(Value()), [queue, ordered, group](std::optional<Value> objects) mutable {
                queue->async([ordered, group, objects = std::move(objects)]() mutable {
                    if (objects) ordered->push_back(*objects);
                    group.leave();
                });
            });
    } else if (sameIgnoringCase(bundleIdentifier, kVLDPhoneAppBundleIdentifier)) {
        group.enter();
        std::optional<kestros::af::AFBulletin> bulletin;
        if (context) bulletin = kestros::af::AFBulletin::fromDictionary(*context);
        auto search = VCOPhoneSearch::create();
        search->setAceId(VLDCreateUUIDString());
        search->setIsNew(1);
        if (bulletin) {
            search->setStart(bulletin->date);
            search->setEnd(bulletin->endDate);
        }
        search->setVoiceMail(bulletin && bulletin->sectionSubtype == kVoicemailSectionSubtype ? 1 : 0);
        auto service = _serviceManager()->serviceForDomain(kPhoneDomain, search->encodedClassName());
        if (service) {
            AFLog(6, AFLogContext::Daemon, "Dispatching phone search for overridden application context {}",
                  service->identifier());
            service->handleCommand(search, kPhoneDomain,
                                   [queue, group, className = search->encodedClassName()](
                                       AceObjectPtr reply, std::optional<kestros::Error> error) mutable {
                                       AFLog(6, AFLogContext::Daemon, "Phone search reply for {} {} {}", className,
                                             reply ? reply->encodedClassName() : "(null)",
                                             error ? error->description() : "(null)");
                                       queue->async([group]() mutable { group.leave(); });
                                   });
        } else {
            group.leave();
        }
    } else if (sameIgnoringCase(bundleIdentifier, kViewServiceBundleIdentifier)) {
        ordered->push_back(Value::array({context.value_or(Value())}));
    }

    group.notify(queue, [weak, ordered, promiseId] {
        auto self = weak.lock();
        if (!self) return;
        auto command = VCOSetApplicationContext::create();
        command->setOrderedContext(Value::array(*ordered));
        command->setRefId(promiseId);
        self->_sendCommandToServer(command);
    });
}

void VLDCommandCenter::_context_acknowledgeBulletinForObject(const AceObjectPtr& object) {
    _queue->assertCurrent();
    if (object) _contextManager()->markBulletinAsAcknolwedgedForDomainObject(object);
}

void VLDCommandCenter::_context_reset() {
    if (!contextManager_) return;
    contextManager_->setDelegate({});
    contextManager_.reset();
    backgroundContextRequested_ = false;
}
