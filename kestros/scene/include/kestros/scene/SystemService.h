#pragma once

// The scene server's system service: how other processes ask the system application to open an
// application or a URL, and how the system application shuts the device down, reboots, exits or
// relaunches itself (recorded here, never done to the host). Also the open-application option
// keys, actions and error codes. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

// Result codes of open-application requests; as errors of other processes' requests they travel
// in kOpenApplicationErrorDomain.
inline constexpr const char* kOpenApplicationErrorDomain = "kestros.scene.openApplication";
enum OpenApplicationError : int64_t {
    kOpenApplicationErrorNone = 0,
    kOpenApplicationErrorFailed = 1,
    kOpenApplicationErrorUnsupportedAction = 2,
    kOpenApplicationErrorInvalidRequest = 3,
    kOpenApplicationErrorUnknownApplication = 4,
    kOpenApplicationErrorRestricted = 5,
    kOpenApplicationErrorBusy = 6,
    kOpenApplicationErrorLocked = 7,
    // The application's bundle could not be read for the launch (missing, or being replaced).
    kOpenApplicationErrorBundleUnavailable = 10,
};
const char* openApplicationErrorDescription(int64_t code);

// Option keys of an open-application request (a dictionary).
inline constexpr const char* kOpenApplicationOptionUnlockDevice = "__UnlockDevice";
inline constexpr const char* kOpenApplicationOptionActivateSuspended = "__ActivateSuspended";
inline constexpr const char* kOpenApplicationOptionPayloadURL = "__PayloadURL";
inline constexpr const char* kOpenApplicationOptionPayloadAnnotation = "__PayloadAnnotation";
inline constexpr const char* kOpenApplicationOptionLaunchImageName = "__LaunchImageName";
inline constexpr const char* kOpenApplicationOptionDebuggingOptions = "__DebugOptions";
inline constexpr const char* kOpenApplicationOptionLocalNotification = "__LocalNotification";
inline constexpr const char* kOpenApplicationOptionLaunchOrigin = "__LaunchOrigin";
// The registration the requester saw: its sequence number and cache identifier (a UUID string).
inline constexpr const char* kOpenApplicationOptionBundleSequenceNumber = "__SequenceNumber";
inline constexpr const char* kOpenApplicationOptionBundleCacheGUID = "__CacheGUID";
// Keys inside the debugging options.
inline constexpr const char* kDebugOptionArguments = "__Arguments";
inline constexpr const char* kDebugOptionEnvironment = "__Environment";
inline constexpr const char* kDebugOptionStandardOutPath = "__StdOutPath";
inline constexpr const char* kDebugOptionStandardErrorPath = "__StdErrPath";
inline constexpr const char* kDebugOptionWaitForDebugger = "__WaitForDebugger";
inline constexpr const char* kDebugOptionDisableASLR = "__DisableASLR";

// Why an action that wants an answer got an error instead of the client's success.
inline constexpr const char* kSceneActionErrorDomain = "kestros.scene.action";
enum SceneActionError : int64_t {
    // No scene of that identifier, or it has been destroyed.
    kSceneActionErrorInvalidScene = 1,
    // The scene's process is not running.
    kSceneActionErrorClientNotRunning = 2,
    // The client never answered: it ended first, or the action was dropped before it got there.
    kSceneActionErrorNoResponse = 3,
    // The client answered that it could not carry the action out.
    kSceneActionErrorFailed = 4,
};

// Actions that travel with an activation to the application, or are sent to the client of a
// scene (Snapshot: draw the snapshots the info lists).
struct SceneAction {
    enum class Kind { OpenURL, RemoteNotification, LocalNotification, URLSession, BackgroundFetch, Other, SnapshotRequest,
                      Snapshot };
    Kind kind = Kind::Other;
    // Snapshot requests a client sends about its scene: 1 save, 2 delete; the context is in info
    // and the answer (an error code, 0 for none) goes back through response.
    int64_t snapshotType = 0;
    std::string url;
    plist::Value info;
    uint64_t sequenceNumber = 0;
    // Background fetch: the application's answer (result code) comes back through this.
    std::function<void(int64_t result)> response;
    // Set for an action that wants an answer: called once, on the main queue, with no error when
    // the client carried it out, else the client's refusal or what kept the action from it.
    std::function<void(const std::optional<Error>& error)> responseHandler;
    bool awaitsResponse() const { return bool(responseHandler); }
    // The first answer goes to the handler; any later one is dropped.
    void respond(const std::optional<Error>& error) {
        auto handler = std::move(responseHandler);
        responseHandler = nullptr;
        if (handler) handler(error);
    }
};
using SceneActionPtr = std::shared_ptr<SceneAction>;

// Who sent a request: pid and the audit token the server built for it (never the sender's claim).
struct RequestClient {
    int32_t pid = 0;
    std::string bundleIdentifier;
    std::vector<uint32_t> auditToken;
};

class SystemServiceDelegate {
public:
    virtual ~SystemServiceDelegate() = default;
    using Result = std::function<void(int64_t code)>;
    virtual void systemServiceCanActivateApplication(const std::string& bundleIdentifier, const RequestClient& client,
                                                     const Result& result) {
        result(kOpenApplicationErrorNone);
    }
    virtual void systemServiceOpenApplication(const std::string& bundleIdentifier, const plist::Value& options,
                                              const RequestClient& client, const Result& result) {
        result(kOpenApplicationErrorUnsupportedAction);
    }
    virtual void systemServiceOpenURL(const std::string& url, const plist::Value& options, const RequestClient& client,
                                      const Result& result) {
        result(kOpenApplicationErrorUnsupportedAction);
    }
    virtual void systemServicePrepareForShutdown(bool reboot) {}
    virtual void systemServicePrepareForExit() {}
};

class SystemService {
public:
    static SystemService& sharedInstance();

    void setDelegate(std::weak_ptr<SystemServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SystemServiceDelegate> delegate() const { return delegate_.lock(); }

    // Requests from other processes (a missing delegate answers failure).
    void openApplication(const std::string& bundleIdentifier, const plist::Value& options, const RequestClient& client,
                         SystemServiceDelegate::Result result);
    void openURL(const std::string& url, const plist::Value& options, const RequestClient& client,
                 SystemServiceDelegate::Result result);
    void canActivateApplication(const std::string& bundleIdentifier, const RequestClient& client,
                                SystemServiceDelegate::Result result);

    // What the system application asked for; the device stand-in acts on these, tests read them.
    enum class Request { Shutdown, Reboot, Exit, Relaunch };
    void shutdownAndReboot(bool reboot);
    void exitAndRelaunch(bool relaunch);
    const std::vector<Request>& requests() const { return requests_; }

    void reset_();

private:
    std::weak_ptr<SystemServiceDelegate> delegate_;
    std::vector<Request> requests_;
};

}  // namespace kestros::scene
