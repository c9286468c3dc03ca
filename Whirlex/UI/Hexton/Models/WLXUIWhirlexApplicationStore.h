#pragma once

// The launcher's application store; the start-up creates it, which starts loading the visible
// applications. Its listeners (held strongly) hear every change of the installed applications.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

class WLXUIWhirlexApplicationStore;

class WLXUIWhirlexApplicationStoreListener {
public:
    virtual ~WLXUIWhirlexApplicationStoreListener() = default;
    virtual void applicationStore(WLXUIWhirlexApplicationStore& store, const std::set<std::string>& added,
                                  const std::set<std::string>& removed, const std::set<std::string>& modified) = 0;
};

class WLXUIWhirlexApplicationStore : public WLXSharedComponent<WLXUIWhirlexApplicationStore> {
public:
    static constexpr const char* kComponentName = "WLXUIWhirlexApplicationStore";
    ~WLXUIWhirlexApplicationStore();
    void addListener(std::shared_ptr<WLXUIWhirlexApplicationStoreListener> listener);
    // The installed set changed (the applications manager's announcement).
    void applicationsDidChange(const std::set<std::string>& added, const std::set<std::string>& removed,
                               const std::set<std::string>& modified);

private:
    friend class WLXSharedComponent<WLXUIWhirlexApplicationStore>;
    WLXUIWhirlexApplicationStore() = default;
    void didCreate();
    std::mutex m_;
    std::vector<std::shared_ptr<WLXUIWhirlexApplicationStoreListener>> listeners_;
    kestros::notify::ObserverToken token_{};
};

}  // namespace whirlex
