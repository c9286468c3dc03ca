#include "Telvane/Source/Entitlements/PushController.h"

#include <algorithm>
#include <mutex>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"

namespace push {

using namespace fku::level;
using kestros::net::PushConnection;
using kestros::net::PushMessage;
using kestros::net::PushToken;

namespace {

// Made at each use so that it writes to the log server of the moment (tests replace it).
fku::StaticLogger log() { return makeStaticLogger("push"); }

std::mutex gInstanceMutex;
// Leaked on purpose: queue work may still reach it while the process exits.
std::shared_ptr<PushController>* gInstance = nullptr;

}  // namespace

// Owns the connection; runs entirely on the controller's queue, which the connection shares.
class PushController::Manager : public kestros::net::PushConnectionDelegate,
                                public std::enable_shared_from_this<PushController::Manager> {
public:
    Manager(std::weak_ptr<PushController> controller, kestros::dispatch::QueuePtr queue)
        : controller_(std::move(controller)), queue_(std::move(queue)) {}

    void setEnabledTopics(const std::vector<std::string>& topics) {
        if (!connection_) connect();
        for (const auto& t : currentTopics_) connection_->invalidateTokenForTopic(t);
        currentTopics_.clear();
        if (!topics.empty()) {
            log().log(kInfo, "setting topics: {}", formatStringList(topics));
            currentTopics_ = topics;
            for (const auto& t : currentTopics_) connection_->requestTokenForTopic(t);
            connection_->setEnabledTopics(currentTopics_);
        } else {
            log().log(kInfo, "no topics to listen to");
            disconnect();
        }
    }

    void useDevelopmentEnvironment(bool flag) {
        std::string next = flag ? kestros::net::kPushEnvironmentDevelopment : kestros::net::kPushEnvironmentProduction;
        if (next == environment_) return;
        environment_ = next;
        log().log(kInfo, "push environment is now {}", environment_);
        disconnect();
        connect();
        if (!currentTopics_.empty()) setEnabledTopics(std::vector<std::string>(currentTopics_));
    }

    const std::string& environment() const { return environment_; }

    void didReceivePublicToken(const PushToken&) override { log().log(kInfo, "received device push token"); }
    // Both arrive on the queue and are handled in a block of their own after the work already
    // queued there.
    void didReceiveToken(const PushToken& token, const std::string& topic) override {
        queue_->async([weak = weak_from_this(), token, topic] {
            auto self = weak.lock();
            if (!self) return;
            if (token.empty() || topic.empty()) {
                log().log(kWarning, "received token update with missing token and/or topic");
                return;
            }
            log().log(kInfo, "received push token for topic {}", topic);
            if (auto c = self->controller_.lock()) c->handleTokenChanged(token, topic);
        });
    }
    void didReceiveIncomingMessage(const PushMessage& message) override {
        queue_->async([weak = weak_from_this(), message] {
            auto self = weak.lock();
            if (!self) return;
            const auto l = log();
            if (l.enabled(kInfo))
                l.log(kInfo, "received push message topic: {} {}", message.topic, message.userInfo.description());
            if (auto c = self->controller_.lock()) c->handleIncomingMessage(message.topic, message.userInfo);
        });
    }

private:
    void connect() {
        if (connection_) {
            log().log(kDebug, "push connection already open");
            return;
        }
        log().log(kInfo, "opening push connection ({})", environment_);
        connection_ = PushConnection::create(environment_, queue_);
        connection_->setDelegate(weak_from_this());
    }
    void disconnect() {
        if (!connection_) return;
        log().log(kInfo, "closing push connection");
        connection_.reset();
    }

    std::weak_ptr<PushController> controller_;
    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<PushConnection> connection_;
    std::vector<std::string> currentTopics_;
    std::string environment_ = kestros::net::kPushEnvironmentProduction;
};

PushController::PushController() : queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.push")) {
    log().setLevel(kDebug);
}

