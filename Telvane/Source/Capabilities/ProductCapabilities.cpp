#include "Telvane/Source/Capabilities/ProductCapabilities.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"

namespace {

using ApplyEntry = void (*)(ProductCapabilities&, unsigned productNumber);

struct ProductEntry {
    unsigned first;
    unsigned last;
    ApplyEntry apply;
    // Model number + region text of open-distribution models whose 4G switch is not offered.
    std::span<const std::string_view> blockList4G;
};

// Open-distribution handset models that carriers asked us not to offer the 4G switch on.
constexpr std::string_view kHandsetBlockList4G[] = {"MK1F2LL/A", "MK1F2ZP/A"};

// The product entries, the one place where what each product can do is decided. Fields an entry
// does not set keep their defaults.
constexpr ProductEntry kProductEntries[] = {
    {kProductHandsetFirst, kProductHandsetLast,
     [](ProductCapabilities& c, unsigned product) {
         // A phone with its own baseband: it is the primary for paired devices.
         c.fPdpContextCount = 4;  // internet, MMS, IMS and one tethering/provisioning context
         c.fSupportsUmts = true;
         c.fSupportsLte = true;
         c.fSupportsCdma2000 = product != 3;  // product 3 is the GSM-only variant
         c.fSupportsEhrpd = product != 3;     // eHRPD rides on the CDMA radio
         c.fSupportsWirelessModem = true;     // it can share its connection
         c.fSupportsTethering = true;
         c.fSupportsTetheringEditing = true;
         c.fSupportsCellBroadcast = true;     // emergency broadcasts arrive over its radio
         c.fSupportsWmsReadyIndication = true;
         c.fSimCapability = true;
         c.fApnCapability = true;
         c.fSimPhonebookCapability = true;
         c.fEquipmentInfoSimInstance = 1;
         c.fFirmwareUpdateSimInstance = 1;
         c.fUserProfilesSimInstance = 1;
         c.fPhoneServicesPrimary = true;     // hosts calls and messages for its paired devices
         c.fHardwareCategory = 10;
         // Shown by the regulatory MMI; a stand-in until the measured figures of the product are filed.
         c.fSarText = "Head: 1.18 W/kg, Body: 1.19 W/kg";
     },
     kHandsetBlockList4G},
    {kProductWristFirst, kProductWristLast,
     [](ProductCapabilities& c, unsigned) {
         // The wrist device: no cellular radio of its own. Calls and SMS go through the paired
         // phone; calls also go over Wi-Fi.
         c.fHasBaseband = false;             // every reader takes its no-baseband branch
         c.fSupportsVoice = true;            // it makes calls (relayed or Wi-Fi), so not data-only
         c.fSupportsMoSms = true;            // sending is relayed through the paired phone
         c.fSupportsMms = false;             // MMS stays on the phone; no MMS handling here
         c.fSupportsVisualVoicemail = false; // voicemail is the phone's
         c.fPhoneServicesSecondary = true;   // uses the phone services of the paired primary
         c.fServicesOverInternet = true;     // Wi-Fi calling and carrier entitlements over Wi-Fi
         c.fPdpContextCount = 2;             // the Wi-Fi data path's internet and IMS contexts
         c.fNoSimSlot = true;                // no SIM: the identity MMI is refused
         c.fOtaActivationCapability = false; // nothing to activate over the air
         c.fHardwareCategory = ProductCapabilities::kHardwareCategoryNotAssigned;
     },
     {}},
};

std::optional<std::string> deviceText(std::string_view key) {
    std::optional<kestros::plist::Value> v = kestros::device::copyAnswer(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

bool isBlockListed4G(std::span<const std::string_view> blockList) {
    std::optional<std::string> model = deviceText("ModelNumber");
    std::optional<std::string> region = deviceText("RegionInfo");
    if (!model || !region) return false;
    std::string joined = *model + *region;
    return std::find(blockList.begin(), blockList.end(), joined) != blockList.end();
}

}  // namespace

ProductCapabilities& getProductCapabilities() {
    static ProductCapabilities* record = [] {
        auto* r = new ProductCapabilities();  // never destroyed: readers may run during exit
        kestros::registerSingletonReset([r] { *r = ProductCapabilities(); });
        return r;
    }();
    return *record;
}

void fillProductCapabilities(ProductCapabilities& capabilities, unsigned productNumber, const std::string& modelName,
                             const std::string& machineName) {
    capabilities = ProductCapabilities();  // nothing of an earlier fill survives
    capabilities.fMachineName = machineName;
    capabilities.fModelName = modelName;
    if (productNumber > kLastProductNumber) {
        capabilities.fHardwareCategory = ProductCapabilities::kHardwareCategoryNotAssigned;
        return;
    }
    for (const ProductEntry& entry : kProductEntries) {
        if (productNumber < entry.first || productNumber > entry.last) continue;
        entry.apply(capabilities, productNumber);
        if (!entry.blockList4G.empty()) capabilities.fDisable4GSwitch = isBlockListed4G(entry.blockList4G);
        return;
    }
}

int32_t normalizeSimInstance(int32_t stored) { return stored == 0 || stored == 2 ? stored : 1; }
