#include "Whirlex/UITriggers/WLXUIUITriggerController.h"

#include "kestros/base/Singleton.h"

namespace whirlex {

std::shared_ptr<WLXUIUITriggerController> WLXUIUITriggerController::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUITriggerController> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<WLXUIUITriggerController> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) shared = std::make_shared<WLXUIUITriggerController>();
    return shared;
}

void WLXUIUITriggerController::registerTrigger(const std::string& name, const std::string& usage, Handler handler) {
    std::lock_guard lock(m_);
    triggers_[name] = {usage, std::move(handler)};
}

void WLXUIUITriggerController::unregisterTrigger(const std::string& name) {
    std::lock_guard lock(m_);
    triggers_.erase(name);
}

std::vector<std::pair<std::string, std::string>> WLXUIUITriggerController::providers() const {
    std::lock_guard lock(m_);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, t] : triggers_) out.emplace_back(name, t.first);
    return out;
}

void WLXUIUITriggerController::requestUITrigger(const std::string& name, const kestros::plist::Value& properties,
                                                std::function<void(WLXUITriggerResult)> completion) {
    Handler h;
    {
        std::lock_guard lock(m_);
        auto it = triggers_.find(name);
        if (it != triggers_.end()) h = it->second.second;
    }
    if (!h) {
        if (completion) completion({false, "UI Provider not found"});
        return;
    }
    h(properties, std::move(completion));
}

}  // namespace whirlex
