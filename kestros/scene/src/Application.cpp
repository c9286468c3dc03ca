/*
 * Holds the process's application object and carries it from launch to exit. applicationMain
 * builds the application and its delegate from factories registered by name, launches through the
 * delegate, makes the application active and runs the main run loop until SIGTERM or SIGINT. The
 * factories must therefore be registered before applicationMain is called. The other methods serve
 * the running application: they open addresses by scheme, drop touches while interaction is
 * ignored, and record snapshot requests and test reports. The factory maps are guarded by a mutex;
 * the shared application and its members are used here without one.
 */
#include "kestros/scene/Application.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/scene/ApplicationLaunchClient.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/SystemService.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::scene {

namespace {

// Function-local statics are built on first use, so static initializers in other source files can
// register classes whatever order they run in.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::function<ApplicationPtr()>>& applicationClasses() {
    static std::map<std::string, std::function<ApplicationPtr()>> m;
    return m;
}
std::map<std::string, std::function<ApplicationDelegatePtr()>>& delegateClasses() {
    static std::map<std::string, std::function<ApplicationDelegatePtr()>> m;
    return m;
}
ApplicationPtr& sharedApplication() {
    static ApplicationPtr app;
    return app;
}

}  // namespace

ApplicationPtr Application::shared() { return sharedApplication(); }
void Application::setShared(ApplicationPtr app) { sharedApplication() = std::move(app); }

// The "will" callbacks run while state_ still has the old value, the "did" callbacks after it has
// the new one. Background to Active gives applicationWillEnterForeground, then
// applicationDidBecomeActive; Active to Background gives applicationWillResignActive, then
// applicationDidEnterBackground. Setting the current state again calls nothing.
void Application::setApplicationState(ApplicationLifecycleState state) {
    if (state == state_) return;
    const ApplicationLifecycleState from = state_;
    // One copy serves the whole change, so the same delegate hears both halves even if a callback
    // sets another.
    auto d = delegate_;
    if (from == ApplicationLifecycleState::Active && d) d->applicationWillResignActive(*this);
    if (from == ApplicationLifecycleState::Background && d) d->applicationWillEnterForeground(*this);
    state_ = state;
    if (!d) return;
    if (state == ApplicationLifecycleState::Background) d->applicationDidEnterBackground(*this);
    if (state == ApplicationLifecycleState::Active) d->applicationDidBecomeActive(*this);
}

void Application::updateSnapshotForBackgroundApplication(bool flag) {
    // Bounded: an application asking again and again must not grow this without end.
    constexpr size_t kMaxRecordedSnapshotUpdates = 256;
    if (snapshotUpdateRequests_.size() >= kMaxRecordedSnapshotUpdates)
        snapshotUpdateRequests_.erase(snapshotUpdateRequests_.begin());
    snapshotUpdateRequests_.push_back(flag);
    KESTROS_LOG(log::kDebug, "snapshot update requested ({})", flag ? "foreground" : "background");
    if (snapshotUpdateObserver_) snapshotUpdateObserver_(flag);
}

