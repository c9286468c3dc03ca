#pragma once

// What the installed-app registry asks of the daemon's other parts: the installer (reports to the
// phone and removals), the extension host, the app-install conduit's view of the registry and the
// clients of the app-manager service. Each is an interface so that the registry holds no part by
// its concrete type; the app server hands the real ones over at start.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace marionel {

class MRNAppInstallReporting {
public:
    virtual ~MRNAppInstallReporting() = default;
    // Status 2 to the phone.
    virtual void successfullyInstalledApplicationWithIdentifier(const std::string& identifier,
                                                                const std::string& installerID,
                                                                const std::string& applicationName) = 0;
    // Status 8 to the phone.
    virtual void failedToInstallApplicationWithIdentifier(const std::string& identifier, const std::string& installerID,
                                                          const std::string& applicationName,
                                                          const kestros::Error& error) = 0;
    // The system took the app away: tell the phone, then run completion.
    virtual void applicationRemoved(const std::string& identifier, std::function<void()> completion) = 0;
    // The phone asked for the removal (queued by the installer).
    virtual void removeApplication(const std::string& identifier, const std::string& installerID) = 0;
};

class MRNExtensionHostControl {
public:
    virtual ~MRNExtensionHostControl() = default;
    virtual void killExtensionProcessForApplicationWithIdentifier(const std::string& identifier) = 0;
    virtual void clearPluginCacheForIdentifier(const std::string& identifier) = 0;
    virtual void purgePlugInCache() = 0;
};

// The app-install conduit's installed glances: a dictionary by bundle identifier, which is the
// registry while the conduit is in charge of installs. None when it does not answer in time.
class MRNConduitRegistrySource {
public:
    virtual ~MRNConduitRegistrySource() = default;
    virtual std::optional<kestros::plist::Value> installedGlances(std::chrono::nanoseconds timeOut) = 0;
};

// The remote side of one app-manager service connection.
class MRNApplicationManagerClient {
public:
    virtual ~MRNApplicationManagerClient() = default;
    virtual void receiveData(const kestros::plist::Bytes& data) = 0;
};

// Resets the app's answers for every privacy-consent service; bundlePath is the app's bundle.
using MRNPrivacyConsentReset = std::function<kestros::Status(const std::string& bundleIdentifier,
                                                             const std::string& bundlePath)>;

}  // namespace marionel
