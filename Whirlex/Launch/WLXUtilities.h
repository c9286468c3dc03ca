#pragma once

// Small shared pieces of the shell: a locked set of client connections, the reachability status
// of a set of flags, rectangles as text, and type-checked dictionary reads.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"
#include "kestros/ui/Geometry.h"
#include "kestros/wlx/WLXPITimer.h"

namespace kestros::ui {
class Responder;
class Spring;
}

namespace whirlex {

// Any thread; the enumeration callback runs on a copy, outside the lock.
template <class Connection>
class WLXClientConnections {
public:
    void addClientConnection(std::shared_ptr<Connection> c) {
        std::lock_guard lock(m_);
        connections_.insert(std::move(c));
    }
    void removeClientConnection(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(m_);
        connections_.erase(c);
    }
    void enumerateConnectionsWithBlock(const std::function<void(const std::shared_ptr<Connection>&, bool& stop)>& block) {
        if (!block) return;
        std::set<std::shared_ptr<Connection>> copy;
        {
            std::lock_guard lock(m_);
            copy = connections_;
        }
        bool stop = false;
        for (auto& c : copy) {
            block(c, stop);
            if (stop) break;
        }
    }

private:
    std::mutex m_;
    std::set<std::shared_ptr<Connection>> connections_;
};

// A plug-in library timer that carries one object for its callback.
class WLXUserInfoTimer : public kestros::wlx::WLXPITimer {
public:
    WLXUserInfoTimer() = default;
    // A one-shot timer that runs the handler on the queue the fire interval after schedule(). The
    // leeway is how late it may come; the service identifier names it in the timer's diagnostics.
    WLXUserInfoTimer(double fireInterval, double leewayInterval, std::string serviceIdentifier,
                     kestros::dispatch::QueuePtr queue, Callback handler)
        : fireInterval_(fireInterval),
          leewayInterval_(leewayInterval),
          serviceIdentifier_(std::move(serviceIdentifier)),
          queue_(std::move(queue)),
          handler_(std::move(handler)) {}
    using WLXPITimer::schedule;
    void schedule() { schedule(fireInterval_, false, handler_, queue_); }
    void cancel() { invalidate(); }
    double fireInterval() const { return fireInterval_; }
    double leewayInterval() const { return leewayInterval_; }
    const std::string& serviceIdentifier() const { return serviceIdentifier_; }

    const kestros::plist::Value& userInfo() const { return userInfo_; }
    void setUserInfo(kestros::plist::Value userInfo) { userInfo_ = std::move(userInfo); }
    // An object of the caller's, held strongly; none when it is of another type.
    template <class T>
    std::shared_ptr<T> userInfoObject() const {
        auto* p = std::any_cast<std::shared_ptr<T>>(&userInfoObject_);
        return p ? *p : nullptr;
    }
    template <class T>
    void setUserInfoObject(std::shared_ptr<T> object) { userInfoObject_ = std::move(object); }

private:
    kestros::plist::Value userInfo_;
    double fireInterval_ = 0;
    double leewayInterval_ = 0;
    std::string serviceIdentifier_;
    kestros::dispatch::QueuePtr queue_;
    Callback handler_;
    std::any userInfoObject_;
};

// Reachability flags and status values.
namespace WLXReachabilityFlag {
inline constexpr uint32_t kTransientConnection = 0x1;
inline constexpr uint32_t kReachable = 0x2;
inline constexpr uint32_t kConnectionRequired = 0x4;
inline constexpr uint32_t kConnectionOnTraffic = 0x8;
inline constexpr uint32_t kInterventionRequired = 0x10;
inline constexpr uint32_t kConnectionOnDemand = 0x20;
inline constexpr uint32_t kIsLocalAddress = 0x10000;
inline constexpr uint32_t kIsDirect = 0x20000;
inline constexpr uint32_t kIsWWAN = 0x40000;
}  // namespace WLXReachabilityFlag
enum class WLXNetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// "Reachability Flag Status: WR tcCiDld <operation>" with '-' for clear flags.
std::string WLXReachabilityFlagDescription(uint32_t flags, std::string_view operation);
WLXNetworkStatus WLXLocalWiFiStatusForFlags(uint32_t flags);
WLXNetworkStatus WLXNetworkStatusForFlags(uint32_t flags);

// "{x, y} {w, h}".
std::string WLXStringFromRect(const kestros::ui::Rect& r);
// The first four non-empty numbers of the text (braces and commas count as blanks); the zero
// rectangle when there are fewer than four.
kestros::ui::Rect WLXRectValue(std::string_view text);

// The value under key when it is of the type, else none.
std::optional<kestros::plist::Value> WLXTypeSafeObjectForKey(const kestros::plist::Value& dictionary,
                                                            std::string_view key, kestros::plist::Type type);
// The receiver itself when other is empty, else the receiver with other's entries added (they win).
kestros::plist::Value WLXDictionaryByAddingEntries(const kestros::plist::Value& dictionary,
                                                   const kestros::plist::Value& other);
// The dictionary with the value set under the key, only when both are given; else unchanged.
kestros::plist::Value WLXTypeSafeSetObject(const kestros::plist::Value& dictionary,
                                           const std::optional<kestros::plist::Value>& object,
                                           const std::optional<std::string>& key);

// Makes the responder first responder unless it is already in the chain from its window's first
// responder (its own window, its view's, else the key window); a refusal is tried once more.
// Answers whether the responder was asked.
bool WLXBecomeFirstResponderIfNotAlreadyInResponderChain(kestros::ui::Responder& responder);

// A view animation that follows the spring: its settling duration is the animation's duration.
// (The platform's physical-spring animation takes no curve options, so options are not applied.)
void WLXAnimateWithParametersFromSpringAnimation(const kestros::ui::Spring& spring, double delay, uint32_t options,
                                                 const std::function<void()>& animations,
                                                 std::function<void(bool finished)> completion);

}  // namespace whirlex
