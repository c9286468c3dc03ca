#include "Telvane/Source/Preferences/TelvanePreferences.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;

bool isVisualVoicemailDisabled() {
    const fku::StaticLogger log = makeStaticLogger(kQRMLogModuleMisc);
    auto local = prefs::copyValue("DisableVVM", kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
    bool disabled = local && local->isBool() && local->boolValue();
    TVNHelperRef helper = getMobileHelper();
    if (helper && TVNHelperGetServerMachPort(helper) != 0) {
        std::optional<kestros::plist::Value> value;
        const TVNHelperResult result =
            TVNHelperCopyPreferenceValue(helper, kTelvanePreferenceDomain, "DisableVVM", &value);
        if (!result.ok()) {
            log.write(fku::level::kInfo, "Error reading telvane preferences");
        } else if (value && value->isBool()) {
            disabled = value->boolValue();
            log.logf(fku::level::kInfo, "DisableVVM status: %s", disabled ? "true" : "false");
        }
    }
    if (helper) TVNHelperDestroy(helper);
    return disabled;
}

bool isVisualVoicemailAvailable() {
    return getProductCapabilities().fSupportsVisualVoicemail && !isVisualVoicemailDisabled();
}
