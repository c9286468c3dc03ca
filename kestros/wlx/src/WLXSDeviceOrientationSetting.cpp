#include "kestros/wlx/WLXSDeviceOrientationSetting.h"

#include <mutex>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

namespace kestros::wlx {
namespace {

struct Following {
    std::mutex m;
    std::vector<int> tokens;
};
Following& following() {
    static auto* f = new Following;
    return *f;
}

void readSetting() {
    const bool inverted = WLXSDeviceOrientationPersistentSettingInverted();
    WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(inverted);
}

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { WLXSDeviceOrientationStopFollowingPersistentSetting(); }); });
}

}  // namespace

bool WLXSDeviceOrientationPersistentSettingInverted() {
    prefs::UserDefaults domain(WLXUIPeltoDomain);
    domain.synchronize();
    auto v = domain.objectForKey(WLXUIInvertUIKey);
    return v && v->truthValue();
}

void WLXSDeviceOrientationFollowPersistentSetting() {
    registerReset();
    {
        auto& f = following();
        std::lock_guard l(f.m);
        if (f.tokens.empty()) {
            // The shell's post after it turned the interface, and the settings' post of a change
            // made elsewhere (which the shell answers by turning it).
            for (const char* name : {kWLXUIInvertUIChangedKernixNotification, kWLXUIInvertUIExternalChangeNotification}) {
                int token = notify::NOTIFY_TOKEN_INVALID;
                if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [](int) { readSetting(); }) ==
                    notify::NOTIFY_STATUS_OK)
                    f.tokens.push_back(token);
                else
                    KESTROS_LOG(log::kErr, "WLXSDeviceOrientation: cannot follow {}", name);
            }
        }
    }
    readSetting();
}

void WLXSDeviceOrientationStopFollowingPersistentSetting() {
    std::vector<int> tokens;
    {
        auto& f = following();
        std::lock_guard l(f.m);
        tokens.swap(f.tokens);
    }
    for (int t : tokens) notify::notify_cancel(t);
}

}  // namespace kestros::wlx
