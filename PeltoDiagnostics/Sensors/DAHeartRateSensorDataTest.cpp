#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Drivers/ZRBFerrox.h"
#include "PeltoDiagnostics/Sensors/DAPresenceDataSerial.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

namespace {

// An input summary as the log shows data: "<0a1b...>".
std::string hexBytes(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out + ">";
}

}  // namespace

int64_t DAHeartRateSensorDataTest::checkPresence() {
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().heartRateSensorComponent());
    auto queue = kestros::dispatch::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto driver = ZRBFerrox::create();
    if (!driver) return kDATestStatusNotFound;
    const uint8_t savedSchedule = driver->scanSchedule();
    driver->setScanSchedule(kCheckScanSchedule);

    // Shared with the handler, which may outlive the wait.
    struct State {
        std::atomic<bool> found{false};
        std::once_flag first;
        kestros::dispatch::Semaphore semaphore{0};
        // The start runs on a global queue and may come only after the wait is over: once the
        // check has stopped the updates it must not start them again.
        std::mutex startMutex;
        bool stopped = false;
    };
    auto state = std::make_shared<State>();
    auto startQueue = startQueue_ ? startQueue_ : kestros::dispatch::Queue::global();
    startQueue->async([driver, queue, state] {
        std::lock_guard l(state->startMutex);
        if (state->stopped) return;
        driver->startFerroxUpdatesToQueue(queue, [state](const std::shared_ptr<ZRBFerroxData>& data,
                                                          const std::optional<DAError>&) {
            // Any call counts, whatever it carries; only the first is logged.
            std::call_once(state->first, [&] {
                DALogLazy(kDALogDebug, [&] {
                    return "Heart Rate Sensor input summary data: " + (data ? hexBytes(data->summary()) : std::string("(null)"));
                });
                state->found = true;
                state->semaphore.signal();
            });
        });
    });
    state->semaphore.wait(std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(kWaitSeconds)));
    {
        std::lock_guard l(state->startMutex);
        state->stopped = true;
        driver->stopFerroxUpdates();
    }
    queue->waitUntilAllOperationsAreFinished();
    driver->setScanSchedule(savedSchedule);
    if (state->found) return kDATestStatusPassed;
    DALog(kDALogError, "Heart Rate Sensor not found.");
    return kDATestStatusNotFound;
}

}  // namespace diagnostics
