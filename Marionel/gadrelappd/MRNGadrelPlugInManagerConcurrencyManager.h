#pragma once

// The per-app state of extension hosting that several queues read and write: each app's
// extension record, the flags that decide how long an extension's process stays alive, the app's
// clients whose user interface is active, the launch arguments and environment of debug
// launches, the last known process of each extension, and the calls held until the extension
// runs. A passive store: every operation runs synchronously on one of its two concurrent queues
// (reads in parallel, writes exclusively) and returns. Writes that change what a record should do
// copy the value into the record inside the same exclusive step, or activate or deactivate the
// record right after it. Keys are server identifiers (the app's bundle identifier).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Marionel/gadrelappd/MRNPlugInExtension.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNExtensionsQueueLabel = "com.quillon.vantlekit.extensions";
inline constexpr const char* kMRNPendingCallsQueueLabel = "com.quillon.vantlekit.pendingCalls";

// The running extension's remote interface (its principal object), declared by extension hosting.
class MRNRemoteInterfaceProtocol;
// A call held for an extension: it runs once, with the remote interface, when the extension runs.
using MRNPlugInCall = std::function<void(const std::shared_ptr<MRNRemoteInterfaceProtocol>&)>;

class MRNGadrelPlugInManagerConcurrencyManager {
public:
    MRNGadrelPlugInManagerConcurrencyManager();

    // Extension records.
    MRNPlugInExtensionPtr extensionForAppIdentifier(const std::string& serverIdentifier) const;
    // Copies the app's state into the record; activates it afterwards when the app has an active client.
    void setExtension(const MRNPlugInExtensionPtr& extension, const std::string& serverIdentifier);
    // Forgets the record and the app's flags; the active clients, notification-UI state, last
    // known process and pending calls stay.
    void removeExtensionForAppIdentifier(const std::string& serverIdentifier);

    // Flags.
    void setExtensionForAppIdentifierIsDebugging(const std::string& serverIdentifier, bool isDebugging);
    bool extensionForAppIdentifierIsDebugging(const std::string& serverIdentifier) const;
    void setExtensionForAppIdentifierIsGlanceBackgroundLoading(const std::string& serverIdentifier, bool loading);
    bool extensionForAppIdentifierIsGlanceBackgroundLoading(const std::string& serverIdentifier) const;
    void setExtensionForAppIdentifierKeepComplicationExtensionAwake(const std::string& serverIdentifier, bool awake);
    void setExtensionForAppIdentifierIsCreatingNotificationUI(const std::string& serverIdentifier, bool creating);
    bool extensionForAppIdentifierIsCreatingNotificationUI(const std::string& serverIdentifier) const;
    void setExtensionForAppIdentifierIsBeingLoaded(const std::string& serverIdentifier, bool beingLoaded);
    bool extensionForAppIdentifierIsBeingLoaded(const std::string& serverIdentifier) const;
    // Whether the app has at least one active client now; the record (if any) is activated or
    // deactivated by that after every change.
    bool setExtensionForAppIdentifierClientIdentifierAppIsActive(const std::string& serverIdentifier,
                                                                const std::string& clientIdentifier, bool appIsActive);
    bool extensionForAppIdentifierIsAppActive(const std::string& serverIdentifier) const;
    // Nothing given removes the entry.
    void setExtensionForAppIdentifierLaunchArgs(const std::string& serverIdentifier,
                                                std::optional<std::vector<std::string>> launchArgs);
    std::optional<std::vector<std::string>> extensionForAppIdentifierLaunchArgs(const std::string& serverIdentifier) const;
    void setExtensionForAppIdentifierLaunchEnv(const std::string& serverIdentifier,
                                               std::optional<kestros::plist::Value> launchEnv);
    std::optional<kestros::plist::Value> extensionForAppIdentifierLaunchEnv(const std::string& serverIdentifier) const;

    // Last known process; 0 when none.
    void setLastKnownPid(int32_t pid, const std::string& serverIdentifier);
    void clearLastKnownPidForExtensionWithIdentifier(const std::string& serverIdentifier);
    int32_t lastKnownPidForExtensionWithIdentifier(const std::string& serverIdentifier) const;

    // Pending calls. A list exists exactly while its start time (wall nanoseconds) does.
    bool callsArePendedForServerIdentifier(const std::string& serverIdentifier) const;
    // Starts a list (now) unless one exists, then appends the call: it is never lost.
    void beginPendingCalls(const MRNPlugInCall& call, const std::string& serverIdentifier);
    // Appends when a list exists; false (and nothing stored) otherwise.
    bool addPendingCallIfCallsArePended(const MRNPlugInCall& call, const std::string& serverIdentifier);
    std::optional<std::vector<MRNPlugInCall>> pendingCallsForServerIdentifier(const std::string& serverIdentifier) const;
    // The list, removed together with its start time.
    std::optional<std::vector<MRNPlugInCall>> fetchAndClearPendingCallsForServerIdentifier(const std::string& serverIdentifier);
    std::optional<int64_t> didBeginPendingCallsDateForServerIdentifier(const std::string& serverIdentifier) const;
    // A new load takes over a held list: its start time becomes now and the calls held so far stop
    // counting toward the stuck-load limit, so that the new load is judged on its own calls.
    void restartPendingCallsForServerIdentifier(const std::string& serverIdentifier);
    // The calls held since the list began or was last restarted (0 without a list).
    size_t pendingCallsSinceStartForServerIdentifier(const std::string& serverIdentifier) const;

    // Writes the state at level 7 while the debug-logging switch is on.
    void logState() const;

    const kestros::dispatch::QueuePtr& extensionsQueue() const { return extensionsQueue_; }
    const kestros::dispatch::QueuePtr& pendingCallsQueue() const { return pendingCallsQueue_; }

private:
    bool appIsActiveLocked(const std::string& serverIdentifier) const;

    // Guarded by the extensions queue.
    std::map<std::string, MRNPlugInExtensionPtr> extensions_;
    kestros::dispatch::QueuePtr extensionsQueue_;
    std::map<std::string, bool> extensionIsDebugging_;
    std::set<std::string> extensionsGlanceBackgroundLoading_;
    std::map<std::string, bool> extensionComplicationAwake_;
    std::set<std::string> extensionsBeingLoaded_;
    std::set<std::string> extensionsCreatingNotificationUI_;
    std::map<std::string, std::set<std::string>> extensionsAppIsActive_;  // never an empty set
    std::map<std::string, int32_t> extensionsLastKnownPid_;
    std::map<std::string, std::vector<std::string>> extensionsLaunchArgs_;
    std::map<std::string, kestros::plist::Value> extensionsLaunchEnv_;
    // Guarded by the pending-calls queue.
    std::map<std::string, std::vector<MRNPlugInCall>> pendingCalls_;
    std::map<std::string, int64_t> didBeginPendingTimestamps_;
    std::map<std::string, size_t> pendingCallsAtRestart_;
    kestros::dispatch::QueuePtr pendingCallsQueue_;
};

}  // namespace marionel
