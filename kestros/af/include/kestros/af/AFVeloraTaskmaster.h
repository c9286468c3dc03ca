#pragma once

// The assistant framework's taskmaster of one application: it carries out an assistant request
// in the application that serves its domain. The application is opened through the app-launch
// service (a punch-out) with the request in its payload options ("AFVeloraRequest", "AFVeloraRequestId"
// under "__PayloadOptions", which the shell hands the process as its launch options);
// once it is open the delegate hears that an application was launched for the request, and the
// request completes with {"launched": true}. An outcome the application reports back afterwards
// (the dictionary form of an ACE command) reaches the delegate as the punch-out outcome.
//
// Between processes the application reports its outcome on the named service
// kAFVeloraPunchoutOutcomeServiceName (AFVeloraReportPunchoutOutcome); the assistant's
// AFVeloraPunchoutOutcomeListener takes it only while the application's taskmaster awaits one (it
// opened the application and has not had its outcome yet) and only from the process that runs
// that application, judged by the connection's process identifier. Everything else is dropped
// and logged.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::qpc {
class Object;
}

namespace kestros::af {

// Posted system-wide when the assistant launched an application for a request.
// The open option whose dictionary the shell hands the opened application as its launch options;
// the taskmaster puts the request there.
inline constexpr const char* kAFVeloraOpenOptionPayloadOptions = "__PayloadOptions";
inline constexpr const char* AFVeloraDidLaunchAppNotification = "com.quillon.assistant.did-launch-app";
inline constexpr const char* kAFVeloraTaskmasterErrorDomain = "AFVeloraTaskmasterErrorDomain";
inline constexpr int64_t kAFVeloraTaskmasterErrorLaunchFailed = 1;
inline constexpr int64_t kAFVeloraTaskmasterErrorMalformedOutcome = 2;
// The application did not answer an awaited request in time.
inline constexpr int64_t kAFVeloraTaskmasterErrorNoAnswer = 3;
// A running application's task service refused the task, or another process holds its name.
inline constexpr int64_t kAFVeloraTaskmasterErrorTaskRefused = 4;
inline constexpr int64_t kAFVeloraTaskmasterErrorTaskServiceNotTrusted = 5;
inline constexpr double kAFVeloraDefaultTaskAnswerTimeout = 30;

// The service an application reports its punch-out outcome on, and the message's keys.
inline constexpr const char* kAFVeloraPunchoutOutcomeServiceName = "com.quillon.assistant.punchout-outcome";
inline constexpr const char* kAFVeloraPunchoutOutcomeMessageName = "punchout_outcome";
inline constexpr const char* kAFVeloraPunchoutOutcomeKeyName = "name";
inline constexpr const char* kAFVeloraPunchoutOutcomeKeyBundleIdentifier = "bundleIdentifier";
inline constexpr const char* kAFVeloraPunchoutOutcomeKeyOutcome = "outcome";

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

    // The completion runs once: on the launcher's thread, or, while answers are awaited, on the
    // thread the answer, the failed opening or the time-out is met on.
    void handleRequest(const plist::Value& request, const std::string& requestId, Completion completion);

    // Answers instead of launches: with it on, a request completes with the application's own
    // answer (AFVeloraTaskDelivery.h), its response or its error, instead of {"launched": true}.
    // An application that runs gets the task on its task service and is brought to the front;
    // one that does not is opened with the task in its options. No answer within the time-out
    // completes the request with kAFVeloraTaskmasterErrorNoAnswer; a failed opening as before.
    // Turning it on starts the process's answer listener when none serves yet. Off by default.
    void setAwaitsTaskAnswers(bool awaits, double timeoutSeconds = kAFVeloraDefaultTaskAnswerTimeout);
    bool awaitsTaskAnswers() const;
    bool awaitsAnswerForRequest(const std::string& requestId) const;
    // Completes the awaited request with the application's answer; false when none awaits it.
    bool applicationDidAnswerRequest(const std::string& requestId, std::optional<plist::Value> response,
                                     std::optional<Error> error);
    // Hands a task to a running application; the completion tells whether it took it. Not taken
    // with no refusal: the application does not run (it is opened with the task). A refusal (a
    // running application's service refused, or is held by another process) ends the request
    // with it. The application's task service unless replaced (tests).
    using Deliverer =
        std::function<void(const std::string& bundleIdentifier, const plist::Value& request, const std::string& requestId,
                           std::function<void(bool accepted, std::optional<Error> refusal)> completion)>;
    static void setDeliverer(Deliverer deliverer);
    // What the application reports after it ran the request.
    void applicationDidReportPunchoutOutcome(const std::optional<plist::Value>& outcome);

