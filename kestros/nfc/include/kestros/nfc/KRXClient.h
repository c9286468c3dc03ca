#pragma once

// The platform's power and performance activity client: a daemon asks for admission of an
// activity at a level before it begins and reports the stop when it ends; the activity manager
// counts running activities per client and level. Here the manager is in-process and its answers
// can be set (and every call is recorded) for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::nfc {

inline constexpr const char* kKRXErrorDomain = "com.quillon.krx";
// Every call is also appended here (under the device root) as one JSON line, so that a test can
// read what a daemon in another process asked of its activity manager.
inline constexpr const char* kKRXCallsPath = "/var/run/kestros/krx/calls.jsonl";

class KRXClient {
public:
    // admitted, and the manager's reason when it refuses.
    using AdmissionHandler = std::function<void(bool admitted, const std::string& reason)>;

    // The one client of a representation ("<id>/<attribute>:<value>,..."); none, with *error
    // set when given, when the representation is empty or the manager is unavailable.
    static std::shared_ptr<KRXClient> sharedInstanceWithClientRepresentation(const std::string& representation,
                                                                             std::optional<Error>* error);

    // False, with *error set, when the request could not be made; else true, and the handler is
    // called once, later, on a queue of the client's own (never on the caller's stack).
    bool admissionCheckWithLevel(int64_t level, const plist::Value& options, std::optional<Error>* error,
                                 AdmissionHandler handler);
    // False, with *error set, when the stop could not be taken (none running at that level).
    bool activityStoppedWithLevel(int64_t level, const plist::Value& options, std::optional<Error>* error);

    const std::string& clientRepresentation() const { return representation_; }
    // Activities admitted and not yet stopped at a level.
    int64_t runningActivities(int64_t level) const;

    explicit KRXClient(std::string representation) : representation_(std::move(representation)) {}

private:
    std::string representation_;
};

// Test controls of the in-process activity manager. Everything is reset by reset().
namespace krx_testing {

struct AdmissionAnswer {
    // The call itself fails (returns false) with this error; the handler is not called.
    std::optional<Error> callError;
    // The call returns true but still fills the error output.
    std::optional<Error> softError;
    bool admitted = true;
    std::string reason = "admitted";
    // When the handler runs, on the process clock; never when `answers` is false (the request
    // was taken, the admission is never told and nothing runs).
    time::Duration delay{0};
    bool answers = true;
};

struct StopAnswer {
    std::optional<Error> callError;
};

struct Call {
    std::string operation;  // "sharedInstance", "admissionCheck", "activityStopped"
    std::string representation;
    int64_t level = 0;
    // The line as the recorder keeps it: {"op":...,"client":...,"level":...}
    std::string json() const;
};

void setAvailable(bool available);
void setAdmissionAnswer(AdmissionAnswer answer);
void setStopAnswer(StopAnswer answer);
std::vector<Call> calls();
// The lines of kKRXCallsPath, in order, whoever wrote them.
std::vector<std::string> recordedCallLines();
// Forgets every client, answer and recorded call.
void reset();

}  // namespace krx_testing

}  // namespace kestros::nfc
