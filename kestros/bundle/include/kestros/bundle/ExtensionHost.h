#pragma once

// The extension host: finds the plug-ins (app extensions) whose attributes match what a host
// program asks for, keeps telling it about the matching set while the discovery runs, and begins
// and ends using a plug-in, which starts and stops its process. Plug-ins are published to the
// host by whoever installs them (the device simulator, a test); how a plug-in's process comes up
// when use begins is the begin-use responder's to say, as the platform's process launcher is not
// part of this layer. Every answer comes asynchronously on the host's own serial queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/bundle/PlugIn.h"

namespace kestros::dispatch {
class Queue;
}

namespace kestros::bundle {

inline constexpr const char* kExtensionErrorDomain = "KestrosExtensionErrorDomain";
// A discovery that was cancelled reports this error, once, as its last report.
inline constexpr int64_t kExtensionErrorDiscoveryCancelled = 13;
// Begin-use could not bring the plug-in's process up.
inline constexpr int64_t kExtensionErrorCouldNotActivate = 4097;

class DiscoveryToken;
using DiscoveryTokenPtr = std::shared_ptr<DiscoveryToken>;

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
    // The host no longer needs the process; when it ends is the platform's affair (a simulated
    // one keeps running unless the host is set to end it at once).
    void endUsing(const PlugInPtr& plugIn, Completion completion);
    // Delivers the signal to the plug-in's process.
    void kill(const PlugInPtr& plugIn, int signo);
    // kill(2) for a pid: 0 on success, else the errno. A pid that a published plug-in runs as is
    // that simulated process, which a kill signal ends.
    int signalProcess(int32_t pid, int signo);

    // Controls.
    void publish(const PlugInPtr& plugIn);
    void withdraw(const PlugInPtr& plugIn);
    // Without a responder, begin-use succeeds only for a plug-in that already runs.
    void setBeginUseResponder(BeginUseResponder responder);
    // Whether ending use makes a simulated process exit before the answer (off at first).
    void setEndUsingEndsProcesses(bool on);
    struct Request {
        std::string operation;  // "beginUsing", "endUsing", "kill", "signal"
        std::string plugIn;     // identifier, or the pid for "signal"
        int signo = 0;
    };
    std::vector<Request> requests() const;
    size_t runningDiscoveryCount() const;

    static void resetForTesting();

    ExtensionHost();

private:
    struct Discovery;
    void report(const std::shared_ptr<Discovery>& discovery);
    std::vector<PlugInPtr> matchesLocked(const Discovery& discovery) const;

    mutable std::mutex m_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::vector<PlugInPtr> plugIns_;
    std::vector<std::shared_ptr<Discovery>> discoveries_;
    BeginUseResponder responder_;
    bool endUsingEndsProcesses_ = false;
    std::vector<Request> requests_;
};

// What a running discovery is named by; opaque to its owner.
class DiscoveryToken {
public:
    virtual ~DiscoveryToken() = default;
};

}  // namespace kestros::bundle
