#pragma once
// The calls the phone services make into the platform and the neighbouring subsystems, in one
// place so that tests can stand in for them. Each member has a working default.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

struct PhoneServicesAlert {
    std::string message;
    std::string defaultButton;
    std::string alternateButton;
};

struct PhoneServicesEnvironment {
    // A client event with its dictionary (TVNQpcServer::sendNotification).
    std::function<void(int32_t event, const kestros::plist::Value& dictionary)> sendClientEvent;
    // A value of the carrier bundle's IMS configuration.
    std::function<std::optional<kestros::plist::Value>(const std::string& key)> copyCarrierIMSConfigValue;
    // Whether location services are on for the daemon.
    std::function<bool()> locationServicesEnabled;
    // Shows the alert and calls answer (true: the alternate button) later, on any thread; never
    // waits for the user.
    std::function<void(const PhoneServicesAlert& alert, std::function<void(bool alternate)> answer)> showAlert;
    std::function<void(const std::string& url)> openSensitiveURL;
    // The emergency-address reference for IMS registration.
    std::function<void(const std::string& refId, const std::string& expiry)> setAddressReference;
    // A localized text of a string table, none when missing.
    std::function<std::optional<std::string>(const std::string& table, const std::string& key)> localizedString;
    // The device-information answer for a key ("ProductType", "UserAssignedDeviceName").
    std::function<std::optional<std::string>(const std::string& key)> deviceAnswer;
};

// The process-wide set; the test reset restores the defaults.
PhoneServicesEnvironment& phoneServicesEnvironment();
