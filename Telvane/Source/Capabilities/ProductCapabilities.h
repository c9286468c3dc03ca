#pragma once
// What the device the daemon runs on can do. One record per process: it holds the defaults below
// until the radio module's start fills it for the product (fillProductCapabilities), and is only
// read after that, without locks, from every queue.
#include <cstdint>
#include <string>

struct ProductCapabilities {
    std::string fMachineName;
    std::string fModelName = "generic";
    bool fSupportsMms = true;
    bool fSupportsMoSms = true;
    bool fSupportsPhoneNumberRegistration = false;
    bool fSupportsVisualVoicemail = true;
    bool fSupportsVoice = true;
    int32_t fPdpContextCount = 0;
    bool fSupportsWirelessModem = false;
    bool fManagesDataPlan = false;
    bool fSupportsExternalUsbTracing = false;
    bool fApnCapability = false;
    bool fSimCapability = false;
    bool fSimPhonebookCapability = false;
    bool fSupportsUmts = false;
    bool fSupportsCdma2000 = false;
    bool fSupportsLte = false;
    bool fSupportsEhrpd = false;
    bool fSupportsTetheringEditing = false;
    bool fSupportsTethering = false;
    bool fSupportsQos = false;
    bool fNoSimSlot = false;
    bool fSupportsCellBroadcast = false;
    bool fOtaActivationCapability = true;
    int32_t fHardwareCategory = kHardwareCategoryNotAssigned;
    bool fSwitchesUseMaxDataRate = false;
    bool fSupportsWmsReadyIndication = false;
    std::string fSarText;
    bool fImsSmsOnVoiceDevice = false;
    int32_t fEquipmentInfoSimInstance = 0;
    int32_t fFirmwareUpdateSimInstance = 0;
    int32_t fUserProfilesSimInstance = 0;
    bool fHasBaseband = true;
    bool fSupportsLowPowerMode = true;
    bool fPhoneServicesPrimary = false;
    bool fPhoneServicesSecondary = false;
    bool fDisable4GSwitch = false;
    bool fServicesOverInternet = false;
    bool fPhoneBundleDirectory = true;
    bool fObservesActiveSubscription = false;
    bool fSwitchesRadioSimMode = false;
    bool fSupportsSecondCarrierBundle = false;
    // Allows the XCAP configuration and, with tech settings over cellular, the LTE cell information.
    bool fXcapAndCellInformation = true;

    // CMAS then assumes the device is allowed.
    static constexpr int32_t kHardwareCategoryNotAssigned = 15;

    bool operator==(const ProductCapabilities&) const = default;
};

// Product numbers of the device-model table that have an entry here; any other number keeps the
// defaults. Numbers above kLastProductNumber are products this build does not know.
constexpr unsigned kProductHandsetFirst = 0;  // handsets with their own baseband, 0 to 3
constexpr unsigned kProductHandsetLast = 3;
constexpr unsigned kProductWristFirst = 40;   // the wrist device without baseband, 40 and 41
constexpr unsigned kProductWristLast = 41;
constexpr unsigned kLastProductNumber = 51;

// The process-wide record, created with the defaults on first use; the same one for the process.
ProductCapabilities& getProductCapabilities();

// Resets the record to the defaults, sets the two names and applies the product's entry. An entry
// with a block list of open-distribution models asks the device information for "ModelNumber"
// and "RegionInfo" and turns the 4G switch off when their joined text is on the list.
void fillProductCapabilities(ProductCapabilities& capabilities, unsigned productNumber, const std::string& modelName,
                             const std::string& machineName);

// The SIM-instance fields hold 0 (none), 1 or 2; readers treat any other value as 1.
int32_t normalizeSimInstance(int32_t stored);
