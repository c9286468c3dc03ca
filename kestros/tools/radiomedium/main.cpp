// kestros-radio-medium: the radio medium that several device roots share. It serves the medium on
// the Unix socket named by --socket or by "KESTROS_RADIO_MEDIUM" until SIGINT or SIGTERM; each
// device's programs join it with that variable set.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestros/bt/MediumBroker.h"

using namespace kestros;

namespace {
const char* kUsage =
    "usage: kestros-radio-medium [--socket PATH]\n"
    "Serves the radio medium on PATH (default: $KESTROS_RADIO_MEDIUM) until SIGINT or SIGTERM.\n";

bt::MediumBroker* gBroker = nullptr;

void onSignal(int) {
    if (gBroker) gBroker->stop();
}
}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv(bt::kRadioMediumEnvironment);
    std::string path = env ? env : "";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    auto broker = bt::MediumBroker::listen(path);
    if (!broker.ok()) {
        std::fprintf(stderr, "kestros-radio-medium: %s\n", broker.error().description().c_str());
        return 1;
    }
    gBroker = broker->get();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("kestros-radio-medium: serving %s\n", path.c_str());
    std::fflush(stdout);
    (*broker)->run();
    gBroker = nullptr;
    return 0;
}