    // The taskmaster of that application when one was made; none otherwise (never makes one).
    static std::shared_ptr<AFVeloraTaskmaster> existingTaskmasterForBundleIdentifier(const std::string& bundleIdentifier);
    // Whether the application was opened for a request and its outcome has not come yet.
    bool awaitsPunchoutOutcome() const;
    // Takes the awaited outcome: true once per opening.
    bool takeAwaitedPunchoutOutcome();

    explicit AFVeloraTaskmaster(std::string bundleIdentifier) : bundleIdentifier_(std::move(bundleIdentifier)) {}

private:
    const std::string bundleIdentifier_;
    mutable std::mutex m_;
    std::weak_ptr<AFVeloraTaskmasterDelegate> delegate_;
    bool awaitsOutcome_ = false;

    // Requests waiting for their answers, by identifier (bounded: the oldest is failed first).
    struct PendingAnswer {
        Completion completion;
        uint64_t generation = 0;
    };
    Completion takePending_(const std::string& requestId, std::optional<uint64_t> generation = std::nullopt);
    void launchForRequest_(const plist::Value& request, const std::string& requestId, bool withRequest);
    bool awaitsAnswers_ = false;
    double answerTimeout_ = kAFVeloraDefaultTaskAnswerTimeout;
    uint64_t nextGeneration_ = 0;
    std::map<std::string, PendingAnswer> pending_;
};

// An application's report as it travels: the bundle identifier it names and the outcome (a
// dictionary). A message of another form is an error naming what is wrong.
struct AFVeloraPunchoutOutcomeMessage {
    std::string bundleIdentifier;
    plist::Value outcome;
};
Result<AFVeloraPunchoutOutcomeMessage> AFVeloraPunchoutOutcomeMessageFromPlist(const plist::Value& message);
plist::Value AFVeloraPunchoutOutcomeMessageToPlist(const AFVeloraPunchoutOutcomeMessage& message);

// The application's side: sends its outcome to the assistant. Fails only when the outcome is not
// a dictionary; whether the assistant takes it is its decision.
Status AFVeloraReportPunchoutOutcome(const std::string& bundleIdentifier, const plist::Value& outcome);

// The assistant's side: listens on kAFVeloraPunchoutOutcomeServiceName and hands each taken
// outcome to its application's taskmaster.
class AFVeloraPunchoutOutcomeListener : public std::enable_shared_from_this<AFVeloraPunchoutOutcomeListener> {
public:
    // The process that runs an application now (0: none); the app-launch service unless replaced.
    using ProcessResolver = std::function<void(const std::string& bundleIdentifier, std::function<void(int32_t pid)> reply)>;

    // None when the name cannot be served (another process serves it).
    static std::shared_ptr<AFVeloraPunchoutOutcomeListener> listen(ProcessResolver resolver = nullptr);
    void cancel();
    ~AFVeloraPunchoutOutcomeListener();

    // A received message from the process pid that started at senderStartTime (clock ticks after
    // boot), both as the kernel named the sender when it connected (also for tests without a
    // connection). The pid alone names whichever process holds it when the outcome is judged.
    void handleMessage(const plist::Value& message, int32_t senderPid, uint64_t senderStartTime);

private:
    AFVeloraPunchoutOutcomeListener() = default;
    void handleEvent_(const std::shared_ptr<qpc::Object>& peer, const std::shared_ptr<qpc::Object>& event);

    ProcessResolver resolver_;
    std::shared_ptr<qpc::Object> listener_;
};

}  // namespace kestros::af
