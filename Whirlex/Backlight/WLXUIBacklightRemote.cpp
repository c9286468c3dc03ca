#include "Whirlex/Backlight/WLXUIBacklightRemote.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;
using plist::Value;

namespace {
bool granted(const qpc::ObjectPtr& value) {
    if (!value) return false;
    switch (value->type()) {
        case qpc::Type::Bool: return value->boolValue();
        case qpc::Type::Int64: return value->int64Value() != 0;
        case qpc::Type::UInt64: return value->uint64Value() != 0;
        case qpc::Type::Double: return value->doubleValue() != 0;
        default: return false;
    }
}

void postCovered(const void* sender, bool covered) {
    notify::NotificationCenter::defaultCenter().post(
        "kWLXUIScreenCovered", sender,
        Value::dictionary({{"kWLXUIScreenCoveredKey", Value(covered)},
                           {"kWLXUIScreenCoveredTimestampKey", Value(uint64_t(time::ticks()))}}));
}
}  // namespace

void WLXUIBacklightRemote::didCreate() {
    listener_ = qpc::ObjectListener::forService(wlx::kWLXUIBacklightRemoteServiceName);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::kWLXUIBacklightRemoteServiceName);
        return;
    }
    listener_->setDelegate(std::static_pointer_cast<qpc::ListenerDelegate>(shared_from_this()));
    listener_->resume();
}

WLXUIBacklightRemote::~WLXUIBacklightRemote() {
    if (listener_) listener_->invalidate();
}

bool WLXUIBacklightRemote::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(wlx::kWLXUIBacklightRemoteEntitlement))) {
        KESTROS_LOG(log::kNotice, "Received WLXUIBacklightRemote connection - dropping because of missing entitlement");
        return false;
    }
    c->setExportedInterface(wlx::WLXUIBacklightRemoteInterface());
    c->setExportedObject<wlx::WLXUIBacklightRemoteDelegate>(
        std::static_pointer_cast<wlx::WLXUIBacklightRemoteDelegate>(shared_from_this()));
    c->resume();
    std::lock_guard l(m_);
    clients_.push_back(c);
    std::erase_if(clients_, [](auto& w) { return w.expired(); });
    return true;
}

size_t WLXUIBacklightRemote::clientCount() {
    std::lock_guard l(m_);
    std::erase_if(clients_, [](auto& w) { return w.expired(); });
    return clients_.size();
}

void WLXUIBacklightRemote::whirlexSetBacklight(bool on, bool isWakeGesture, std::function<void()> completion) {
    if (isWakeGesture) {
        KESTROS_LOG(log::kNotice, "Received wake gesture request: {}", on ? "ON" : "OFF");
        // The gesture manager's observers run the UI lock: they are told on the main queue.
        dispatch::Queue::main()->async([on] {
            auto gestures = WLXWakeGestureManager::sharedInstance();
            if (on) gestures->wakeGestureDetected();
            else gestures->sleepGestureDetected();
        });
    } else {
        KESTROS_LOG(log::kNotice, "Received WLXUIBacklightRemote set backlight request: {}", on ? "ON" : "OFF");
        dispatch::Queue::main()->async([on] {
            auto lock = WLXUILockManager::sharedInstance();
            if (on) {
                lock->unlockUIWithOptions(Value::dictionary({{"WLXUIBacklightReason", Value(int64_t(39))}}));
                HDRSHLBacklight::sharedInstance()->takeScreenOnAssertionReason(39, true, kRemoteOnSeconds, nullptr);
            } else {
                lock->lockUIWithOptions(Value::dictionary({{"WLXUIBacklightReason", Value(int64_t(38))}}));
            }
        });
    }
    if (completion) completion();
}

void WLXUIBacklightRemote::whirlexCoverGestureWithCompletion(std::function<void()> completion) {
    std::weak_ptr<WLXUIBacklightRemote> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->fakeCover();
    });
    if (completion) completion();
}

void WLXUIBacklightRemote::fakeCover() {
    KESTROS_LOG(log::kNotice, "Recieved screen covered request");
    postCovered(this, true);
    std::weak_ptr<WLXUIBacklightRemote> weak = weak_from_this();
    dispatch::Queue::main()->after(std::chrono::milliseconds(500), [weak] {
        if (auto self = weak.lock()) postCovered(self.get(), false);
    });
}

}  // namespace whirlex
