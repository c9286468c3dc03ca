#pragma once
// The device as a whole: always present; its profile is the 26 facts the server keeps about the
// device (identity, versions, times, dates).
#include <optional>
#include <string>

#include "PeltoDiagnostics/Components/DAComponent.h"

namespace diagnostics {

// Where the general log lives (under the device root).
inline constexpr const char* kDAGeneralLogFolder = "/private/var/logs/QuillonSupport";
inline constexpr const char* kDAGeneralLogName = "general.log";
inline constexpr const char* kDACarrierBundlePath = "/var/mobile/Library/Carrier Bundle.bundle";
inline constexpr const char* kDASetupAssistantDomain = "com.quillon.ambrelguidel";

class DASystemComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeSystem; }
    bool isPresent() override { return true; }
    // The "SerialNumber" answer (null object when none).
    std::optional<kestros::plist::Value> serialNumber() override;
    std::optional<kestros::plist::Value> profile() override;

    // Each profile value; the null object where the platform has none.
    kestros::plist::Value systemUptime();
    kestros::plist::Value ECID();
    kestros::plist::Value deviceName();
    kestros::plist::Value deviceColor();
    kestros::plist::Value enclosureMaterial();
    static kestros::plist::Value stringForEnclosureMaterial(int64_t material);
    kestros::plist::Value deviceType();
    kestros::plist::Value deviceVersion();
    kestros::plist::Value deviceInverted();
    kestros::plist::Value cpuArchitecture();
    kestros::plist::Value carrierName();
    kestros::plist::Value currentStandbyTime();
    kestros::plist::Value UDID();
    kestros::plist::Value modelNumber();
    kestros::plist::Value carrierBundleVersion();
    kestros::plist::Value currentUsageTime();
    kestros::plist::Value buildVersion();
    kestros::plist::Value diagnosticsBuild();
    kestros::plist::Value systemVersion();
    kestros::plist::Value diagnosticsVersion();
    kestros::plist::Value lastRestoreDate();
    kestros::plist::Value lastUpdateDate();
    kestros::plist::Value lastEraseDate();
    kestros::plist::Value setupCompletedDate();
    kestros::plist::Value localTimeZone();
    kestros::plist::Value marketingVersion();

    // Creation date of "general.log" (absolute time), none when it cannot be read.
    std::optional<double> generalLogCreationDate();
    // The date of the log's "Created" header line as date text of type 0; "" when none.
    std::string generalLogCreationDateFromHeader();
    // Creation date of "/var/root".
    std::optional<double> rootCreationDate();
    // The "DeviceName" answer.
    kestros::plist::Value productClass();
};

}  // namespace diagnostics
