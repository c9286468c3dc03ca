#pragma once

// The application library: the applications installed on the device, read from their bundles
// under the device root ("/Applications/*.app" system applications, or internal ones when their
// information says "LDInternalApplication"; "/var/containers/Bundle/Application/*/*.app" user
// applications), install placeholders, and observers told of every
// change. rescan() compares the bundles on disk with what it knew and reports the differences.
// Thread-safe; observer calls come on the thread that made the change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::scene {

enum ApplicationType : int64_t {
    kApplicationTypeInternal = 0,
    kApplicationTypeSystem = 1,
    kApplicationTypeUser = 2,
};

struct ApplicationInfo {
    std::string bundleIdentifier;
    int64_t type = kApplicationTypeUser;
    std::string displayName;
    std::string bundleVersion;
    std::filesystem::path bundlePath;
    std::filesystem::path executablePath;
    plist::Value infoDictionary = plist::Value::dictionary({});
    plist::Value extendedInfo;  // from the extra-information handler; null when none
    plist::Value entitlements = plist::Value::dictionary({});
    std::vector<std::string> urlSchemes;
    std::vector<std::string> backgroundModes;
    std::vector<std::string> tags;
    // The protocols of the bundle's plug-ins ("PlugIns/*/Info.plist", "NSExtension" ->
    // "NSExtensionPointIdentifier"), in file-name order.
    std::vector<std::string> pluginProtocols;
    double registrationDate = 0;
    // Given by the library to each registration of the bundle: a new number (counting up) and a
    // new cache identifier (a UUID string) whenever the bundle has changed since it was last read.
    uint64_t sequenceNumber = 0;
    std::string cacheGUID;
    bool supportsBackgroundMode(const std::string& mode) const;
};
using ApplicationInfoPtr = std::shared_ptr<const ApplicationInfo>;

struct ApplicationPlaceholder {
    std::string bundleIdentifier;
    std::string displayName;
    double progress = 0;  // the fraction done ("percentComplete")
    // The installer's state of the download; 4 once it is being installed.
    int64_t installState = 0;
    int64_t installPhase = 0;
    bool cancellable = true;
    bool pausable = true;
};

// Told of changes of one followed placeholder, on the thread that made the change.
class ApplicationPlaceholderObserver {
public:
    virtual ~ApplicationPlaceholderObserver() = default;
    virtual void placeholderPercentCompleteDidChange(const ApplicationPlaceholder&) {}
    virtual void placeholderDidChangeSignificantly(const ApplicationPlaceholder&) {}
    virtual void placeholderInstallStateDidChange(const ApplicationPlaceholder&) {}
    virtual void placeholderInstallPhaseDidChange(const ApplicationPlaceholder&) {}
    virtual void placeholderCancellabilityDidChange(const ApplicationPlaceholder&) {}
    virtual void placeholderPausabilityDidChange(const ApplicationPlaceholder&) {}
};

class ApplicationLibraryObserver {
public:
    virtual ~ApplicationLibraryObserver() = default;
    virtual void applicationsAdded(const std::vector<ApplicationInfoPtr>&) {}
    virtual void applicationsModified(const std::vector<ApplicationInfoPtr>&) {}
    virtual void applicationsRemoved(const std::vector<ApplicationInfoPtr>&) {}
    virtual void applicationPlaceholdersAdded(const std::vector<ApplicationPlaceholder>&) {}
    virtual void applicationPlaceholdersCancelled(const std::vector<ApplicationPlaceholder>&) {}
    virtual void applicationPlaceholdersInstalled(const std::vector<ApplicationPlaceholder>&) {}
    virtual void applicationPlaceholdersNetworkUsageChanged(bool) {}
};

class ApplicationLibrary {
public:
    static ApplicationLibrary& sharedInstance();

    // Extra information collected from each bundle's information dictionary at load.
    using ExtendedInfoHandler = std::function<plist::Value(const plist::Value& infoDictionary)>;
    void setExtendedInfoHandler(ExtendedInfoHandler handler);

    void addObserver(const std::shared_ptr<ApplicationLibraryObserver>& observer);
    void removeObserver(const ApplicationLibraryObserver* observer);

    // Reads the bundles when not read yet.
    std::vector<ApplicationInfoPtr> allInstalledApplications();
    ApplicationInfoPtr applicationWithBundleIdentifier(const std::string& bundleIdentifier);
    // The application's current registration: reads the bundles again first (rescan), so that a
    // bundle replaced meanwhile shows a new sequence number. None when it is not installed.
    ApplicationInfoPtr applicationProxyForBundleIdentifier(const std::string& bundleIdentifier);
    std::vector<ApplicationPlaceholder> allPlaceholders();
    // The applications that declare the URL scheme.
    std::vector<ApplicationInfoPtr> applicationsForURLScheme(const std::string& scheme);

    // Reads the bundles again and reports what changed (and placeholders that became installed).
    void rescan();
    // Removes a user application's bundle and reports it; false in the completion for unknown or
    // system applications. The completion runs before this returns.
    void uninstallApplication(const std::string& bundleIdentifier, const std::function<void(bool)>& completion);
    void addPlaceholder(ApplicationPlaceholder placeholder);
    void cancelPlaceholder(const std::string& bundleIdentifier);
    // Observers of one placeholder (held weakly), told by updatePlaceholder.
    void addPlaceholderObserver(const std::string& bundleIdentifier, const std::shared_ptr<ApplicationPlaceholderObserver>& o);
    void removePlaceholderObserver(const std::string& bundleIdentifier, const ApplicationPlaceholderObserver* o);
    // The installer's news of a download in progress: a new fraction, install state or phase,
    // cancellability or pausability, or, with a new display name, a significant change. Unknown
    // identifiers are ignored.
    void updatePlaceholder(const ApplicationPlaceholder& placeholder);

    // Reads one bundle (nullopt for a folder that is not a valid application bundle).
    static std::optional<ApplicationInfo> readBundle(const std::filesystem::path& bundlePath, int64_t type,
                                                     const ExtendedInfoHandler& handler);

    void reset_();

private:
    std::map<std::string, ApplicationInfoPtr> scan_();
    // Under m_: carries the registration of unchanged bundles over from apps_, numbers the others.
    void stamp_(std::map<std::string, ApplicationInfoPtr>& found);
    std::vector<std::shared_ptr<ApplicationLibraryObserver>> observers_();

    std::mutex m_;
    bool loaded_ = false;
    std::map<std::string, ApplicationInfoPtr> apps_;
    std::map<std::string, ApplicationPlaceholder> placeholders_;
    std::vector<std::weak_ptr<ApplicationLibraryObserver>> observerList_;
    std::multimap<std::string, std::weak_ptr<ApplicationPlaceholderObserver>> placeholderObservers_;
    ExtendedInfoHandler handler_;
    uint64_t lastSequenceNumber_ = 0;
};

}  // namespace kestros::scene
