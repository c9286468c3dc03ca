/*
 * Runs the contacts sort data reset on a background queue while the calling thread keeps turning
 * its run loop until the reset is done. A function installed with setContactsReset() runs
 * unconditionally; without one, the marker file decides whether there is anything to do.
 */
#include <atomic>
#include <mutex>

#include "Whirlex/Testing/WLXMaintenanceServices.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
struct ResetState {
    std::mutex m;
    std::function<void()> reset;
};
ResetState& resetState() {
    static auto* s = [] {
        auto* created = new ResetState;
        registerSingletonReset([created] {
            // Clears the installed function but keeps the state object, so the mutex stays usable.
            std::lock_guard lock(created->m);
            created->reset = nullptr;
        });
        return created;
    }();
    return *s;
}

void platformContactsReset() {
    std::error_code ec;
    auto marker = WLXAddressBookResetHack::staleSortDataMarker();
    // The error_code overloads do not throw; a failed check counts as no marker.
    if (!std::filesystem::exists(marker, ec)) return;
    // The sort keys would be rebuilt here; the store then clears its mark.
    std::filesystem::remove(marker, ec);
}
}  // namespace

std::filesystem::path WLXAddressBookResetHack::staleSortDataMarker() {
    return root::path("/var/mobile/Library/AddressBook/SortDataIsStale");
}

void WLXAddressBookResetHack::setContactsReset(std::function<void()> reset) {
    std::lock_guard lock(resetState().m);
    resetState().reset = std::move(reset);
}

void WLXAddressBookResetHack::resetSortDataInProcessIfNeeded() {
    ran_ = true;
    std::function<void()> reset;
    {
        // Copied under the lock and called without it, so a running reset does not block
        // setContactsReset().
        std::lock_guard lock(resetState().m);
        reset = resetState().reset;
    }
    const bool timing = prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey("ABAddressBookTiming");
    const double start = time::absoluteTime();
    if (timing) KESTROS_LOG(log::kDebug, "Starting ABAddressBookResetSortDataInProcessIfNeeded");
    if (!reset) {
        // The contacts store's own call answers at once when nothing is stale: nothing to wait for.
        std::error_code ec;
        if (std::filesystem::exists(staleSortDataMarker(), ec)) reset = platformContactsReset;
        else {
            if (timing)
                KESTROS_LOG(log::kDebug, "Took {} seconds to complete ABAddressBookResetSortDataInProcessIfNeeded",
                            time::absoluteTime() - start);
            return;
        }
    }

    // Keeps the run below waiting on something; its signal wakes it when the reset is done.
    auto loop = runloop::RunLoop::current();
    auto source = runloop::Source::create([] {});
    loop->addSource(source, runloop::kCommonModes);
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch::Queue::global(dispatch::Priority::High)->async([reset, done, source, loop] {
        reset();
        // Set before the signal, so the woken loop finds it true.
        done->store(true, std::memory_order_release);
        source->signal();
        loop->wakeUp();
    });
    while (!done->load(std::memory_order_acquire)) loop->runInMode(runloop::kDefaultMode, 10.0, true);
    if (timing)
        KESTROS_LOG(log::kDebug, "Took {} seconds to complete ABAddressBookResetSortDataInProcessIfNeeded",
                    time::absoluteTime() - start);
    // Takes the source out of use, since it served this one wait only.
    source->invalidate();
}

}  // namespace whirlex
