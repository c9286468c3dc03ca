#pragma once

// The registry and dispatcher of UI triggers. Providers register through the client library's
// registration object (whose delegate this is); a request names a trigger, carries an optional
// parameter dictionary and a reason, and completes with a success flag and an error text. Each
// fired trigger switches notification coordination with the phone off until 10 s after the last.
//
// The tables live on the queue "WLXUIUITriggerController.internal"; triggers fire on the main
// queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

struct WLXUITriggerResult {
    bool success = false;
    std::optional<std::string> error;
};

// Where the controller switches notification coordination (the bulletin distributor client).
class WLXNotificationCoordination {
public:
    static void setCoordinationDisabled(bool disabled);
    static bool coordinationDisabled();
};

class WLXUIUITriggerController : public kestros::wlx::WLXSUITriggerControllerDelegate,
                                 public std::enable_shared_from_this<WLXUIUITriggerController> {
public:
    static constexpr double kReenableCoordinationSeconds = 10;
    static constexpr const char* kNotFound = "UI Provider not found";

    // Also makes the shared registration object with this controller as delegate.
    static std::shared_ptr<WLXUIUITriggerController> sharedInstance();

    void addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider> provider, const std::string& name,
                       const std::optional<std::string>& englishUsage) override;
    void removeUIProvider(const std::shared_ptr<kestros::wlx::WLXSUIProvider>& provider,
                          const std::string& name) override;

    // Trigger name -> usage text ("" when none was given), by name.
    std::map<std::string, std::string> UIProviders();
    // Main queue.
    void requestUITrigger(const std::string& name, const std::optional<kestros::plist::Value>& dictionary,
                          int64_t reason, std::function<void(WLXUITriggerResult)> completion);

    WLXUIUITriggerController();

private:
    kestros::dispatch::QueuePtr queue_;
    std::map<std::string, std::shared_ptr<kestros::wlx::WLXSUIProvider>> providers_;
    std::map<std::string, std::string> usages_;
    uint64_t timerGeneration_ = 0;
};

// A provider made of a function, for the shell's own triggers.
class WLXBlockUIProvider : public kestros::wlx::WLXSUIProvider {
public:
    using Block = std::function<void(const std::optional<kestros::plist::Value>&, int64_t, Completion)>;
    explicit WLXBlockUIProvider(Block block) : block_(std::move(block)) {}
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override {
        block_(dictionary, reason, std::move(completion));
    }

private:
    Block block_;
};

}  // namespace whirlex
