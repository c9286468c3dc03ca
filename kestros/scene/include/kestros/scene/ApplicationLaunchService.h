#pragma once

// The app-launch service: how another process opens an application with options, asks for the
// process identifier of a running one, or ends one. The system application serves it on
// kApplicationLaunchServiceName (startService at start-up) from the system service and the
// process manager; only clients holding kApplicationLaunchServiceEntitlement are served, and the
// service knows a client by the pid the kernel reports, never by what it sends.
//
// Wire form (QPC dictionaries; every request wants a reply):
//   {"request": "openApplication", "bundleIdentifier": text, "options": dictionary (optional)}
//       -> {"error": int64}  0 opened, else an OpenApplicationError code, with "errorDescription";
//          kOpenApplicationErrorBundleUnavailable when the library has no such bundle or the
//          options' kOpenApplicationOptionBundleSequenceNumber is not its registration's, and
//          kOpenApplicationErrorBusy while an earlier open of the same application is unanswered
//   {"request": "processIdentifier", "bundleIdentifier": text}
//       -> {"pid": int64}    0 when the application does not run
//   {"request": "terminateApplication", "bundleIdentifier": text, "reason": int64 (a
//    TerminationReason), "reportCrash": bool, "description": text}
//       -> {"error": int64}  0 ended (or not running), else an OpenApplicationError code
//   {"request": "canOpenApplication", "bundleIdentifier": text}
//       -> {"error": int64}  0 when it could be opened now, else the OpenApplicationError code that
//          an open would meet (kOpenApplicationErrorBundleUnavailable when not installed); nothing
//          is launched
// A request that cannot be read is answered {"error": kOpenApplicationErrorInvalidRequest}.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"

namespace kestros::qpc {
class Object;
}

namespace kestros::scene {

inline constexpr const char* kApplicationLaunchServiceName = "com.quillon.kestros.scene.applaunch";
inline constexpr const char* kApplicationLaunchServiceEntitlement = "com.quillon.kestros.scene.applaunch";

inline constexpr const char* kApplicationLaunchRequestKey = "request";
inline constexpr const char* kApplicationLaunchBundleIdentifierKey = "bundleIdentifier";
inline constexpr const char* kApplicationLaunchOptionsKey = "options";
inline constexpr const char* kApplicationLaunchReasonKey = "reason";
inline constexpr const char* kApplicationLaunchReportCrashKey = "reportCrash";
inline constexpr const char* kApplicationLaunchDescriptionKey = "description";
inline constexpr const char* kApplicationLaunchErrorKey = "error";
inline constexpr const char* kApplicationLaunchErrorDescriptionKey = "errorDescription";
inline constexpr const char* kApplicationLaunchPidKey = "pid";

// One request as the service reads it.
struct ApplicationLaunchRequest {
    enum class Kind { OpenApplication, ProcessIdentifier, TerminateApplication, CanOpenApplication };
    Kind kind = Kind::OpenApplication;
    std::string bundleIdentifier;
    plist::Value options = plist::Value::dictionary({});
    int64_t reason = kTerminationReasonNone;
    bool reportCrash = false;
    std::string description;

    // What is missing or of the wrong kind is the error.
    static Result<ApplicationLaunchRequest> from(const std::shared_ptr<qpc::Object>& message);
    std::shared_ptr<qpc::Object> encode() const;
};

// The answers as a client reads them. A reply that is not a dictionary (the connection ended) or
// lacks a readable error is an error of kOpenApplicationErrorDomain with kOpenApplicationErrorFailed.
std::optional<Error> applicationLaunchErrorFromReply(const std::shared_ptr<qpc::Object>& reply);
// 0 for anything but a dictionary with a positive "pid".
int32_t applicationLaunchPidFromReply(const std::shared_ptr<qpc::Object>& reply);

class ApplicationLaunchService {
public:
    static Status startService();
    static void stopService();
    static bool isServing();
};

}  // namespace kestros::scene
