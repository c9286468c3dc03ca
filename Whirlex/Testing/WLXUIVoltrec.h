#pragma once

// The power-logging switch: on when the power-log daemon's "FullMode" says so, else when the
// shell's "LDVoltrec" says so, else on internal installs. The setting-changed notification is only
// a hint to read the settings again: anyone can post it, so its contents decide nothing.

#include <atomic>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

inline constexpr const char* kWLXPowerLogDomain = "com.quillon.powerlogd";
inline constexpr const char* kWLXPowerLogSettingChangedNotification = "com.quillon.powerlog.settingchanged";
// The power-logging control library's default that switches logging.
inline constexpr const char* kWLXPowerLogControlDomain = "com.quillon.powerlog.control";
inline constexpr const char* kWLXPowerLogControlEnableKey = "EnablePowerLogging";

class WLXUIVoltrec : public WLXSharedComponent<WLXUIVoltrec> {
public:
    static constexpr const char* kComponentName = "WLXUIVoltrec";
    ~WLXUIVoltrec();
    bool loggingOn() const { return loggingOn_; }
    void voltrecSettingChanged();
    // What the power-logging control library was told last.
    static bool powerLoggingEnabled();

private:
    friend class WLXSharedComponent<WLXUIVoltrec>;
    WLXUIVoltrec() = default;
    void didCreate();
    void update();
    static void tellControlLibrary(bool on);
    std::atomic<bool> loggingOn_{false};
    uint64_t observer_ = 0;
};

}  // namespace whirlex
