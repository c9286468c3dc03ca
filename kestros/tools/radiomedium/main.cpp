// kestros-radio-medium: the radio medium that several device roots share. It serves the medium on
// the Unix socket named by --socket or by "KESTROS_RADIO_MEDIUM" until SIGINT or SIGTERM; each
// device's programs join it with that variable set. When a medium already serves there it says so
// and ends: the later devices join that one.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kestros/bt/MediumBroker.h"

using namespace kestros;

namespace {
const char* kUsage =
    "usage: kestros-radio-medium [--socket PATH] [--mode OCTAL]\n"
    "Serves the radio medium on PATH (default: $KESTROS_RADIO_MEDIUM) until SIGINT or SIGTERM,\n"
    "unless one already serves there (it then ends, and the programs join that one).\n"
    "The socket is open to its owner only unless --mode widens it (0666 when the device's\n"
    "programs run as other users).\n";

bt::MediumBroker* gBroker = nullptr;

void onSignal(int) {
    if (gBroker) gBroker->stop();
}
}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv(bt::kRadioMediumEnvironment);
    std::string path = env ? env : "";
    std::optional<mode_t> mode;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            char* end = nullptr;
            unsigned long m = std::strtoul(argv[++i], &end, 8);
            if (!end || *end || m > 0777) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            mode = mode_t(m);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A second device run with the same socket joins the medium the first one serves.
    if (bt::MediumBroker::served(path)) {
        std::printf("kestros-radio-medium: a radio medium already serves %s; programs run with %s=%s join it\n",
                    path.c_str(), bt::kRadioMediumEnvironment, path.c_str());
        return 0;
    }
    auto broker = bt::MediumBroker::listen(path);
    if (!broker.ok()) {
        std::fprintf(stderr, "kestros-radio-medium: %s\n", broker.error().description().c_str());
        return 1;
    }
    if (mode && ::chmod(path.c_str(), *mode) != 0) {
        std::fprintf(stderr, "kestros-radio-medium: chmod %s: %s\n", path.c_str(), std::strerror(errno));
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
