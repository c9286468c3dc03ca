#include "kestros/wlx/WLXSBacklightAssertion.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace kestros::wlx {
namespace {

// The process's one connection to the backlight service, and the assertions it carries. The
// service tells of an ended assertion by its key; the map finds the assertion, held weakly so that
// a dropped assertion is simply gone.
class BacklightServiceClient : public WLXSBacklightQPCClient, public std::enable_shared_from_this<BacklightServiceClient> {
public:
    static std::shared_ptr<BacklightServiceClient> shared() {
        static std::once_flag once;
        std::call_once(once, [] {
            registerSingletonReset([] {
                std::shared_ptr<BacklightServiceClient> gone;
                {
                    std::lock_guard l(slotMutex());
                    gone.swap(slot());
                }
                if (gone) gone->invalidate();
            });
        });
        std::lock_guard l(slotMutex());
        if (!slot()) slot() = std::make_shared<BacklightServiceClient>();
        return slot();
    }
    // None before the first assertion (or after a test reset): then nothing is held either.
    static std::shared_ptr<BacklightServiceClient> sharedIfExists() {
        std::lock_guard l(slotMutex());
        return slot();
    }

    void add(const std::shared_ptr<WLXSBacklightAssertion>& a) {
        std::lock_guard l(m_);
        assertions_[a->identifier()] = a;
    }
    void remove(const std::string& key) {
        std::lock_guard l(m_);
        assertions_.erase(key);
    }

    qpc::Proxy<WLXSBacklightQPCServer> proxy() {
        std::lock_guard l(m_);
        if (!connection_) {
            connection_ = qpc::ObjectConnection::toService(kWLXSBacklightQPCName);
            connection_->setExportedInterface(WLXSBacklightQPCClientInterface());
            connection_->setExportedObject<WLXSBacklightQPCClient>(shared_from_this());
            connection_->setRemoteObjectInterface(WLXSBacklightQPCServerInterface());
            std::weak_ptr<BacklightServiceClient> weak = weak_from_this();
            std::weak_ptr<qpc::ObjectConnection> weakConnection = connection_;
            connection_->setInvalidationHandler([weak, weakConnection] {
                if (auto self = weak.lock()) self->connectionEnded(weakConnection.lock(), true);
            });
            // The shell went away and released what this process held; the next call reconnects.
            connection_->setInterruptionHandler([weak, weakConnection] {
                if (auto self = weak.lock()) self->connectionEnded(weakConnection.lock(), false);
            });
            connection_->resume();
        }
        return connection_->remoteObjectProxy<WLXSBacklightQPCServer>();
    }

    void invalidate() {
        std::shared_ptr<qpc::ObjectConnection> c;
        std::map<std::string, std::weak_ptr<WLXSBacklightAssertion>> ended;
        {
            std::lock_guard l(m_);
            c.swap(connection_);
            ended.swap(assertions_);
        }
        if (c) c->invalidate();
        for (auto& [key, weak] : ended)
            if (auto a = weak.lock()) a->noteEndedByService(false);
    }

    // The shell's reports of the main display's backlight reach the process's backlight object
    // (and through it its observers); other displays are not followed.
    void setCurrentBacklightState(int64_t state, std::string display) override { report(display, state); }
    void backlightDidChange(std::string display, int64_t, int64_t toState, int64_t) override { report(display, toState); }
    void assertionTimedOut(std::string key) override {
        std::shared_ptr<WLXSBacklightAssertion> a;
        {
            std::lock_guard l(m_);
            auto it = assertions_.find(key);
            if (it == assertions_.end()) return;
            a = it->second.lock();
            assertions_.erase(it);
        }
        if (a) a->noteEndedByService(true);
    }

private:
    static void report(const std::string& display, int64_t state) {
        if (display != kWLXSMainDisplayBacklight) return;
        if (state != kWLXSBacklightStateOn && state != kWLXSBacklightStateOff && state != kWLXSBacklightStateUnknown) {
            KESTROS_LOG(log::kNotice, "backlight service reported an unknown state {}; ignored", state);
            return;
        }
        WLXSBacklight::sharedBacklight().serviceReportedState(state);
    }
    static std::mutex& slotMutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::shared_ptr<BacklightServiceClient>& slot() {
        static auto* s = new std::shared_ptr<BacklightServiceClient>;
        return *s;
    }

