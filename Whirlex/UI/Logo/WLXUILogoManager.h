#pragma once

// The start-up logo: shown in a window of its own while at least one logo handle exists. The
// manager counts the handles; its delegate decides when the logo shows and goes.

#include <memory>
#include <mutex>
#include <string>

#include "kestros/ui/Window.h"

namespace whirlex {

class WLXUILogoManager;
class WLXUILogoHandle;

class WLXUILogoManagerDelegate {
public:
    virtual ~WLXUILogoManagerDelegate() = default;
    // Each answers whether the delegate took the transition over; without it the manager shows
    // or hides the logo itself.
    virtual bool logoManagerShouldShowLogo(WLXUILogoManager&) { return false; }
    virtual bool logoManagerShouldHideLogo(WLXUILogoManager&) { return false; }
};

class WLXUILogoHandlerDelegate {
public:
    virtual ~WLXUILogoHandlerDelegate() = default;
    virtual void logoHandleDidIncrementRefCount(WLXUILogoHandle& handle) = 0;
    virtual void logoHandleDidDecrementRefCount(WLXUILogoHandle& handle) = 0;
};

// One holder of the logo; destroying the last reference ends it.
class WLXUILogoHandle {
public:
    WLXUILogoHandle(std::weak_ptr<WLXUILogoHandlerDelegate> delegate, std::string name);
    ~WLXUILogoHandle();
    WLXUILogoHandle(const WLXUILogoHandle&) = delete;
    WLXUILogoHandle& operator=(const WLXUILogoHandle&) = delete;

    const std::string& name() const { return name_; }
    // "WLXUILogoHandle: \"<name>\"".
    std::string description() const;

private:
    std::weak_ptr<WLXUILogoHandlerDelegate> delegate_;
    std::string name_;
};

// Window levels of the logo.
inline constexpr double kWLXLogoWindowLevelAboveNormal = 4997;
inline constexpr double kWLXLogoWindowLevelBelowNormal = kestros::ui::WindowLevel::kNormal - 1;

// Main thread, except sharedInstance.
class WLXUILogoManager : public WLXUILogoHandlerDelegate, public std::enable_shared_from_this<WLXUILogoManager> {
public:
    static std::shared_ptr<WLXUILogoManager> sharedInstance();

    std::unique_ptr<WLXUILogoHandle> newLogoHandle(const std::string& name);
    void showLogo();
    void hideLogo();
    // 1: below normal windows, 2: above them.
    void setLevel(uint32_t level);
    uint32_t level() const { return level_; }
    void setDelegate(std::weak_ptr<WLXUILogoManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    int32_t handleCount() const { return count_; }
    kestros::ui::WindowPtr logoWindow() const { return logo_; }

    void logoHandleDidIncrementRefCount(WLXUILogoHandle& handle) override;
    void logoHandleDidDecrementRefCount(WLXUILogoHandle& handle) override;

    WLXUILogoManager() = default;

private:
    int32_t count_ = 0;
    uint32_t level_ = 0;
    kestros::ui::WindowPtr logo_;
    std::weak_ptr<WLXUILogoManagerDelegate> delegate_;
};

// The platform's progress window: full screen, black, the shell's mark in the middle.
kestros::ui::WindowPtr WLXCreateLogoWindow(double level);

}  // namespace whirlex
