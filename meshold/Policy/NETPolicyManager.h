#pragma once

// Follows the kernel's network-policy events and tells registered handlers (the client broker's
// connections) that policies changed. Created once at start-up; main queue.

#include <memory>
#include <vector>

class NETPolicyManagerDelegate {
public:
    virtual ~NETPolicyManagerDelegate() = default;
    virtual void handlePolicyChange() = 0;
};

class NETPolicyManager : public std::enable_shared_from_this<NETPolicyManager> {
public:
    static std::shared_ptr<NETPolicyManager> sharedPolicyManager();

    void registerChangeHandler(const std::shared_ptr<NETPolicyManagerDelegate>& handler);
    void unregisterChangeHandler(const std::shared_ptr<NETPolicyManagerDelegate>& handler);
    void notifyHandlers();

    struct Private;
    explicit NETPolicyManager(Private);

private:
    void init();
    std::vector<std::shared_ptr<NETPolicyManagerDelegate>> changeHandlers_;
};
