#pragma once

// Keeps a reference to the element manager for debugging; nothing else.

#include <memory>
#include <mutex>

namespace spokeltouch {

class SPTElementManager;

class SPTDebugManager {
public:
    static SPTDebugManager& sharedInstance();
    std::shared_ptr<SPTElementManager> elementManager() const;
    void setElementManager(std::shared_ptr<SPTElementManager> manager);
    ~SPTDebugManager();

private:
    mutable std::mutex lock_;
    std::shared_ptr<SPTElementManager> elementManager_;
};

}  // namespace spokeltouch