namespace {

// The scheme of an address ("activity" of "activity://setup?x=1"), lower-cased; empty when the
// text has none (RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":").
std::string urlScheme(const std::string& url) {
    const auto colon = url.find(':');
    // A colon at 0, as in "://x", leaves no scheme, and a scheme may have at most 64 characters.
    if (colon == std::string::npos || colon == 0 || colon > 64) return {};
    std::string scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
    for (char& c : scheme) {
        // One bad character rejects the whole text: "My-App:open" gives "my-app", while "a b:c"
        // gives an empty string because of the space. The casts matter, since the ctype functions
        // are undefined for negative char values.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

}  // namespace

bool Application::canOpenURL(const std::string& url) const {
    const std::string scheme = urlScheme(url);
    return !scheme.empty() && !ApplicationLibrary::sharedInstance().applicationsForURLScheme(scheme).empty();
}

void Application::openURL(const std::string& url, std::function<void(std::optional<Error>)> completion) {
    // A set opener takes over completely: the scheme is not examined here, and calling the
    // completion is left to the opener.
    if (urlOpener_) {
        urlOpener_(url, std::move(completion));
        return;
    }
    const std::string scheme = urlScheme(url);
    auto apps = scheme.empty() ? std::vector<ApplicationInfoPtr>{} : ApplicationLibrary::sharedInstance().applicationsForURLScheme(scheme);
    // The first application in the library's order is the one opened; an address without a scheme
    // ends here too, with an empty list.
    if (apps.empty() || !apps.front()) {
        KESTROS_LOG(log::kNotice, "no application opens addresses of the scheme \"{}\"", scheme);
        // Called synchronously, before openURL returns, so the caller must be ready for its
        // completion by then.
        if (completion)
            completion(Error(kOpenApplicationErrorDomain, kOpenApplicationErrorBundleUnavailable, "No application opens the address"));
        return;
    }
    // The application receives the full address in the payload, not just the scheme that selected
    // it.
    ApplicationLaunchClient::sharedInstance().openApplication(
        apps.front()->bundleIdentifier, plist::Value::dictionary({{kOpenApplicationOptionPayloadURL, plist::Value(url)}}),
        std::move(completion));
}

void Application::statusBarTouchesEnded() {
    if (auto d = delegate_) d->applicationStatusBarTouchesEnded(*this);
}

// Calls nest: after two begins, touches are ignored until the second end.
void Application::beginIgnoringInteractionEvents() { ++ignoringInteractionEvents_; }

void Application::endIgnoringInteractionEvents() {
    // An unmatched end is logged and skipped, which keeps the count from passing below zero and
    // upsetting later pairs.
    if (ignoringInteractionEvents_ == 0) {
        KESTROS_LOG(log::kWarning, "endIgnoringInteractionEvents without a matching begin");
        return;
    }
    --ignoringInteractionEvents_;
}

// Decides once per touch, at "began", and holds to it until the touch finishes. If touch 7 begins
// while events are ignored, it is listed and dropped; should the ignoring end before its next
// event, that event is still dropped, and "ended" is dropped as well and takes 7 off the list. The
// window thus never sees the tail of a touch whose start it missed.
bool Application::dropsInteractionEvent(const plist::Value& event) {
    // A client that never ends its touches cannot grow the list.
    constexpr size_t kMaxDroppedTouches = 16;
    const auto* type = event.get("EventType");
    // Events of other types pass even while interaction is ignored.
    if (!type || !type->isString() || type->stringValue() != "Touch") return false;
    const auto* phaseValue = event.get("Phase");
    const std::string phase = phaseValue && phaseValue->isString() ? phaseValue->stringValue() : std::string();
    const auto* id = event.get("TouchID");
    // Touches without an id all count as touch 0 and share one entry.
    const int64_t touch = id ? id->asInt64() : 0;
    auto dropped = std::find(droppedTouches_.begin(), droppedTouches_.end(), touch);
    const bool finishes = phase == "ended" || phase == "cancelled";
    if (phase == "began") {
        // An id that begins again while listed never reported its end; the stale entry goes first,
        // so the new touch is judged afresh and an id is listed at most once.
        if (dropped != droppedTouches_.end()) droppedTouches_.erase(dropped);
        if (!isIgnoringInteractionEvents()) return false;
        if (droppedTouches_.size() >= kMaxDroppedTouches) droppedTouches_.erase(droppedTouches_.begin());
        droppedTouches_.push_back(touch);
        return true;
    }
    if (dropped != droppedTouches_.end()) {
        if (finishes) droppedTouches_.erase(dropped);
        return true;
    }
    // A touch that began before the lock was taken goes on to its end, so the window never holds
    // a touch that does not finish.
    return false;
}

void Application::recordTestReport(std::string report) {
    // Every run a runner asks for adds some: the latest are kept, as for snapshot requests.
    constexpr size_t kMaxRecordedTestReports = 256;
    // Makes room before the append: with 256 reports, 256 - 256 + 1 = 1 is erased, and the push
    // brings the list back to 256.
    if (testReports_.size() >= kMaxRecordedTestReports)
        testReports_.erase(testReports_.begin(), testReports_.begin() + long(testReports_.size() - kMaxRecordedTestReports + 1));
    testReports_.push_back(report);
    // A copy of both: the observer may record again or replace itself.
    if (auto observer = testReportObserver_) observer(report);
}

void Application::finishedTest(const std::string& name, const plist::Value& results) {
    auto json = plist::encodeJson(results, false);
    // Results that cannot be encoded are reported as "{}", so the report keeps its form and the
    // test still counts as finished.
    std::string text = json ? *json : std::string("{}");
    recordTestReport("finished " + name + " " + text);
    KESTROS_LOG(log::kNotice, "test finished: {} {}", name, text);
}

void Application::failedTest(const std::string& name) {
    recordTestReport("failed " + name);
    KESTROS_LOG(log::kNotice, "test failed: {}", name);
}

void Application::startedTest(const std::string& name) {
    recordTestReport("started " + name);
    KESTROS_LOG(log::kNotice, "test started: {}", name);
}

void Application::startedSubTest(const std::string& subTest, const std::string& name) {
    recordTestReport("started " + subTest + " for " + name);
    KESTROS_LOG(log::kNotice, "test started: {} for {}", subTest, name);
}

void Application::finishedSubTest(const std::string& subTest, const std::string& name) {
    recordTestReport("finished " + subTest + " for " + name);
    KESTROS_LOG(log::kNotice, "test finished: {} for {}", subTest, name);
}

// False also when there is no delegate. Options that are not a dictionary are replaced by an empty
// one, so the delegate can rely on the type.
bool Application::runTest(const std::string& name, const plist::Value& options) {
    auto d = delegate_;
    return d && d->applicationRunTest(*this, name, options.isDictionary() ? options : plist::Value::dictionary({}));
}

// Never fails: null, empty, oversized, malformed or non-dictionary text all yield an empty
// dictionary, and a launch goes on without options.
plist::Value launchOptionsFromText(const char* text) {
    auto empty = plist::Value::dictionary({});
    if (!text || !*text) return empty;
    const std::string_view view(text);
    // Checked before decoding, so oversized text is neither copied nor parsed.
    if (view.size() > kMaxLaunchOptionsBytes) {
        KESTROS_LOG(log::kWarning, "dropping launch options of {} bytes", view.size());
        return empty;
    }
    auto options = plist::decodeJson(std::string(view));
    if (!options.ok() || !options->isDictionary()) {
        KESTROS_LOG(log::kWarning, "dropping launch options that are not a dictionary");
        return empty;
    }
    return std::move(*options);
}

// Registering a name again replaces its earlier factory.
void registerApplicationClass(const std::string& name, std::function<ApplicationPtr()> make) {
    std::lock_guard l(registryMutex());
    applicationClasses()[name] = std::move(make);
}

void registerApplicationDelegateClass(const std::string& name, std::function<ApplicationDelegatePtr()> make) {
    std::lock_guard l(registryMutex());
    delegateClasses()[name] = std::move(make);
}

// The factory is copied under the lock and called after its release, so it may itself register or
// make classes without locking the mutex twice. An unknown name gives null, which applicationMain
// turns into exit status 1.
ApplicationPtr makeApplication(const std::string& name) {
    std::function<ApplicationPtr()> make;
    {
        std::lock_guard l(registryMutex());
        auto it = applicationClasses().find(name);
        if (it != applicationClasses().end()) make = it->second;
    }
    return make ? make() : nullptr;
}

ApplicationDelegatePtr makeApplicationDelegate(const std::string& name) {
    std::function<ApplicationDelegatePtr()> make;
    {
        std::lock_guard l(registryMutex());
        auto it = delegateClasses().find(name);
        if (it != delegateClasses().end()) make = it->second;
    }
    return make ? make() : nullptr;
}

// Returns only when a class is missing, with 1; a normal run leaves through _Exit(0), so code
// after the call in main is not reached.
int applicationMain(int argc, char** argv, const std::string& applicationClassName,
                    const std::string& delegateClassName, const ApplicationMainOptions& options) {
    // The inner increment consumes the value: for "app --root /r", i = 1 matches, "/r" becomes the
    // root and the loop ends. A trailing "--root" without a value is ignored, and of several the
    // last wins.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--root" && i + 1 < argc) root::setRoot(argv[++i]);
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : applicationClassName;
    log::openlog(program.c_str(), log::kLogPid, log::kLogUser);

    auto app = makeApplication(applicationClassName);
    auto delegate = makeApplicationDelegate(delegateClassName);
    if (!app || !delegate) {
        KESTROS_LOG(log::kErr, "{}: no application class \"{}\" or delegate class \"{}\"", program,
                    applicationClassName, delegateClassName);
        return 1;
    }
    if (const char* id = std::getenv("KESTROS_BUNDLE_IDENTIFIER"); id && *id) app->setBundleIdentifier(id);
    app->setDelegate(delegate);
    // Set before the delegate is called, so launch code can already use Application::shared().
    Application::setShared(app);

    // Taken before the launch: a stop during it is acted on when the run loop first runs.
    static std::atomic<bool> stop{false};
    // Holds the signal sources until the process exits; they would otherwise be released at the
    // end of each loop pass.
    std::vector<std::shared_ptr<dispatch::SignalSource>> sources;
    for (int signo : {SIGTERM, SIGINT}) {
        auto s = dispatch::SignalSource::create(signo, dispatch::Queue::main());
        s->setHandler([] {
            stop = true;
            // Setting the flag alone would not wake a waiting run loop; stopping it makes the loop
            // below test the flag again.
            runloop::RunLoop::main()->stop();
        });
        s->resume();
        sources.push_back(s);
    }

    const auto launchOptions = launchOptionsFromText(std::getenv(kApplicationLaunchOptionsEnvironmentKey));
    // They were this launch's: programs the app starts are not opened with them.
    ::unsetenv(kApplicationLaunchOptionsEnvironmentKey);
    // A false answer is only logged; the launch carries on and the application still becomes
    // active.
    if (!delegate->applicationDidFinishLaunching(*app, launchOptions))
        KESTROS_LOG(log::kWarning, "{}: the delegate did not finish launching", program);
    if (options.didLaunch) options.didLaunch(*app);
    app->setApplicationState(ApplicationLifecycleState::Active);
    // Reports readiness to whoever passed the descriptor: one byte 'R', then a close, and only
    // after the application is active. The test for more than 2 spares the standard streams and
    // also covers text that is no number, since atoi gives 0 for it.
    if (const char* fd = std::getenv("KESTROS_LAUNCH_READY_FD"); fd && *fd) {
        int ready = std::atoi(fd);
        char r = 'R';
        if (ready > 2 && ::write(ready, &r, 1) != 1) KESTROS_LOG(log::kWarning, "{}: cannot report the launch", program);
        if (ready > 2) ::close(ready);
    }
    KESTROS_LOG(log::kNotice, "{}: launch finished", program);

    auto loop = runloop::RunLoop::main();
    while (!stop) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
    // From Active this sends applicationWillResignActive and applicationDidEnterBackground, so the
    // delegate hears both before applicationWillTerminate.
    app->setApplicationState(ApplicationLifecycleState::Background);
    // The delegate's last chance to save: _Exit runs no destructors or atexit handlers and need
    // not flush stdio buffers.
    delegate->applicationWillTerminate(*app);
    KESTROS_LOG(log::kNotice, "{}: terminated", program);
    // Queue threads may still hold the process's singletons.
    std::_Exit(0);
}

}  // namespace kestros::scene
