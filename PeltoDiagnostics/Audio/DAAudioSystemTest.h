#pragma once

// The audio quality test (test 3909): for each output route the server names it plays each listed
// signal file at the given system volume while recording the built-in microphone, and reports for
// every (output, input, file) the peak cross-correlation level in dB as "dbValues". It fails with
// a negative code (DAAudioQualityErrorDomain) when a step fails, when headphones are on the route
// or when the test is disturbed (motion, an accessory leaving, an audio interruption).
//
// Threads: the work runs on the operation's thread and blocks it for each recording; a cancel may
// come from the coordinator's thread and a disturbance from the thread that posts it. Lock order:
// this test's lock, then the device's, then the recording's.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Audio/DAAudioDevice.h"
#include "PeltoDiagnostics/Audio/DAAudioQualityError.h"
#include "PeltoDiagnostics/Audio/DASignalData.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"
#include "kestros/notify/NotificationCenter.h"

namespace diagnostics {

inline constexpr int64_t kDAAudioSystemTestID = 3909;

class DAAudioSystemTest : public DATestOperation {
public:
    DAAudioSystemTest();
    ~DAAudioSystemTest() override;

    void start() override;
    void finish() override;
    void cancel() override;

    // Result data {} and status = the error's code, then cancel and finish. Only the first
    // failure counts; a later cancel or finish keeps it.
    void failedToExecuteWithError(const DAError& error);
    void cleanUpResults(std::vector<std::vector<DASignalDataArray>>& results);
    void setUpEventNotifications();
    void receivedNotification(const kestros::notify::Notification& notification);
    void startAudioQualityTest();

    static bool setCode(int64_t code, std::optional<DAError>* error) { return DAAudioQualitySetCode(code, error); }

    std::shared_ptr<DAAudioDevice> audioDevice() const;
    void setAudioDevice(std::shared_ptr<DAAudioDevice> device);

private:
    // Cancelled, or failed by a disturbance: either way no more files are played.
    bool stopped() const;
    void removeObservers();

    mutable std::mutex mutex_;  // the test's lock
    std::shared_ptr<DAAudioDevice> audioDevice_;
    bool failed_ = false;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<std::string> allowedAccessoryModels_;
};

}  // namespace diagnostics
