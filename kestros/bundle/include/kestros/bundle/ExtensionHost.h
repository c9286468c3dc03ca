#pragma once

// The extension host: finds the plug-ins (app extensions) whose attributes match what a host
// program asks for, keeps telling it about the matching set while the discovery runs, and begins
// and ends using a plug-in, which starts and stops its process. Every answer comes asynchronously
// on the host's own serial queue.
//
// Plug-ins come from the app bundles installed on the device root (the built-in apps in
// "/Applications" and the live app bundle containers), each ".appex" in an app's "PlugIns" with
// an "NSExtension" dictionary: its attributes are that dictionary's "NSExtensionAttributes" plus
// its "NSExtensionPointIdentifier". A changed bundle is a new plug-in (a new version). Whoever
// simulates a device (a test) may also publish plug-ins without a bundle.
//
// An installed plug-in runs as a process of its own, started from its executable when use begins
// and told in its environment (kExtensionHostServiceVariable) the QPC service of the host
// program to connect back to. The host program serves that service through
// serveExtensionProcesses: a connection is taken only from a process this host started, and the
// host program's handler makes it the plug-in's principal object. Use has begun once the process
// has connected; it has ended when the connection goes (the process exited or was killed).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/bundle/PlugIn.h"

namespace kestros::dispatch {
class Queue;
}
namespace kestros::qpc {
class ObjectConnection;
class ObjectListener;
}

namespace kestros::bundle {

inline constexpr const char* kExtensionErrorDomain = "KestrosExtensionErrorDomain";
// A discovery that was cancelled reports this error, once, as its last report.
inline constexpr int64_t kExtensionErrorDiscoveryCancelled = 13;
// Begin-use could not bring the plug-in's process up.
inline constexpr int64_t kExtensionErrorCouldNotActivate = 4097;

// The environment variable that names, to an extension process, the service of its host.
inline constexpr const char* kExtensionHostServiceVariable = "KESTROS_EXTENSION_HOST_SERVICE";

class DiscoveryToken;
using DiscoveryTokenPtr = std::shared_ptr<DiscoveryToken>;

// One installed ".appex" as the host reads it (its "Info.plist" comes with the app, from outside):
// nullptr when it is no well-formed extension with a plain executable file of its own.
PlugInPtr readInstalledPlugIn(const std::filesystem::path& appex);

// In an extension process: a connection (not yet resumed) to the service its host named; nullptr
// when the process was not started by an extension host.
std::shared_ptr<qpc::ObjectConnection> connectionToExtensionHost();

class ExtensionHost {
public:
    // One report of a discovery: an error, or the plug-ins that match now (possibly none).
    using DiscoveryHandler = std::function<void(const std::optional<Error>&, const std::vector<PlugInPtr>&)>;
    using Completion = std::function<void(const std::optional<Error>&)>;
    // Says how begin-use ends for a plug-in: none when its process now runs (the responder has
    // launched it), else the error to report.
    using BeginUseResponder = std::function<std::optional<Error>(const PlugInPtr&)>;

    static ExtensionHost& defaultHost();

    // Reports the plug-ins whose attributes hold every given key with the given text value, at
    // once and after each publish or withdrawal that changes the set. Flags: none are defined.
    DiscoveryTokenPtr beginMatchingExtensions(std::map<std::string, std::string> attributes, uint32_t flags,
                                              DiscoveryHandler handler);
    // Stops the discovery; its last report is the cancellation error. A second call does nothing.
    void endMatchingExtensions(const DiscoveryTokenPtr& token);

    void beginUsing(const PlugInPtr& plugIn, Completion completion);
    // The host no longer needs the process; when it ends is the platform's affair: it keeps
    // running unless the host is set to end it at once (a simulated one exits, a started one is
    // sent SIGTERM).
    void endUsing(const PlugInPtr& plugIn, Completion completion);
    // Delivers the signal to the plug-in's process.
    void kill(const PlugInPtr& plugIn, int signo);
    // kill(2) for a pid: 0 on success, else the errno. A pid that a published plug-in runs as is
    // that simulated process, which a kill signal ends.
    int signalProcess(int32_t pid, int signo);

    // The installed plug-ins as the device root holds them now.
    std::vector<PlugInPtr> installedPlugIns();
    // Apps were installed or removed: running discoveries look again.
    void installedPlugInsChanged();

    // Serves the extension processes this host starts on the named service (one the program's
    // job declares). The handler configures the connection of a process that connected (its
    // interfaces and exported object; the host resumes it) and answers the principal object of
    // the running plug-in, or nullptr to refuse it. False when the service cannot be served.
    using ProcessConnectionHandler =
        std::function<ObjectPtr(const PlugInPtr&, const std::shared_ptr<qpc::ObjectConnection>&)>;
    bool serveExtensionProcesses(const std::string& serviceName, ProcessConnectionHandler handler);
    // How long a started process has to connect before begin-use gives up (10 s at first).
    void setProcessCheckInTimeout(std::chrono::nanoseconds timeout);

    // Controls.
    void publish(const PlugInPtr& plugIn);
    void withdraw(const PlugInPtr& plugIn);
    // Without a responder, begin-use succeeds only for a plug-in that already runs.
    void setBeginUseResponder(BeginUseResponder responder);
    // Whether ending use makes a simulated process exit before the answer (off at first).
    void setEndUsingEndsProcesses(bool on);
    // While on, begin-use and end-use answers wait (in order); turning it off gives them.
    void setHoldsAnswers(bool on);
    // Gives the oldest held answer alone; false when none is held.
    bool releaseHeldAnswer();
    // Every running discovery reports the error (and goes on).
    void reportErrorToDiscoveries(const Error& error);
    struct Request {
        std::string operation;  // "beginUsing", "launch", "endUsing", "kill", "signal"
        std::string plugIn;     // identifier, or the pid for "signal"
        int signo = 0;
    };
    std::vector<Request> requests() const;
    size_t runningDiscoveryCount() const;

    static void resetForTesting();

    ExtensionHost();
    ~ExtensionHost();

private:
    struct Discovery;
    struct Launch;
    struct ProcessListener;
    struct Installed {
        std::string stamp;
        PlugInPtr plugIn;
    };
    void report(const std::shared_ptr<Discovery>& discovery);
    std::vector<PlugInPtr> matches(const Discovery& discovery);
    void launch(const PlugInPtr& plugIn, Completion completion);
    void finishLaunch(int32_t pid, const std::optional<Error>& error);
    bool acceptProcessConnection(const std::shared_ptr<qpc::ObjectConnection>& connection);
    void processConnectionEnded(int32_t pid);
    void reap(int32_t pid, int attempts);
    void answer(std::function<void()> work);

    mutable std::mutex m_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::vector<PlugInPtr> plugIns_;
    std::vector<std::shared_ptr<Discovery>> discoveries_;
    BeginUseResponder responder_;
    bool endUsingEndsProcesses_ = false;
    bool holdsAnswers_ = false;
    std::vector<std::function<void()>> heldAnswers_;
    std::vector<Request> requests_;
    std::map<std::filesystem::path, Installed> installed_;
    std::string processService_;
    ProcessConnectionHandler processHandler_;
    std::shared_ptr<qpc::ObjectListener> processListener_;
    std::shared_ptr<ProcessListener> processListenerDelegate_;
    std::map<int32_t, std::shared_ptr<Launch>> launches_;
    std::chrono::nanoseconds checkInTimeout_ = std::chrono::seconds(10);
};

// What a running discovery is named by; opaque to its owner.
class DiscoveryToken {
public:
    virtual ~DiscoveryToken() = default;
};

}  // namespace kestros::bundle
