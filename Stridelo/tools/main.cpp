// stridelo-session: one workout session over a workout script on a device root.
#include <cstdio>
#include <string>
#include <vector>

#include "Stridelo/tools/SRLSessionRunner.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto options = stridelo::runner::parseRunnerOptions(arguments);
    if (!options) {
        // Help arrives as an error with code 0: its text goes to stdout with status 0. Other
        // errors go to stderr with the usage and status 2, which runSession's documented statuses
        // leave free.
        const bool help = options.error().code() == 0;
        std::fprintf(help ? stdout : stderr, "%s%s", options.error().localizedDescription().c_str(),
                     help ? "" : ("\n" + stridelo::runner::runnerUsage()).c_str());
        return help ? 0 : 2;
    }
    return stridelo::runner::runSession(*options);
}
