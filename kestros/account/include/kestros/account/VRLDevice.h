#pragma once
// The account framework's description of a device: this one (currentDevice, read from the
// device's own facts each time) or another one named in a request (a companion or a proxied
// device, whose values travel with the context).
//
// Facts of this device come from kestros::device's answers: "UniqueDeviceID", "SerialNumber",
// "UserAssignedDeviceName", "DeviceColor", "DeviceEnclosureColor",
// "InternationalMobileEquipmentIdentity", "MobileEquipmentIdentifier",
// "IntegratedCircuitCardIdentity", "PhoneNumber", "ProductType", "ProductVersion",
// "BuildVersion", "DeviceClass", "MultiUserMode" and "LocaleIdentifier" (default "en_US"); the
// passcode comes from the key bag.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::account {

class VRLDevice : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLDevice";

    // This device; one process-wide object, so the unlocked-since-check-in mark is shared.
    static std::shared_ptr<VRLDevice> currentDevice();
    // A description of another device (values given by the caller).
    static std::shared_ptr<VRLDevice> create();

    bool isCurrentDevice() const { return current_; }

    // "<model> <os;version;build> <framework/version (program/version)>", as the identity server
    // expects in the client-information fields.
    std::string serverFriendlyDescription() const;
    std::optional<std::string> uniqueDeviceIdentifier() const;
    std::optional<std::string> color() const;
    std::optional<std::string> enclosureColor() const;
    std::optional<std::string> locale() const;  // locale identifier, e.g. "en_GB"
    bool isMultiUserMode() const;
    bool isProtectedWithPasscode() const;
    std::optional<std::string> serialNumber() const;
    std::optional<std::string> IMEI() const;
    std::optional<std::string> MEID() const;
    std::optional<std::string> ICCID() const;
    std::optional<std::string> phoneNumber() const;
    std::optional<std::string> name() const;  // the name the user gave the device
    std::optional<std::string> deviceClass() const;

    // Set by the key-bag unlock event, cleared after each check-in (current device only keeps it
    // across calls; in memory, a restart starts false).
    bool hasBeenUnlockedSinceLastCheckIn() const { return unlockedSinceCheckIn_.load(); }
    void setHasBeenUnlockedSinceLastCheckIn(bool v) { unlockedSinceCheckIn_.store(v); }

    // The "Localizable" string of key, or its variant for this device class ("<key>_<CLASS>",
    // e.g. "FORGOT_PASSWORD_ALERT_MESSAGE_WATCH") when the table has one.
    std::string deviceSpecificLocalizedStringWithKey(const std::string& key) const;

    // Setters for a described device (ignored on the current device).
    void setServerFriendlyDescription(std::string v);
    void setUniqueDeviceIdentifier(std::optional<std::string> v);
    void setColor(std::optional<std::string> v);
    void setEnclosureColor(std::optional<std::string> v);
    void setLocale(std::optional<std::string> v);
    void setMultiUserMode(bool v);
    void setProtectedWithPasscode(bool v);
    void setSerialNumber(std::optional<std::string> v);
    void setName(std::optional<std::string> v);
    void setDeviceClass(std::optional<std::string> v);

    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLDevice>> decode(plist::Unarchiver& coder);

    // Test hook: forgets the current device (its mark goes with it).
    static void resetCurrentDeviceForTests();

    explicit VRLDevice(bool current) : current_(current) {}

private:
    struct Described {
        std::string serverFriendlyDescription;
        std::optional<std::string> udid, color, enclosureColor, locale, serial, name, deviceClass;
        bool multiUser = false, passcode = false;
    };
    bool current_ = false;
    mutable std::mutex mutex_;
    Described described_;
    std::atomic<bool> unlockedSinceCheckIn_{false};
};

using VRLDevicePtr = std::shared_ptr<VRLDevice>;

// Server-friendly time text of the account framework: "2026-12-31T11:59:00Z" (UTC, seconds).
std::string vrl_serverFriendlyDateString(double unixSeconds);
// The same for the platform clock's current time.
std::string vrl_serverFriendlyDateStringNow();

}  // namespace kestros::account
