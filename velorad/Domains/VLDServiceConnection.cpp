#include "velorad/Domains/VLDServiceConnection.h"

#include <fmt/format.h>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/Interface.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDServiceStatistics.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace af = kestros::af;
namespace dispatch = kestros::dispatch;
namespace q = kestros::qpc;
namespace vco = kestros::vco;

namespace {

constexpr uint32_t kVLDPluginTimeoutStackshotCode = 0x51035141;

kestros::Error assistantError(int64_t code, std::string description) {
    return kestros::Error(af::kAFAssistantErrorDomain, code, std::move(description));
}

std::optional<std::string> optionalString(const Value& v) {
    if (v.isString()) return v.stringValue();
    return std::nullopt;
}

std::optional<std::vector<Value>> dictionaries(const Value& v) {
    if (!v.isArray()) return std::nullopt;
    std::vector<Value> out;
    for (const auto& e : v.elements())
        if (e.isDictionary()) out.push_back(e);
    return out;
}

std::optional<kestros::Error> errorFrom(const Value& v) {
    if (v.isNull()) return std::nullopt;
    auto decoded = af::AFErrorFromPlist(v);
    if (!decoded) return decoded.error();
    return *decoded;
}

}  // namespace

// The daemon's side of the host's calls on one link.
class VLDServiceConnectionProviderServiceDelegate : public af::AFProviderServiceDelegate {
public:
    VLDServiceConnectionProviderServiceDelegate(std::weak_ptr<VLDServiceConnection> connection, dispatch::QueuePtr queue)
        : connection_(std::move(connection)), queue_(std::move(queue)) {}

    void setChunkHandler(VLDService::SyncChunkHandler handler) {
        std::lock_guard lock(mutex_);
        chunkHandler_ = std::move(handler);
    }
    VLDService::SyncChunkHandler chunkHandler() const {
        std::lock_guard lock(mutex_);
        return chunkHandler_;
    }
    // The sync this link's chunks belong to: a link reset for a later sync keeps its old number.
    void setSyncGeneration(uint64_t generation) { generation_.store(generation); }
    // Sync-state hook of the connection (on the internal queue), told whose chunk arrived.
    std::function<void(uint64_t generation)> cancelSyncTimer;

    void syncChunksWithPreAnchor(Value preAnchor, Value postAnchor, Value updates, Value deletes, Value validity,
                                 std::function<void(bool)> reply) override {
        // Once the plug-in delivers a chunk, the sync has no time-out any more.
        if (cancelSyncTimer) queue_->async([hook = cancelSyncTimer, generation = generation_.load()] { hook(generation); });
        auto handler = chunkHandler();
        if (!handler) {
            AFLog(4, AFLogContext::Service,
                  "Ignoring sync chunks as we have no chunk handler. (pre={}, post={}, validity={}, updates={}, deletes={})",
                  preAnchor.description(), postAnchor.description(), validity.description(), updates.description(),
                  deletes.description());
            if (reply) reply(true);
            return;
        }
        auto chunk = std::make_shared<VLDSyncChunkInfo>();
        chunk->pre = optionalString(preAnchor);
        chunk->post = optionalString(postAnchor);
        chunk->validity = optionalString(validity);
        chunk->toAdd = dictionaries(updates);
        chunk->toRemove = dictionaries(deletes);
        handler(chunk, [reply](bool keepGoing) {
            if (reply) reply(!keepGoing);
        }, std::nullopt);
    }

    void openURL(Value url, std::function<void(bool)> reply) override {
        auto connection = connection_.lock();
        if (!connection) {
            if (reply) reply(false);
            return;
        }
        auto target = connection->targetQueue();
        auto answer = [target, reply](bool ok) {
            target->async([reply, ok] {
                if (reply) reply(ok);
            });
        };
        if (!url.isString() || url.stringValue().empty()) {
            AFLog(3, AFLogContext::Service, "Invalid null URL for service {}", connection->identifier());
            answer(false);
            return;
        }
        auto center = connection->environment() ? connection->environment()->commandCenter : nullptr;
        if (!center) {
            answer(false);
            return;
        }
        center->openURL(url.stringValue(), answer);
    }

    void dismissAssistant() override {
        auto connection = connection_.lock();
        if (!connection || !connection->environment() || !connection->environment()->commandCenter) return;
        connection->environment()->commandCenter->dismissAssistant();
    }