std::shared_ptr<PushController> PushController::instance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = new std::shared_ptr<PushController>();
    if (!*gInstance) {
        *gInstance = std::shared_ptr<PushController>(new PushController());
        std::weak_ptr<PushController> weak = *gInstance;
        (*gInstance)->queue_->async([weak] {
            if (auto self = weak.lock()) self->setUp();
        });
    }
    return *gInstance;
}

void PushController::resetForTests() {
    std::lock_guard lock(gInstanceMutex);
    if (gInstance) gInstance->reset();
}

void PushController::setUp() {
    manager_ = std::make_shared<Manager>(weak_from_this(), queue_);
    dumpStateConnection_ = event::global::dumpState.connectMember(shared_from_this(), queue_, &PushController::dumpState);
}

void PushController::dumpState() { log().log(kInfo, "Listening to {} topic(s)", registry_.size()); }

void PushController::registerListener(std::string topic, std::weak_ptr<PushMessageListenerInterface> listener) {
    queue_->async([self = shared_from_this(), topic = std::move(topic), listener] {
        if (topic.empty()) {
            log().log(kWarning, "No topic when trying to register with push controller");
            return;
        }
        log().log(kInfo, "Registering for topic: {}", topic);
        self->registry_[topic].push_back(listener);
        if (std::find(self->enabledTopics_.begin(), self->enabledTopics_.end(), topic) == self->enabledTopics_.end()) {
            self->enabledTopics_.push_back(topic);
            self->manager_->setEnabledTopics(self->enabledTopics_);
        }
    });
}

void PushController::unregisterListener(std::string topic, std::weak_ptr<PushMessageListenerInterface> listener) {
    queue_->async([self = shared_from_this(), topic = std::move(topic), listener] {
        log().log(kInfo, "Unregistering from topic: {}", topic);
        auto it = self->registry_.find(topic);
        if (it == self->registry_.end()) return;
        auto& list = it->second;
        const bool none = listener.expired();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::weak_ptr<PushMessageListenerInterface>& e) {
                                      if (e.expired()) return none;
                                      return !e.owner_before(listener) && !listener.owner_before(e);
                                  }),
                   list.end());
        if (!list.empty()) return;
        self->registry_.erase(it);
        log().log(kInfo, "Stop listening to topic: {}", topic);
        auto t = std::find(self->enabledTopics_.begin(), self->enabledTopics_.end(), topic);
        if (t != self->enabledTopics_.end()) {
            self->enabledTopics_.erase(t);
            self->manager_->setEnabledTopics(self->enabledTopics_);
        }
    });
}

void PushController::useDevelopmentEnvironment(bool flag) {
    queue_->async([self = shared_from_this(), flag] { self->manager_->useDevelopmentEnvironment(flag); });
}

std::vector<std::string> PushController::enabledTopics() const { return enabledTopics_; }

size_t PushController::listenerCount(const std::string& topic) const {
    auto it = registry_.find(topic);
    return it == registry_.end() ? 0 : it->second.size();
}

std::string PushController::environment() const { return manager_ ? manager_->environment() : std::string(); }

void PushController::handleIncomingMessage(const std::string& topic, const kestros::plist::Value& message) {
    log().log(kInfo, "Incoming push message");
    std::vector<std::weak_ptr<PushMessageListenerInterface>> list;
    if (auto it = registry_.find(topic); it != registry_.end()) list = it->second;
    else log().log(kInfo, "No one registerd for topic.");
    for (const auto& weak : list)
        if (auto l = weak.lock()) l->handleIncomingMessage(topic, message);
}

void PushController::handleTokenChanged(const PushToken& token, const std::string& topic) {
    log().log(kInfo, "Push Token changed");
    std::vector<std::weak_ptr<PushMessageListenerInterface>> list;
    if (auto it = registry_.find(topic); it != registry_.end()) list = it->second;
    else log().log(kInfo, "No one registerd for topic.");
    for (const auto& weak : list)
        if (auto l = weak.lock()) l->handleTokenUpdate(token, topic);
}

}  // namespace push
