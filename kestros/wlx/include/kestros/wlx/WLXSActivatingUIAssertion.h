#pragma once

// An activating-UI assertion keeps an application's activation view up while it is held. Inside the
// shell the assertion goes straight to the provider the shell installs; a process without one
// holds nothing.

#include <memory>
#include <mutex>
#include <string>

namespace kestros::wlx {

class WLXSActivatingUIAssertionProviding {
public:
    virtual ~WLXSActivatingUIAssertionProviding() = default;
    virtual bool takeActivatingUIAssertion(const std::string& bundleIdentifier, const std::string& uuid) = 0;
    virtual void releaseActivatingUIAssertionForUUID(const std::string& uuid) = 0;
};

class WLXSActivatingUIAssertion {
public:
    // The in-process provider; held weakly.
    static void setAssertionProvider(std::weak_ptr<WLXSActivatingUIAssertionProviding> provider);
    static std::shared_ptr<WLXSActivatingUIAssertionProviding> assertionProvider();

    // Takes the assertion at once; it is held until invalidated or destroyed.
    explicit WLXSActivatingUIAssertion(std::string bundleIdentifier);
    ~WLXSActivatingUIAssertion() { invalidate(); }
    WLXSActivatingUIAssertion(const WLXSActivatingUIAssertion&) = delete;
    WLXSActivatingUIAssertion& operator=(const WLXSActivatingUIAssertion&) = delete;

    void invalidate();
    bool isValid() const { return valid_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& uuid() const { return uuid_; }

private:
    std::string bundleIdentifier_;
    std::string uuid_;
    std::weak_ptr<WLXSActivatingUIAssertionProviding> taker_;
    bool valid_ = false;
};

}  // namespace kestros::wlx
