#pragma once

// UI triggers as providers see them: a provider registers under a trigger name with an English
// usage text through the shared registration object, whose delegate is the shell's trigger
// controller. Providers inside the shell and plug-ins register here. In a process without the
// shell's controller the shared object carries the registrations to the shell's UI-trigger
// service instead (WLXSUITriggerShellLink), and the shell's requests come back to the provider.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::wlx {

class WLXSUITriggerRegistration;

class WLXSUIProvider {
public:
    using Completion = std::function<void(bool success, const std::optional<std::string>& error)>;
    virtual ~WLXSUIProvider() = default;
    // Calls completion once when the work is done or refused.
    virtual void requestUITrigger(WLXSUITriggerRegistration& registration, const std::string& name,
                                  const std::optional<plist::Value>& dictionary, int64_t reason,
                                  Completion completion) = 0;
};

class WLXSUITriggerControllerDelegate {
public:
    virtual ~WLXSUITriggerControllerDelegate() = default;
    virtual void addUIProvider(std::shared_ptr<WLXSUIProvider> provider, const std::string& name,
                               const std::optional<std::string>& englishUsage) = 0;
    virtual void removeUIProvider(const std::shared_ptr<WLXSUIProvider>& provider, const std::string& name) = 0;
};

class WLXSUITriggerRegistration {
public:
    // The shell makes it with its controller as delegate (create). Asked first in another
    // process, it is made there with a link to the shell's service as delegate.
    static std::shared_ptr<WLXSUITriggerRegistration> sharedInstance();
    // Becomes the shared instance (the shell's controller, or a test's recording delegate).
    static std::shared_ptr<WLXSUITriggerRegistration> create(std::weak_ptr<WLXSUITriggerControllerDelegate> delegate);
    // True for the shared instance of a process other than the shell.
    bool forwardsToShell() const { return owned_ != nullptr; }

    void addUIProvider(std::shared_ptr<WLXSUIProvider> provider, const std::string& name,
                       const std::optional<std::string>& englishUsage = std::nullopt);
    void removeUIProvider(const std::shared_ptr<WLXSUIProvider>& provider, const std::string& name);

    explicit WLXSUITriggerRegistration(std::weak_ptr<WLXSUITriggerControllerDelegate> delegate)
        : delegate_(std::move(delegate)) {}

private:
    std::weak_ptr<WLXSUITriggerControllerDelegate> delegate_;
    // The link to the shell, when this registration made its own delegate.
    std::shared_ptr<WLXSUITriggerControllerDelegate> owned_;
};

}  // namespace kestros::wlx