    void getLockStateWithReply(std::function<void(bool)> reply) override {
        auto connection = connection_.lock();
        auto center = connection && connection->environment() ? connection->environment()->commandCenter : nullptr;
        // Reading the lock state waits for the command-centre queue: never from that queue.
        dispatch::Queue::global(dispatch::Priority::UserInteractive)->async([center, reply] {
            const bool locked = center ? center->isDeviceLocked() : false;
            if (reply) reply(locked);
        });
    }

    void handleCommand(Value command, std::function<void(Value, Value)> completion) override {
        auto connection = connection_.lock();
        auto center = connection && connection->environment() ? connection->environment()->commandCenter : nullptr;
        auto object = vco::AceObject::newAceObjectWithDictionary(command);
        if (!center || !object) {
            AFLog(3, AFLogContext::Service, "Dropping a plugin command: {}",
                  object ? std::string("no command centre") : object.error().description());
            if (completion) completion(Value(), af::AFErrorToPlist(assistantError(kVLDBadPluginResponseErrorCode, "Unusable command")));
            return;
        }
        center->handleCommand(*object, [completion](vco::AceObjectPtr reply, std::optional<kestros::Error> error) {
            if (completion) completion(reply ? reply->dictionary() : Value(), error ? af::AFErrorToPlist(*error) : Value());
        });
    }

private:
    std::weak_ptr<VLDServiceConnection> connection_;
    dispatch::QueuePtr queue_;
    mutable std::mutex mutex_;
    VLDService::SyncChunkHandler chunkHandler_;
    std::atomic<uint64_t> generation_{0};
};

std::shared_ptr<VLDServiceConnection> VLDServiceConnection::initWithIdentifier(std::string identifier, std::string path,
                                                                               Value commandMap, Value anchorMap,
                                                                               std::optional<std::string> clearingClass,
                                                                               std::shared_ptr<const VLDPlugInEnvironment> environment) {
    return std::make_shared<VLDServiceConnection>(std::move(identifier), std::move(path), std::move(commandMap),
                                                  std::move(anchorMap), std::move(clearingClass), std::move(environment));
}

VLDServiceConnection::VLDServiceConnection(std::string identifier, std::string path, Value commandMap, Value anchorMap,
                                           std::optional<std::string> clearingClass,
                                           std::shared_ptr<const VLDPlugInEnvironment> environment)
    : identifier_(std::move(identifier)),
      path_(std::move(path)),
      commandMap_(std::move(commandMap)),
      anchorMap_(std::move(anchorMap)),
      clearingClass_(std::move(clearingClass)),
      environment_(environment ? std::move(environment) : std::make_shared<VLDPlugInEnvironment>()),
      targetQueue_(environment_->targetQueue ? environment_->targetQueue : dispatch::Queue::createSerial("VLDServiceConnection target queue")),
      queue_(dispatch::Queue::createSerial("VLDServiceConnection internal queue")),
      statistics_(VLDServiceStatistics::initWithServiceIdentifier(identifier_)) {}

VLDServiceConnection::~VLDServiceConnection() {
    std::shared_ptr<q::ObjectConnection> link;
    {
        std::lock_guard lock(linkMutex_);
        link = std::move(connection_);
    }
    if (link) link->invalidate();
}

std::shared_ptr<q::ObjectConnection> VLDServiceConnection::_connection() {
    std::lock_guard lock(linkMutex_);
    if (connection_) return connection_;
    const std::string name = environment_->hostServiceName.empty() ? af::kAssistantPlugInHostServiceName : environment_->hostServiceName;
    connection_ = q::ObjectConnection::toService(name);
    connection_->setRemoteObjectInterface(af::AFProviderServiceQPCInterface());
    connection_->setExportedInterface(af::AFProviderServiceDelegateQPCInterface());
    auto exported = std::make_shared<VLDServiceConnectionProviderServiceDelegate>(weak_from_this(), queue_);
    std::weak_ptr<VLDServiceConnection> weak = weak_from_this();
    exported->cancelSyncTimer = [weak](uint64_t generation) {
        auto self = weak.lock();
        // A chunk of an abandoned sync says nothing about the running one.
        if (!self || !self->syncTimer_ || generation != self->syncGeneration_) return;
        self->syncTimer_->cancelIfNotAlreadyCanceled();
        self->syncTimer_.reset();
    };
    if (exported_) {
        exported->setChunkHandler(exported_->chunkHandler());
        exported->setSyncGeneration(syncGeneration_);
    }
    exported_ = exported;
    connection_->setExportedObject<af::AFProviderServiceDelegate>(exported);
    connection_->resume();
    return connection_;
}

