#pragma once

// The assistant framework's taskmaster of one application: it carries out an assistant request
// in the application that serves its domain. The application is opened through the app-launch
// service (a punch-out) with the request in its options ("AFVeloraRequest", "AFVeloraRequestId");
// once it is open the delegate hears that an application was launched for the request, and the
// request completes with {"launched": true}. An outcome the application reports back afterwards
// (the dictionary form of an ACE command) reaches the delegate as the punch-out outcome.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

// Posted system-wide when the assistant launched an application for a request.
inline constexpr const char* AFVeloraDidLaunchAppNotification = "com.quillon.assistant.did-launch-app";
inline constexpr const char* kAFVeloraTaskmasterErrorDomain = "AFVeloraTaskmasterErrorDomain";
inline constexpr int64_t kAFVeloraTaskmasterErrorLaunchFailed = 1;

class AFVeloraTaskmaster;

class AFVeloraTaskmasterDelegate {
public:
    virtual ~AFVeloraTaskmasterDelegate() = default;
    virtual void taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster& taskmaster,
                                                     const std::optional<plist::Value>& outcome) = 0;
    virtual void taskmasterDidLaunchApplicationForRequestWithId(AFVeloraTaskmaster& taskmaster,
                                                                const std::string& requestId) = 0;
};

class AFVeloraTaskmaster : public std::enable_shared_from_this<AFVeloraTaskmaster> {
public:
    using Completion = std::function<void(std::optional<plist::Value> response, std::optional<Error> error)>;
    // Opens an application with options; the completion carries the failure, none when it opened.
    using Launcher = std::function<void(const std::string& bundleIdentifier, const plist::Value& options,
                                        std::function<void(std::optional<Error>)> completion)>;

    // One taskmaster per application and process.
    static std::shared_ptr<AFVeloraTaskmaster> taskmasterForUIApplicationWithBundleIdentifier(const std::string& bundleIdentifier);
    // Where applications are opened: the app-launch service unless replaced (tests).
    static void setLauncher(Launcher launcher);
    static void resetForTests();

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    void setDelegate(std::weak_ptr<AFVeloraTaskmasterDelegate> delegate);
    std::shared_ptr<AFVeloraTaskmasterDelegate> delegate() const;

    // The completion runs once, on the launcher's thread.
    void handleRequest(const plist::Value& request, const std::string& requestId, Completion completion);
    // What the application reports after it ran the request.
    void applicationDidReportPunchoutOutcome(const std::optional<plist::Value>& outcome);

    explicit AFVeloraTaskmaster(std::string bundleIdentifier) : bundleIdentifier_(std::move(bundleIdentifier)) {}

private:
    const std::string bundleIdentifier_;
    mutable std::mutex m_;
    std::weak_ptr<AFVeloraTaskmasterDelegate> delegate_;
};

}  // namespace kestros::af
