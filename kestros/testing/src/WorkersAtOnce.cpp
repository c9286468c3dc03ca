#include "kestros/testing/WorkersAtOnce.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "kestros/dispatch/Queue.h"

namespace kestros::testing {

WorkersAtOnceResult callOnWorkersAtOnce(int workers, std::chrono::milliseconds wait, std::function<bool()> call) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        int started = 0;
        int finished = 0;
        int succeeded = 0;
    };
    // Shared with the blocks: one still waiting after the caller gave up must find it alive.
    auto shared = std::make_shared<Shared>();
    auto body = std::make_shared<std::function<bool()>>(std::move(call));
    for (int i = 0; i < workers; ++i) {
        dispatch::Queue::global()->async([shared, body, workers, wait] {
            {
                std::unique_lock l(shared->m);
                if (++shared->started == workers) shared->cv.notify_all();
                shared->cv.wait_for(l, wait, [&] { return shared->started == workers; });
            }
            bool ok = (*body)();
            std::lock_guard l(shared->m);
            if (ok) ++shared->succeeded;
            ++shared->finished;
            shared->cv.notify_all();
        });
    }
    std::unique_lock l(shared->m);
    WorkersAtOnceResult r;
    r.allFinished = shared->cv.wait_for(l, wait, [&] { return shared->finished == workers; });
    r.succeeded = shared->succeeded;
    return r;
}

}  // namespace kestros::testing