void VLDServiceConnection::invalidate() {
    std::shared_ptr<q::ObjectConnection> link;
    {
        std::lock_guard lock(linkMutex_);
        link = std::move(connection_);
        connection_.reset();
    }
    // What is already queued on the old link still goes out before it closes.
    if (link) link->queue()->async([link] { link->invalidate(); });
}

void VLDServiceConnection::sendClientBoundCommand(vco::AceObjectPtr command, const std::string& domain, CommandReply reply) {
    KESTROS_ASSERT(!path_.empty());  // Must have a path
    KESTROS_ASSERT(command != nullptr);  // Must have a command
    std::weak_ptr<VLDServiceConnection> weak = weak_from_this();
    targetQueue_->async([weak, command = std::move(command), domain, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) {
            if (reply) reply(nullptr, Value(), assistantError(kVLDPluginTimedOutErrorCode, "The plug-in service is gone"));
            return;
        }
        const std::string& encoded = command->encodedClassName();
        std::string pluginClass;
        if (const Value* classes = self->commandMap_.get(domain); classes && classes->isDictionary())
            pluginClass = classes->getString(encoded).value_or("");
        if (self->statistics_) self->statistics_->markIncomingCommand(encoded);

        auto watchdog = af::AFWatchdogTimer::create(kVLDPluginCommandTimeout, self->targetQueue_, [pluginClass, reply, path = self->path_] {
            AFLog(3, AFLogContext::Service, "Plugin timed out for message {}", pluginClass);
            if (reply) reply(nullptr, Value(), assistantError(kVLDPluginTimedOutErrorCode, "Plugin timed out"));
            if (af::AFIsInternalInstall()) {
                AFLog(3, AFLogContext::Service, "Taking stackshot for timedout plugin");
                kestros::metrics::requestStackshot(fmt::format("Velora plugin timed out for plugin: {} {}", path, pluginClass),
                                                   kVLDPluginTimeoutStackshotCode);
            }
        });
        watchdog->start();
        auto target = self->targetQueue_;
        auto link = self->_connection();
        auto proxy = link->remoteObjectProxyWithErrorHandler<af::AFProviderService>(
            [watchdog, target, pluginClass, reply](const kestros::Error& error) {
                target->async([watchdog, pluginClass, reply, error] {
                    if (watchdog->cancelIfNotAlreadyCanceled()) {
                        AFLog(3, AFLogContext::Service, "Plugin failed for message {}: {}", pluginClass, error.description());
                        if (reply) reply(nullptr, Value(), error);
                    } else {
                        AFLog(3, AFLogContext::Service, "message timed out, ignoring provider service error {}", error.description());
                    }
                });
            });
        proxy.call<&af::AFProviderService::doCommandForServicePath>(
            self->path_, pluginClass, command->dictionary(),
            [weak, watchdog, target, encoded, reply](Value response, Value extra, Value error) {
                target->async([weak, watchdog, encoded, reply, response = std::move(response), extra = std::move(extra),
                               error = std::move(error)] {
                    if (!watchdog->cancelIfNotAlreadyCanceled()) {
                        AFLog(3, AFLogContext::Service, "message timed out, ignoring plugin reply {}", response.description());
                        return;
                    }
                    if (auto self = weak.lock(); self && self->statistics_) self->statistics_->markResponseForCommand(encoded);
                    if (auto failure = errorFrom(error)) {
                        if (reply) reply(nullptr, extra, failure);
                        return;
                    }
                    if (response.isDictionary()) {
                        auto generic = vco::VCOGenericCommand::initWithDictionary(response);
                        if (!generic || (*generic)->encodedClassName().empty()) {
                            AFLog(3, AFLogContext::Service, "Bad plugin response {}", response.description());
                            if (reply) reply(nullptr, extra, assistantError(kVLDBadPluginResponseErrorCode, "Bad plugin response"));
                            return;
                        }
                        if (reply) reply(*generic, extra, std::nullopt);
                        return;
                    }
                    if (reply) reply(nullptr, extra, std::nullopt);
                });
            });
    });
}

