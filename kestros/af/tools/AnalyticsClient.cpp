// A program that stages analytics events with the assistant daemon, as an app does through the
// shared analytics object: each argument is an event type logged now; "--malformed" also sends
// one event the daemon must refuse. It waits until the daemon has taken everything in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestros/af/AFAnalytics.h"
#include "kestros/plist/Value.h"

int main(int argc, char** argv) {
    namespace af = kestros::af;
    auto& analytics = af::AFAnalytics::sharedAnalytics();
    analytics.configureForClient();
    af::AFAnalyticsServiceClient raw;
    int logged = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--malformed") {
            raw.stageRawEvent(kestros::plist::Value::dictionary({{"type", kestros::plist::Value("sixty-one")}}));
            continue;
        }
        char* end = nullptr;
        const long long type = std::strtoll(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0') {
            std::fprintf(stderr, "usage: %s [--malformed] event-type...\n", argv[0]);
            return 64;
        }
        analytics.logEventWithType(type, kestros::plist::Value::dictionary({{"argument", kestros::plist::Value(int64_t(i))}}));
        ++logged;
    }
    if (!raw.barrier()) {
        std::fprintf(stderr, "the assistant's analytics service did not answer\n");
        return 1;
    }
    const bool answered = analytics.waitUntilStaged();
    std::printf("staged %d analytics events (%s)\n", logged, answered ? "taken in" : "not answered");
    std::fflush(stdout);
    return answered ? 0 : 1;
}