    // Refused (no entitlement), cancelled or interrupted: what it carried is not held any more; an
    // invalid connection is dropped so that the next assertion connects again.
    void connectionEnded(const std::shared_ptr<qpc::ObjectConnection>& which, bool invalidated) {
        std::map<std::string, std::weak_ptr<WLXSBacklightAssertion>> lost;
        {
            std::lock_guard l(m_);
            if (which && which != connection_) return;
            if (invalidated) connection_.reset();
            lost.swap(assertions_);
        }
        if (!lost.empty())
            KESTROS_LOG(log::kNotice, "backlight service connection ended; {} assertion(s) no longer held", lost.size());
        for (auto& [key, weak] : lost)
            if (auto a = weak.lock()) a->noteEndedByService(false);
    }

    std::mutex m_;
    std::shared_ptr<qpc::ObjectConnection> connection_;
    std::map<std::string, std::weak_ptr<WLXSBacklightAssertion>> assertions_;
};

}  // namespace

// Observers follow the shell's reports only while the process is connected to its service: the
// first observer connects (the service answers with the current state).
void connectBacklightServiceForObservers() {
    BacklightServiceClient::shared()->proxy().call<&WLXSBacklightQPCServer::connect>();
}

WLXSBacklightAssertion::WLXSBacklightAssertion(std::string reason, double timeoutSeconds, TimeoutBlock block)
    : identifier_(UUID::createString()), reason_(std::move(reason)), timeoutSeconds_(timeoutSeconds),
      timeoutBlock_(std::move(block)) {}

std::shared_ptr<WLXSBacklightAssertion> WLXSBacklightAssertion::create(std::string reason, std::string display,
                                                                       bool willPreventDim, bool willPreventScreenOff,
                                                                       bool willPreventGestures, double timeoutSeconds,
                                                                       TimeoutBlock timeoutBlock) {
    auto a = std::shared_ptr<WLXSBacklightAssertion>(
        new WLXSBacklightAssertion(std::move(reason), timeoutSeconds, std::move(timeoutBlock)));
    auto client = BacklightServiceClient::shared();
    a->valid_ = true;
    client->add(a);
    client->proxy().call<&WLXSBacklightQPCServer::takeAssertion>(a->identifier_, a->reason_, std::move(display),
                                                                 willPreventDim, willPreventScreenOff,
                                                                 willPreventGestures, timeoutSeconds);
    return a;
}

WLXSBacklightAssertion::~WLXSBacklightAssertion() { invalidate(); }

void WLXSBacklightAssertion::endServiceConnection() {
    if (auto client = BacklightServiceClient::sharedIfExists()) client->invalidate();
}

void WLXSBacklightAssertion::tickle() {
    if (!valid_) return;
    BacklightServiceClient::shared()->proxy().call<&WLXSBacklightQPCServer::tickleAssertionTimeout>(identifier_);
}

void WLXSBacklightAssertion::invalidate() {
    if (!valid_.exchange(false)) return;
    auto client = BacklightServiceClient::sharedIfExists();
    if (!client) return;
    // Forgotten first: the service answers a release with the same notice as a time-out, and that
    // one must not run the block.
    client->remove(identifier_);
    client->proxy().call<&WLXSBacklightQPCServer::releaseAssertionReason>(identifier_);
}

void WLXSBacklightAssertion::noteEndedByService(bool timedOut) {
    if (!valid_.exchange(false)) return;
    if (!timedOut || !timeoutBlock_) return;
    // The block runs on the main queue whether or not its owner still keeps the assertion.
    dispatch::Queue::main()->async([block = std::move(timeoutBlock_)] { block(); });
}

}  // namespace kestros::wlx
