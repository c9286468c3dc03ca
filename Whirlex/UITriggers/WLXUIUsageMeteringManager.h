#pragma once

// Which kind of interface is in front and for how long: a stack of layers by level (clock,
// launcher, notification list and glances 100, alerts 200, applications 300, the dark screen
// 400); each stay that ends adds to the aggregate counters "com.quillon.Whirlex.ui[Sticky]
// {ActivationCount,ActiveTime.total,ActiveTime.distribution.<bucket>}.<mode>[.<plug-in>]", and the
// last 50 changes are kept as a path the user signal writes to the log.
//
// Calls come from any thread; the state lives on "com.quillon.Whirlex.WLXUIUsageMetering".

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

struct WLXUIUsageMeteringUILayer {
    int64_t uiLevel = 0;
    std::string uiModeName;
    std::optional<std::string> uiPluginName;
    std::string description() const;
};

class WLXUIUsageMeteringManager : public kestros::wlx::WLXPIUsageMeteringManager,
                                  public std::enable_shared_from_this<WLXUIUsageMeteringManager> {
public:
    static constexpr const char* kComponentName = "WLXUIUsageMeteringManager";
    static constexpr size_t kMaxPath = 50;
    static std::shared_ptr<WLXUIUsageMeteringManager> sharedInstance();

    void logPushUIMode(const std::string& mode, const std::optional<std::string>& plugin, int64_t level);
    void logPopUIMode(int64_t level);
    void logTopAlert(const std::optional<std::string>& alertName);
    void logAlertDismissed();
    // In the store demo: tells the demo host what shows once the alert in front has gone.
    void reportStoreDemoStateOnceAlertIsDismissed();
    void logStickyWake(const std::optional<std::string>& bundleIdentifier);
    void dumpPath();

    // WLXPIUsageMeteringManager.
    void pushUILayer(const std::string& mode, const std::string& pluginName, int level) override;
    void popUILayer(int level) override { logPopUIMode(level); }
    void logGlanceName(const std::string& name) override;
    void logAppActivation(const std::string& bundleIdentifier, const std::string& reason) override;

    // Tests: the stack and path, read on the queue.
    std::vector<WLXUIUsageMeteringUILayer> layers();
    std::vector<std::string> path();
    std::optional<std::string> stickyAppBundleID();

    WLXUIUsageMeteringManager();
    ~WLXUIUsageMeteringManager() override;

private:
    void start();
    void push(std::string mode, std::optional<std::string> plugin, int64_t level);
    void pop(int64_t level);
    void finish(const WLXUIUsageMeteringUILayer& layer);
    void addToPath(const WLXUIUsageMeteringUILayer& layer);

    kestros::dispatch::QueuePtr queue_;
    std::vector<WLXUIUsageMeteringUILayer> stack_;
    std::deque<std::string> path_{"launched"};
    int64_t pathLen_ = 0;
    double lastUIChangeTime_ = 0;
    bool screenOn_ = true;
    std::optional<std::string> stickyAppBundleID_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

// The histogram bucket of a stay ("2", "5", ... "300", "max").
std::string WLXUsageMeteringBucket(double seconds);

}  // namespace whirlex