void VLDServiceConnection::sendBeginSyncWithInfo(const af::AFSyncInfo& info, VLDService::SyncChunkHandler chunkHandler,
                                                 std::function<void(std::optional<kestros::Error>)> completion) {
    const std::string infoText = VLDNormalizedKeyForSyncInfo(info);
    AFLog(6, AFLogContext::Service, "{} {}", __func__, infoText);
    std::weak_ptr<VLDServiceConnection> weak = weak_from_this();
    queue_->async([weak, info, infoText, chunkHandler = std::move(chunkHandler), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) {
            if (completion) completion(assistantError(kVLDPluginTimedOutErrorCode, "The plug-in service is gone"));
            return;
        }
        if (self->syncTimer_) {
            AFLog(4, AFLogContext::Service, "A sync request is already sent to plugin; resetting connection");
            self->invalidate();
            self->syncTimer_->cancelIfNotAlreadyCanceled();
            self->syncTimer_.reset();
            // The abandoned sync ends here, as a failure: its link is gone and may never report.
            if (auto abandoned = std::move(self->syncEnd_))
                abandoned(kestros::Error(q::kConnectionErrorDomain, q::kConnectionInvalidCode, "The sync was replaced by another"));
        }
        const uint64_t generation = ++self->syncGeneration_;
        self->syncTimedOut_ = false;
        auto link = self->_connection();
        {
            std::lock_guard lock(self->linkMutex_);
            if (self->exported_) {
                self->exported_->setChunkHandler(chunkHandler);
                self->exported_->setSyncGeneration(generation);
            }
        }
        // Ends this sync once; a later sync's state is not this one's to touch.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto end = [weak, generation, ended, completion](std::optional<kestros::Error> failure) {
            if (ended->exchange(true)) return;
            if (auto s = weak.lock(); s && s->syncGeneration_ == generation) {
                if (s->syncTimer_) s->syncTimer_->cancelIfNotAlreadyCanceled();
                s->syncTimer_.reset();
                s->syncEnd_ = nullptr;
                std::lock_guard lock(s->linkMutex_);
                if (s->exported_) s->exported_->setChunkHandler(nullptr);
            }
            if (completion) completion(std::move(failure));
        };
        self->syncEnd_ = end;
        self->syncTimer_ = af::AFWatchdogTimer::create(kVLDPluginSyncTimeout, self->queue_, [weak, generation, infoText, end] {
            auto s = weak.lock();
            if (!s || s->syncGeneration_ != generation) return;
            AFLog(3, AFLogContext::Service, "Plugin timed out for sync with info {}", infoText);
            s->syncTimer_.reset();
            s->syncTimedOut_ = true;
            if (auto d = s->delegate()) d->serviceConnectionTimedoutForSync();
            end(assistantError(kVLDPluginTimedOutErrorCode, "Plugin timed out for sync"));
        });
        self->syncTimer_->start();

        std::string syncClass;
        if (info.key) syncClass = self->anchorMap_.getString(*info.key).value_or("");
        auto internal = self->queue_;
        auto proxy = link->remoteObjectProxyWithErrorHandler<af::AFProviderService>(
            [weak, internal, generation, infoText, end](const kestros::Error& error) {
                internal->async([weak, generation, infoText, end, error] {
                    auto s = weak.lock();
                    const bool timedOut = s && s->syncGeneration_ == generation && s->syncTimedOut_;
                    if (timedOut) {
                        AFLog(6, AFLogContext::Service, "Plugin already timed out for sync, ignoring provider service error {}",
                              error.description());
                        return;
                    }
                    AFLog(4, AFLogContext::Service, "{} Sync failed for info {}: {}", s ? s->identifier_ : std::string("(gone)"),
                          infoText, error.description());
                    end(error);
                });
            });
        proxy.call<&af::AFProviderService::beginSyncForServicePath>(self->path_, syncClass, af::AFSyncInfoToPlist(info),
                                                                    [weak, internal, generation, end] {
                                                                        internal->async([weak, generation, end] {
                                                                            auto s = weak.lock();
                                                                            if (s && s->syncGeneration_ == generation && s->syncTimedOut_) {
                                                                                AFLog(6, AFLogContext::Service, "Plugin already timed out for sync");
                                                                                return;
                                                                            }
                                                                            end(std::nullopt);
                                                                        });
                                                                    });
        self->preheated_ = true;
    });
}

void VLDServiceConnection::sendClearDomainObjects() {
    auto link = _connection();
    link->remoteObjectProxy<af::AFProviderService>().call<&af::AFProviderService::clearDomainObjectsForServicePath>(
        path_, clearingClass_.value_or(""));
    preheated_ = true;
}

void VLDServiceConnection::preheatServiceBundle() {
    if (preheated_.exchange(true)) return;
    auto link = _connection();
    link->remoteObjectProxy<af::AFProviderService>().call<&af::AFProviderService::preheatBundleForServicePath>(path_);
}
