#pragma once
// The keep-alive of the Wi-Fi tunnels: one scheduler per context over the platform's
// persistent-connection keep-alive manager. A due keep-alive fires "TechKeepAlive" for its
// context; the probe's outcome grows or shrinks the interval. Wake on wireless stays on while any
// context keeps alive. Owns its serial queue ("DATA:TechKeepAlive"): the public operations post
// there and return at once; the managers, the dynamic store and the handlers below run there,
// and the Wi-Fi manager client reports on the main run loop and hands its work to that queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <chrono>

#include <boost/dynamic_bitset.hpp>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/KeepAliveManager.h"

namespace kestros::net {
class WiFiManagerClient;
}

class WiFiKeepAliveController : public std::enable_shared_from_this<WiFiKeepAliveController> {
public:
    // Lives in a shared pointer: every posted operation holds the controller.
    static std::shared_ptr<WiFiKeepAliveController> create(int32_t contextCount);
    explicit WiFiKeepAliveController(int32_t contextCount);
    ~WiFiKeepAliveController();

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    // Set before the first operation. Run on the controller's queue.
    // Where due keep-alives go besides the event (the driver).
    void setKeepAliveHandler(std::function<void(int32_t pdpId)> handler) { handler_ = std::move(handler); }
    void setWifiInterfaceName(std::string name) { wifiInterface_ = std::move(name); }
    // Told (supported, interface) when the Wi-Fi interface's stay-awake support appears or goes.
    void setWakeOnWifiChangedHandler(std::function<void(bool, const std::string&)> handler) {
        wowChanged_ = std::move(handler);
    }

    // Asynchronous: each posts its work on the controller's queue.
    void createScheduler(int32_t pdpId);
    void releaseScheduler(int32_t pdpId);
    void startKeepAlive(int32_t pdpId);
    void stopKeepAlive(int32_t pdpId);
    void growKeepAliveInterval(int32_t pdpId);
    void shrinkKeepAliveInterval(int32_t pdpId);

    // Read on the controller's queue (not from it).
    bool hasScheduler(int32_t pdpId) const;
    bool isKeepAliveActive(int32_t pdpId) const;
    bool isWakeOnWifiEnabled() const;
    bool isWoWSupported() const;
    std::string getWifiInterfaceName() const;
    std::chrono::seconds getMaxKeepAliveInterval() const { return maxInterval_; }
    std::shared_ptr<kestros::net::KeepAliveManager> manager(int32_t pdpId) const;

private:
    struct Scheduler;
    template <typename F>
    void post(F&& f);
    template <typename F>
    auto read(F&& f) const;
    bool createScheduler_sync(int32_t pdpId);
    template <typename F>
    void callToScheduler_sync(int32_t pdpId, const char* op, F&& block);
    fku::StaticLogger logger(const char* op) const;
    Scheduler* scheduler(int32_t pdpId, const char* op) const;
    void setWakeOnWifi(bool enabled);
    void setupWoWMonitoring();
    void continueSetupWoWMonitoring(const std::string& name);
    void woWSupportChanged();

    kestros::dispatch::QueuePtr queue_;
    std::vector<std::shared_ptr<Scheduler>> schedulers_;
    boost::dynamic_bitset<> active_;
    bool wowEnabled_ = false;
    std::string wifiInterface_ = "en0";
    std::function<void(int32_t)> handler_;
    std::function<void(bool, const std::string&)> wowChanged_;
    std::shared_ptr<kestros::net::DynamicStore> store_;
    std::string wowKey_;
    bool wowSupported_ = false;
    std::chrono::seconds maxInterval_{3600};
    std::shared_ptr<kestros::net::WiFiManagerClient> wifiClient_;
};
