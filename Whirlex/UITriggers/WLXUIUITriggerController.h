#pragma once

// The registry of UI triggers: providers register named triggers with a usage text; a request
// names a trigger and carries its properties. Requests run on the main queue.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

struct WLXUITriggerResult {
    bool success = false;
    std::string error;
};

class WLXUIUITriggerController {
public:
    using Handler = std::function<void(const kestros::plist::Value& properties,
                                       std::function<void(WLXUITriggerResult)> completion)>;
    static std::shared_ptr<WLXUIUITriggerController> sharedInstance();

    void registerTrigger(const std::string& name, const std::string& usage, Handler handler);
    void unregisterTrigger(const std::string& name);
    // (name, usage) pairs, by name.
    std::vector<std::pair<std::string, std::string>> providers() const;
    // An unknown name completes with "UI Provider not found".
    void requestUITrigger(const std::string& name, const kestros::plist::Value& properties,
                          std::function<void(WLXUITriggerResult)> completion);

    WLXUIUITriggerController() = default;

private:
    mutable std::mutex m_;
    std::map<std::string, std::pair<std::string, Handler>> triggers_;
};

}  // namespace whirlex
