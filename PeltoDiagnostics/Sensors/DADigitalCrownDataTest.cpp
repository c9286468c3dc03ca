#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"

#include <atomic>
#include <mutex>

#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"

namespace diagnostics {

int64_t DADigitalCrownDataTest::checkPresence() {
    auto status = std::make_shared<std::atomic<int64_t>>(kDATestStatusNotFound);
    auto queue = kestros::dispatch::OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto driver = ZRBVesmo::create();
    if (!driver) return kDATestStatusNotFound;
    const uint32_t savedMode = driver->operatingMode();

    auto runLoop = kestros::runloop::RunLoop::current();
    // The handler stops the loop only while the check still runs it: a frame that comes later
    // must not leave a stop behind for the next user of this thread's loop.
    struct Wait {
        std::mutex mutex;
        bool waiting = true;
        bool stopped = false;
    };
    auto wait = std::make_shared<Wait>();
    std::weak_ptr<kestros::runloop::RunLoop> weakLoop = runLoop;
    runLoop->performBlock({kestros::runloop::kDefaultMode}, [driver, queue, status, weakLoop, wait] {
        driver->setOperatingMode(kCheckOperatingMode);
        driver->startVesmoImageUpdatesToQueue(queue, [status, weakLoop, wait](const std::shared_ptr<ZRBVesmoImageData>& frame,
                                                                              const std::optional<DAError>&) {
            int64_t expected = kDATestStatusNotFound;
            if (!status->compare_exchange_strong(expected, kDATestStatusPassed)) return;
            DALogLazy(kDALogDebug, [&] { return "Crown image data: " + (frame ? frame->description() : std::string("(null)")); });
            std::lock_guard l(wait->mutex);
            if (!wait->waiting) return;
            wait->stopped = true;
            if (auto loop = weakLoop.lock()) loop->stop();
        });
    });
    const auto ran = runLoop->runInMode(kestros::runloop::kDefaultMode, kWaitSeconds);
    bool staleStop = false;
    {
        std::lock_guard l(wait->mutex);
        wait->waiting = false;
        // Stopped just after the wait had ended on its own: the stop is still pending.
        staleStop = wait->stopped && ran != kestros::runloop::RunResult::Stopped;
    }
    driver->stopVesmoImageUpdates();
    queue->waitUntilAllOperationsAreFinished();
    if (staleStop) {
        // A queued block keeps the mode from reading as empty, so the run takes the stop.
        runLoop->performBlock({kestros::runloop::kDefaultMode}, [] {});
        runLoop->runInMode(kestros::runloop::kDefaultMode, 0.0);
    }
    driver->setOperatingMode(savedMode);
    const int64_t result = status->load();
    if (result != kDATestStatusPassed) DALog(kDALogError, "crown was not found");
    return result;
}

}  // namespace diagnostics
