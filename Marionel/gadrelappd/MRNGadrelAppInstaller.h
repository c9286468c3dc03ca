#pragma once

// The installer of wrist apps sent from the phone: the app's icons and then its package (a zip
// archive) arrive in chunks, each written to the app's staging folder as it comes; a placeholder
// with the icons received so far shows download progress while the package arrives; once every
// chunk is there the package is reassembled, extracted into the placeholder's bundle folder and
// handed to the registration workspace, which has the installation service install it. Every
// outcome goes back to the phone as a status message {"c": "s", "ii", "i", "s", "sm"}.
//
// Records, staging folders and chunk files are touched on the installer queue only. What the
// phone names (identifier, icon name, chunk index, icon path) is checked before anything is
// written or removed: nothing lands outside the app's staging folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Marionel/gadrelappd/MRNGadrelAppInstallMessage.h"
#include "Marionel/gadrelappd/MRNGadrelAppInstallerInterface.h"
#include "Marionel/gadrelappd/MRNGadrelAppManagerCollaborators.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/plist/Value.h"

namespace kestros::dispatch {
class TimerSource;
}

namespace marionel {

inline constexpr const char* kMRNInstallerQueueName = "com.quillon.gadrelappd.installer.queue";
// Under the daemon's home; one folder per bundle identifier.
inline constexpr const char* kMRNInstallerStagingFolder = "Library/Caches/com.quillon.gadrelappd";
inline constexpr double kMRNInstallationTimeoutSeconds = 604800.0;
inline constexpr double kMRNInstallerAlertTimeoutSeconds = 120.0;
inline constexpr double kMRNInstallerPhoneSendTimeOut = 60.0;
inline constexpr const char* kMRNDefaultInstallerID = "brontel";
inline constexpr const char* kMRNSystemInstallerID = "system";

// Status codes to the phone.
inline constexpr int64_t kMRNInstallStatusResetToPlaceholder = 1;
inline constexpr int64_t kMRNInstallStatusSuccess = 2;
inline constexpr int64_t kMRNInstallStatusRemoved = 5;
inline constexpr int64_t kMRNInstallStatusFailed = 8;
inline constexpr int64_t kMRNInstallStatusRemovalFailed = 9;

class MRNGadrelAppInstaller final : public MRNGadrelAppInstallerInterface,
                                    public MRNAppInstallReporting,
                                    public std::enable_shared_from_this<MRNGadrelAppInstaller> {
public:
    using Value = kestros::plist::Value;
    using Path = std::filesystem::path;

    static std::shared_ptr<MRNGadrelAppInstaller> sharedInstance();
    MRNGadrelAppInstaller();
    ~MRNGadrelAppInstaller() override;

    // Null goes back to the platform's shared workspace.
    void setWorkspace(std::shared_ptr<kestros::install::ApplicationWorkspace> workspace);

    // --- The app server's calls ---
    // Handles one install message on the installer queue and returns when it has been handled
    // (the final install runs later on the same queue). Never call it on the installer queue.
    void installApplication(const Value& command) override;
    void resetApplicationToPlaceholder(const Value& identifier, const Value& installerID) override;
    void removePlaceholder(const Value& identifier, const Value& installerID) override;
    void promptUserWantsApplicationInstalled(const Value& localizedName, std::function<void(bool)> completion) override;

    // --- The registry's calls ---
    void successfullyInstalledApplicationWithIdentifier(const std::string& identifier, const std::string& installerID,
                                                        const std::string& applicationName) override;
    void failedToInstallApplicationWithIdentifier(const std::string& identifier, const std::string& installerID,
                                                  const std::string& applicationName,
                                                  const kestros::Error& error) override;
    void applicationRemoved(const std::string& identifier, std::function<void()> completion) override;
    // Queued on the installer queue; an empty identifier does nothing.
    void removeApplication(const std::string& identifier, const std::string& installerID) override;

    // Extracts the reassembled package into the placeholder's bundle folder and registers it.
    // The name and the preferences are not used here.
    bool installApplication(const std::string& identifier, const std::string& name, const Path& bomPath,
                            const std::optional<kestros::plist::Bytes>& metaData, const Value& preferencesData,
                            std::optional<kestros::Error>* error);

    void installerRemovedApplication(const std::string& installerID, const std::string& identifier,
                                     std::function<void()> completion);
    std::string effectiveInstallerIDForApplication(const std::string& identifier, const std::string& installerID);

    // Each on the installer queue.
    void cancelInstallationIfNeeded(const std::string& identifier);
    void cancelInstallation(const std::string& identifier);
    void cleanupInstallationForApplicationWithIdentifier(const std::string& identifier);
    void removePlaceholderForApplication(const std::string& identifier);
    void removeIfNeededApplicationWithIdentifier(const std::string& identifier);
    bool tellOpenrailToRemoveApplication(const std::string& identifier);
    void applicationWithIdentifierWasInstalled(const std::string& identifier);

    void createAndInstallApplicationPlaceholder(const MRNGadrelAppInstallMessage& message, bool updateIcon);
    void resetProgressForPlaceholderWithIdentifier(const std::string& identifier);
    void updateProgress(double progress, const std::string& identifier);
    kestros::install::ApplicationInstallProgressPtr progressForAssetIdentifier(const std::string& identifier);
    void createInstallationTimeoutTimer(const std::string& identifier);

    // None when the identifier is not one a folder may be named after, or the folder cannot be made.
    std::optional<Path> stagingPathForBundleIdentifier(const std::string& identifier);
    std::optional<Path> placeholderAppPathForBundleIdentifier(const std::string& identifier);
    std::optional<Path> marionelAppBomZipPathForAppIdentifier(const std::string& identifier);

    // A notice on the shell; the completion (on the main queue) learns whether the default button
    // was chosen.
    void showUserNotificationMessage(const std::string& message, const std::string& title,
                                     const std::string& defaultButton, const std::optional<std::string>& alternateButton,
                                     std::function<void(bool)> completion);
    // text none: a status without "sm".
    void reportStatus(const std::optional<std::string>& text, int64_t status, const std::string& installerID,
                      const std::string& identifier);

    // Tests.
    kestros::dispatch::QueuePtr installerQueueForTesting() const { return installerQueue_; }
    bool hasInstallationRecordForTesting(const std::string& identifier);
    uint64_t chunksReceivedForTesting(const std::string& identifier);
    static void resetForTesting();

private:
    struct Record {
        uint64_t chunksReceived = 0;
        std::string installerID;
        // Icon name -> chunk index -> the icon's relative path (index 0) or none.
        std::map<std::string, std::map<int64_t, std::optional<std::string>>> icons;
        bool hasIcons = false;
        std::optional<std::set<int64_t>> data;
        std::optional<kestros::plist::Bytes> imd;
        std::optional<Value> apd;
        std::shared_ptr<kestros::dispatch::TimerSource> timer;
    };

    void installApplicationWithDictionary(const Value& command);
    void receiveIconChunk(const MRNGadrelAppInstallMessage& m);
    void receiveDataChunk(const MRNGadrelAppInstallMessage& m);
    void finalInstall(const std::string& identifier, int64_t total, const Path& staging, const std::string& installerID,
                      const std::string& name);
    // Staging failure, low disk space and missing chunks: the install ends and what it placed goes.
    void abandonInstallation(const std::string& identifier, const std::string& installerID, const std::string& text,
                             bool removeStaging);
    void removeStagingFolder(const std::string& identifier);
    // A failure is logged, naming the app when one is given.
    void sendToPhone(const Value& command, const char* what, const std::string& identifier = {});
    std::shared_ptr<kestros::install::ApplicationWorkspace> workspace() const;

    std::map<std::string, Record> installations_;  // on installerQueue_
    kestros::dispatch::QueuePtr installerQueue_;
    mutable std::mutex workspaceMutex_;
    std::shared_ptr<kestros::install::ApplicationWorkspace> workspace_;
};

}  // namespace marionel
