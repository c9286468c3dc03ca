// kestros-axapp: a fixture application. Loads an element tree from a JSON fixture, serves it to
// assistive technology like an application's own elements, registers with the system-wide
// accessibility server (and again after that server restarts), logs every action performed on
// it (standard error and the action log under the device root) and posts its notifications,
// among them the fixture's notification script, run once the application is served.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestros/accessibility/AXApplicationServer.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace {

const char* kUsage =
    "usage: kestros-axapp --fixture PATH [--front] [--bundle ID] [--name NAME] [--script-delay SECONDS]\n"
    "  Serves the fixture's elements as an application; PATH is a device path (in KESTROS_ROOT) or a\n"
    "  file. --front comes to the front at once; --bundle and --name replace the fixture's.\n"
    "  Actions performed are logged to standard error and to\n"
    "  /var/mobile/Library/Logs/Accessibility/actions-<bundle>.log (a screen reader's announcement-finished\n"
    "  notice is action 2025). The fixture's \"script\" runs once served, SECONDS (default 0) later.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace kestros::accessibility;
    std::string fixturePath, bundle, name, scriptDelayText;
    bool front = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--front") {
            front = true;
        } else if ((a == "--fixture" && value(fixturePath)) || (a == "--bundle" && value(bundle)) ||
                   (a == "--name" && value(name)) || (a == "--script-delay" && value(scriptDelayText))) {
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    double scriptDelay = 0;
    if (!scriptDelayText.empty()) {
        char* end = nullptr;
        scriptDelay = std::strtod(scriptDelayText.c_str(), &end);
        if (!end || *end != '\0' || !std::isfinite(scriptDelay) || scriptDelay < 0 || scriptDelay > 86400) {
            std::fputs("kestros-axapp: --script-delay is 0 to 86400 seconds\n", stderr);
            return 2;
        }
    }
    if (fixturePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::filesystem::path file = fixturePath;
    std::error_code ec;
    if (file.is_absolute() && std::filesystem::exists(kestros::root::path(fixturePath), ec)) file = kestros::root::path(fixturePath);
    auto loaded = AXFixtureApplication::fromFile(file);
    if (!loaded) {
        std::fprintf(stderr, "kestros-axapp: %s\n", loaded.error().localizedDescription().c_str());
        return 1;
    }
    auto app = *loaded;
    app->setPid(getpid());
    if (!bundle.empty()) app->setBundleIdentifier(bundle);
    if (!name.empty()) app->setName(name);
    const AXApplicationInfo info = app->info();
    app->setNotificationHandler([](AXNotification kind, const kestros::plist::Value& data) {
        if (auto posted = postNotification(kind, data); !posted)
            std::fprintf(stderr, "kestros-axapp: notification %d not posted: %s\n", kind,
                         posted.error().localizedDescription().c_str());
    });
    auto server = AXApplicationServer::create(info, app);
    if (auto registered = server->registerWithSystemServer(front); !registered) {
        std::fprintf(stderr, "kestros-axapp: %s\n", registered.error().localizedDescription().c_str());
        return 1;
    }
    // A restarted system-wide server knows no applications: register again (behind the front).
    registerSystemWideServerDeathCallback([server] {
        if (auto again = server->registerWithSystemServer(false); !again)
            std::fprintf(stderr, "kestros-axapp: registering again failed: %s\n", again.error().localizedDescription().c_str());
        else
            std::fprintf(stderr, "kestros-axapp: registered again\n");
    });
    std::printf("kestros-axapp: serving %s (%zu elements) as pid %d\n", info.bundleIdentifier.c_str(),
                app->readingOrder().size(), int(getpid()));
    std::fflush(stdout);
    if (!app->script().empty()) {
        std::fprintf(stderr, "kestros-axapp: script of %zu notifications starts in %g s\n", app->script().size(), scriptDelay);
        app->runScript(scriptDelay);
    }
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
