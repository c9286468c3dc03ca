// A best-app client in a process of its own: prints every suggestion it hears until stopped.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>

#include "kestros/activity/UserActivity.h"

namespace {

class Printer : public kestros::activity::BestAppSuggestionManagerDelegate {
public:
    void bestAppSuggestionChanged(const kestros::activity::BestAppSuggestion& s) override {
        std::printf("best app: %s bundle=%s uuid=%s\n", s.activityType.c_str(), s.bundleIdentifier.value_or("-").c_str(),
                    s.uuid.value_or("-").c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main() {
    // Blocked before any thread starts, so that only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto printer = std::make_shared<Printer>();
    auto manager = kestros::activity::BestAppSuggestionManager::create(printer);
    manager->startListeningForBestAppSuggestions();
    std::printf("listening\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    manager->stopListeningForBestAppSuggestions();
    return 0;
}
