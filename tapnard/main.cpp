// tapnard: the NFC daemon. It watches the termination signals, starts its observers, runs at
// its priority on its root queue, lets the metrics be queried, gives the hardware manager its
// loyalty agents, starts its service and runs the main run loop until a signal stops it; a
// signal during that start-up ends it at once.
#include <signal.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFMemoryObserver.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/nfc/NFRootQueue.h"
#include "kestros/runloop/RunLoop.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFLoyaltyAgent.h"

namespace {

// SIGKILL can be neither ignored nor watched; it stays in the table all the same.
constexpr std::array<int, 5> kSignals = {SIGINT, SIGTERM, SIGKILL, SIGQUIT, SIGHUP};
constexpr int kPriority = 50;

// Set once the service is started. Making the hardware manager may wait seconds for the telephony
// daemon's answer; a signal before then has no service to stop and ends the process at once,
// rather than waiting for that start-up to finish (and making the manager itself when the signal
// came first).
std::atomic<bool> gServing{false};

void signalHandler(int signal) {
    tapnard::NFLogFunction(tapnard::NFLogUnit::ProcessEntry, 5, "signalHandler", __LINE__, "Received signal: %d",
                           signal);
    if (!gServing.load()) {
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
    tapnard::NFHardwareManager::sharedHardwareManager()->stop();
    kestros::runloop::RunLoop::main()->stop();
}

std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> watchSignals() {
    std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> sources;
    for (int signal : kSignals) {
        ::signal(signal, SIG_IGN);
        auto source = kestros::dispatch::SignalSource::create(signal, kestros::dispatch::Queue::global());
        if (!source) continue;
        source->setHandler([signal] { signalHandler(signal); });
        source->resume();
        sources.push_back(std::move(source));
    }
    return sources;
}

std::unique_ptr<kestros::nfc::NFPreferenceObserver> startPreferenceObserver() {
    auto observer = std::make_unique<kestros::nfc::NFPreferenceObserver>();
    observer->setCallback([] { tapnard::NFHardwareManager::sharedHardwareManager()->preferencesDidChange(); });
    observer->start();
    return observer;
}

std::unique_ptr<kestros::nfc::NFMemoryObserver> startMemoryObserver() {
    auto observer = std::make_unique<kestros::nfc::NFMemoryObserver>();
    observer->start();
    return observer;
}

void installRootQueue() {
    kestros::nfc::NFSetRootQueue(kestros::nfc::NFCreateRootQueue("tapnard", kPriority));
}

}  // namespace

int main() {
    kestros::log::openlog("tapnard", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto signals = watchSignals();
    auto preferences = startPreferenceObserver();
    auto memory = startMemoryObserver();
    kestros::nfc::NFSetThreadPriority(kPriority);
    installRootQueue();
    kestros::nfc::NFMTXLogger::sharedMTXLogger().enableQueryMetricsListener();
    auto manager = tapnard::NFHardwareManager::sharedHardwareManager();
    // Each value-added service session answers the terminal through a loyalty agent of its own.
    manager->setLoyaltyAgentFactory([] { return tapnard::NFLoyaltyAgent::init(); });
    manager->start();
    gServing.store(true);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
