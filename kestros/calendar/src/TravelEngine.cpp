/*
 * Plays scripted travel advice to the engines of the process; no travel time is computed here. The
 * script comes from a fixture file or from the simulator's calls. A starting engine reads the file
 * for itself, and one process-wide observer applies later versions of it to all live engines.
 * Deliveries pass through the engine's own serial queue to the blocks its owner has set, so the
 * blocks belong before start(): a delivery that finds no block is dropped. Authorization and the
 * list of engines are shared under the registry's mutex, while an engine's own state has a
 * separate one.
 */
#include "kestros/calendar/TravelEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kestros/base/Singleton.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::calendar {

namespace {

constexpr char kSubsystem[] = "com.quillon.calendar";
constexpr char kFacility[] = "TravelEngine";
constexpr char kQueueLabel[] = "com.quillon.calendar.travelengine";
// A fixture is ours, but it is a file: bound what one may ask for.
constexpr size_t kMaxFixtureEntries = 1000;
// The limit is inclusive: a URL of 4096 bytes is accepted, one of 4097 is reported as a problem.
constexpr size_t kMaxURLBytes = 4096;

template <class... Args>
void engineLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    CalLogInitialize();
    if (!CalLogShouldLog(kSubsystem, kFacility, level)) return;
    CalLogWrite(kSubsystem, kFacility, level, fmt::format(format, std::forward<Args>(args)...));
}

struct Registry {
    std::mutex mutex;
    // Weak, so that being listed does not keep an engine alive; expired entries are removed by
    // liveEngines().
    std::vector<std::weak_ptr<TravelEngine>> engines;
    bool authorized = true;
    // True once some engine has claimed the job of adding the fixture observer, which serves the
    // whole process.
    bool observing = false;
    notify::ObserverToken fixtureToken;
};

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        // Engines that still exist are only forgotten, not stopped: the simulator no longer
        // reaches them, but their own state is untouched.
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->engines.clear();
            made->authorized = true;
            // The test's distributed centre is reset with the other singletons.
            made->observing = false;
            made->fixtureToken = {};
        });
        return made;
    }();
    return *r;
}

// Drops expired entries and collects the live ones in a single pass. The strong references let
// callers deliver after the registry's mutex is released, and keep the engines alive meanwhile.
std::vector<std::shared_ptr<TravelEngine>> liveEngines() {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    std::vector<std::shared_ptr<TravelEngine>> out;
    r.engines.erase(std::remove_if(r.engines.begin(), r.engines.end(),
                                   [&](const std::weak_ptr<TravelEngine>& w) {
                                       auto e = w.lock();
                                       if (e) out.push_back(e);
                                       return !e;
                                   }),
                    r.engines.end());
    return out;
}

// The absolute key wins, as a date or as a plain number. If it is present but unusable the result
// is empty, even when the relative key is good. A relative value counts from now: with now = 1000,
// 600 seconds gives 1600.
std::optional<double> readDate(const plist::Value& entry, const char* absoluteKey, const char* relativeKey, double now) {
    if (const auto* v = entry.get(absoluteKey)) {
        double d = v->isDate() ? v->dateValue() : v->isNumber() ? v->asDouble() : NAN;
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (const auto* v = entry.get(relativeKey); v && v->isNumber() && std::isfinite(v->asDouble())) return now + v->asDouble();
    return std::nullopt;
}

std::optional<plist::Value> readFixtureFile() {
    const auto path = root::path(kTravelEngineFixtureFile);
    std::error_code ec;
    // Having no fixture is normal and passes silently, as does an error from this check; a file
    // that exists but cannot be read is logged.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto value = plist::readFile(path);
    if (!value) {
        engineLog(kCalLogLevelError, "Could not read the travel fixture {}: {}", path.string(), value.error().description());
        return std::nullopt;
    }
    return *value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string TravelHypothesis::description() const {
    return fmt::format("<TravelHypothesis state={} leaveBy={:.0f} latest={:.0f} travelTime={:.0f} transport={}>", travelState,
                       roundedConservativeDepartureDate, aggressiveDepartureDate, aggressiveTravelTime, transportType);
}

// Writes the departure dates under the absolute keys, which fromDictionary() prefers, so reading
// the result back does not depend on the time of reading.
plist::Value TravelHypothesis::dictionary() const {
    plist::Dictionary d;
    d.set("travelState", plist::Value(int64_t(travelState)));
    d.set("roundedConservativeDepartureDate", plist::Value::date(roundedConservativeDepartureDate));
    d.set("aggressiveDepartureDate", plist::Value::date(aggressiveDepartureDate));
    d.set("aggressiveTravelTime", plist::Value(aggressiveTravelTime));
    d.set("conservativeTravelTime", plist::Value(conservativeTravelTime));
    d.set("transportType", plist::Value(int64_t(transportType)));
    return std::move(d).freeze();
}

std::optional<TravelHypothesis> TravelHypothesis::fromDictionary(const plist::Value& value, double now) {
    if (!value.isDictionary()) return std::nullopt;
    TravelHypothesis h;
    // Both helpers treat a missing key as success and leave the default in place; only a value of
    // the wrong kind or out of range rejects the whole hypothesis.
    auto integer = [&](const char* key, int& out) {
        const auto* v = value.get(key);
        if (!v) return true;
        if (!v->isNumber()) return false;
        const int64_t n = v->asInt64();
        // Checked before the cast, so that a large 64-bit value cannot turn into some other int.
        if (n < -1000000 || n > 1000000) return false;
        out = int(n);
        return true;
    };
    auto seconds = [&](const char* key, double& out) {
        const auto* v = value.get(key);
        if (!v) return true;
        if (!v->isNumber() || !std::isfinite(v->asDouble())) return false;
        out = v->asDouble();
        return true;
    };
    if (!integer("travelState", h.travelState) || !integer("transportType", h.transportType)) return std::nullopt;
    if (!seconds("aggressiveTravelTime", h.aggressiveTravelTime) || !seconds("conservativeTravelTime", h.conservativeTravelTime))
        return std::nullopt;
    const bool hasLeaveBy = value.contains("roundedConservativeDepartureDate") || value.contains("departureInSeconds");
    const bool hasLatest = value.contains("aggressiveDepartureDate") || value.contains("aggressiveDepartureInSeconds");
    auto leaveBy = readDate(value, "roundedConservativeDepartureDate", "departureInSeconds", now);
    auto latest = readDate(value, "aggressiveDepartureDate", "aggressiveDepartureInSeconds", now);
    // A leave-by date is required. The latest departure may be absent, but not present and
    // malformed.
    if ((hasLeaveBy && !leaveBy) || (hasLatest && !latest) || !leaveBy) return std::nullopt;
    h.roundedConservativeDepartureDate = *leaveBy;
    // Without a latest departure both dates are the same. At now = 1000, departureInSeconds 600
    // alone gives 1600 for both; adding aggressiveDepartureInSeconds 900 makes the latest 1900.
    h.aggressiveDepartureDate = latest.value_or(*leaveBy);
    return h;
}

// A bad entry is noted in problems and skipped, so the good entries around it still count. Logging
// the problems is left to the caller.
TravelEngineFixture TravelEngineFixture::fromValue(const plist::Value& value, double now) {
    TravelEngineFixture f;
    if (!value.isDictionary()) {
        f.problems.push_back("the fixture is not a dictionary");
        return f;
    }
    if (const auto* a = value.get("authorized")) {
        // Left unset when the key is missing or of the wrong type, which tells callers to keep the
        // present authorization.
        if (a->isBool() || a->isNumber()) f.authorized = a->truthValue();
        else f.problems.push_back("\"authorized\" is not a boolean");
    }
    if (const auto* list = value.get("hypotheses")) {
        if (!list->isArray()) {
            f.problems.push_back("\"hypotheses\" is not an array");
        } else {
            size_t index = 0;
            for (const auto& entry : list->elements()) {
                // Counts entries seen, good or bad: indexes 0 to 999 are read and the next one
                // ends the loop. The increment happens here, which is why the messages below use
                // index - 1.
                if (index++ >= kMaxFixtureEntries) {
                    f.problems.push_back("too many hypotheses; the rest is skipped");
                    break;
                }
                auto url = entry.getString("eventExternalURL");
                if (!url || url->empty() || url->size() > kMaxURLBytes) {
                    f.problems.push_back(fmt::format("hypothesis {} has no event external URL", index - 1));
                    continue;
                }
                // Tested before the hypothesis is parsed, so a clearing entry needs no dates. It
                // is kept as an empty optional and reaches the advice block as a null pointer.
                if (entry.getBool("clear").value_or(false)) {
                    f.hypotheses.emplace_back(*url, std::nullopt);
                    continue;
                }
                auto h = TravelHypothesis::fromDictionary(entry, now);
                if (!h) {
                    f.problems.push_back(fmt::format("hypothesis {} for {} is not well formed", index - 1, *url));
                    continue;
                }
                f.hypotheses.emplace_back(*url, *h);
            }
        }
    }
    if (const auto* list = value.get("significantlyChanged")) {
        if (!list->isArray()) {
            f.problems.push_back("\"significantlyChanged\" is not an array");
        } else {
            for (const auto& entry : list->elements()) {
                // Unlike the hypotheses above, the bound here counts accepted entries, and
                // reaching it adds no problem.
                if (f.significantlyChanged.size() >= kMaxFixtureEntries) break;
                if (entry.isString() && !entry.stringValue().empty() && entry.stringValue().size() <= kMaxURLBytes)
                    f.significantlyChanged.push_back(entry.stringValue());
                else
                    f.problems.push_back("a significantly changed entry is not an external URL");
            }
        }
    }
    return f;
}

bool TravelStateIndicatesTravelingTowardDestination(int travelState) {
    return travelState == kTravelStateDefinitelyTravelingToDestination || travelState == kTravelStateTravelingTowardDestination;
}

// ---------------------------------------------------------------------------------------------

struct TravelEngine::State {
    std::mutex mutex;
    dispatch::QueuePtr queue;
    // An engine runs once: stop() clears running and sets stopped for good, and start() refuses a
    // stopped engine.
    bool running = false;
    bool stopped = false;
    AdviceBlock advice;
    AuthorizationChangedBlock authorizationChanged;
    EventSignificantlyChangedBlock significantlyChanged;
    std::vector<Call> calls;
    // Events for which no more hypotheses are delivered, until a significant change of the event
    // takes them out again.
    std::set<std::string> ceased;
};

// The state is a shared object of its own so that queued deliveries can refer to it weakly instead
// of to the engine.
TravelEngine::TravelEngine() : state_(std::make_shared<State>()) { state_->queue = dispatch::Queue::createSerial(kQueueLabel); }

std::shared_ptr<TravelEngine> TravelEngine::create() {
    std::shared_ptr<TravelEngine> engine(new TravelEngine);
    auto& r = registry();
    std::lock_guard l(r.mutex);
    r.engines.push_back(engine);
    return engine;
}

// A delivery that has already locked the weak pointer keeps the state alive past this destructor;
// clearing running makes it stop at its check.
TravelEngine::~TravelEngine() {
    std::lock_guard l(state_->mutex);
    state_->stopped = true;
    state_->running = false;
}

void TravelEngine::setAdviceBlock(AdviceBlock block) {
    std::lock_guard l(state_->mutex);
    state_->advice = std::move(block);
}

void TravelEngine::setAuthorizationChangedBlock(AuthorizationChangedBlock block) {
    std::lock_guard l(state_->mutex);
    state_->authorizationChanged = std::move(block);
}

void TravelEngine::setEventSignificantlyChangedBlock(EventSignificantlyChangedBlock block) {
    std::lock_guard l(state_->mutex);
    state_->significantlyChanged = std::move(block);
}

// Takes the state's mutex, which is not recursive, so callers must have released it first.
void TravelEngine::record(std::string operation, std::string url) {
    engineLog(kCalLogLevelInfo, "Travel engine {} {}", operation, url);
    std::lock_guard l(state_->mutex);
    state_->calls.push_back({std::move(operation), std::move(url)});
}

void TravelEngine::start() {
    {
        std::lock_guard l(state_->mutex);
        if (state_->running || state_->stopped) return;
        state_->running = true;
    }
    record("start", "");
    // The running device's script: the fixture file now and whenever it is announced as changed.
    auto& r = registry();
    bool observe = false;
    {
        // Test and set under one lock, so that two engines starting together add a single
        // observer. The observer itself is added after the lock is released.
        std::lock_guard l(r.mutex);
        observe = !r.observing;
        r.observing = true;
    }
    if (observe) {
        // The handler captures no engine, so it goes on serving the others after the engine that
        // added it is gone. It runs on the global queue and reaches the engines through the
        // registry.
        auto token = notify::DistributedCenter::defaultCenter().addObserver(
            kTravelEngineFixtureChangedNotification, std::nullopt, dispatch::Queue::global(),
            [](const notify::DistributedNotification&) {
                engineLog(kCalLogLevelInfo, "Travel fixture changed.");
                if (auto value = readFixtureFile()) TravelEngineSimulator::applyFixture(*value);
            });
        if (token) {
            std::lock_guard l(r.mutex);
            r.fixtureToken = *token;
        }
    }
    readFixture();
}

// Delivers to this engine alone, so a late starter does not replay the script to engines that
// already had it. The authorization is stored without an announcement, whereas applyFixture() goes
// through setAuthorized(), which makes one.
void TravelEngine::readFixture() {
    auto value = readFixtureFile();
    if (!value) return;
    auto fixture = TravelEngineFixture::fromValue(*value, CalSimulatedDateForNow());
    for (const auto& p : fixture.problems) engineLog(kCalLogLevelWarning, "Travel fixture: {}", p);
    if (fixture.authorized) {
        auto& r = registry();
        std::lock_guard l(r.mutex);
        r.authorized = *fixture.authorized;
    }
    for (const auto& [url, h] : fixture.hypotheses)
        deliverHypothesis(url, h ? std::make_shared<TravelHypothesis>(*h) : nullptr);
    for (const auto& url : fixture.significantlyChanged) deliverSignificantChange(url);
}

// Also works on an engine that was not started, which then cannot be started any more. A second
// call returns before recording anything.
void TravelEngine::stop() {
    {
        std::lock_guard l(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        state_->running = false;
    }
    record("stop", "");
}

bool TravelEngine::isRunning() const {
    std::lock_guard l(state_->mutex);
    return state_->running;
}

bool TravelEngine::authorized() const { return TravelEngineSimulator::authorized(); }

// The URL is added before the call is recorded, and hypotheses already queued for it are dropped
// when their turn comes.
void TravelEngine::ceaseMonitoringForEventWithExternalURL(const std::string& eventExternalURL) {
    {
        std::lock_guard l(state_->mutex);
        state_->ceased.insert(eventExternalURL);
    }
    record("cease", eventExternalURL);
}

void TravelEngine::sendFeedbackForPostingLeaveByNotificationForEventWithExternalURL(const std::string& eventExternalURL) {
    record("feedbackLeaveBy", eventExternalURL);
}

void TravelEngine::sendFeedbackForPostingLeaveNowNotificationForEventWithExternalURL(const std::string& eventExternalURL) {
    record("feedbackLeaveNow", eventExternalURL);
}

std::vector<TravelEngine::Call> TravelEngine::calls() const {
    std::lock_guard l(state_->mutex);
    return state_->calls;
}

std::set<std::string> TravelEngine::ceasedEventExternalURLs() const {
    std::lock_guard l(state_->mutex);
    return state_->ceased;
}

// Deliveries run on the engine's queue and check again there, so that nothing runs after stop().
void TravelEngine::deliverHypothesis(const std::string& url, std::shared_ptr<TravelHypothesis> hypothesis) {
    std::lock_guard l(state_->mutex);
    // A delivery to an engine that is not running is lost, not kept for a later start().
    if (!state_->running || state_->ceased.count(url)) return;
    std::weak_ptr<State> weak = state_;
    state_->queue->async([weak, url, hypothesis] {
        auto s = weak.lock();
        if (!s) return;
        AdviceBlock block;
        {
            std::lock_guard l(s->mutex);
            // Checked a second time because the engine may have been stopped, or the event ceased,
            // while this delivery waited in the queue.
            if (!s->running || s->ceased.count(url)) return;
            block = s->advice;
        }
        // Called on a copy with the mutex released, so the block may itself call stop(), cease
        // monitoring or replace a block without a deadlock.
        if (block) block(url, hypothesis);
    });
}

void TravelEngine::deliverAuthorizationChanged() {
    std::lock_guard l(state_->mutex);
    if (!state_->running) return;
    std::weak_ptr<State> weak = state_;
    // The block gets no value; a receiver that asks authorized() sees the state at that moment,
    // which may be newer than the change that queued this.
    state_->queue->async([weak] {
        auto s = weak.lock();
        if (!s) return;
        AuthorizationChangedBlock block;
        {
            std::lock_guard l(s->mutex);
            if (!s->running) return;
            block = s->authorizationChanged;
        }
        if (block) block();
    });
}

void TravelEngine::deliverSignificantChange(const std::string& url) {
    std::lock_guard l(state_->mutex);
    if (!state_->running) return;
    // Done at once rather than on the queue, so a hypothesis posted right after this call already
    // gets through for an event that had been ceased.
    state_->ceased.erase(url);
    std::weak_ptr<State> weak = state_;
    state_->queue->async([weak, url] {
        auto s = weak.lock();
        if (!s) return;
        EventSignificantlyChangedBlock block;
        {
            std::lock_guard l(s->mutex);
            if (!s->running) return;
            block = s->significantlyChanged;
        }
        if (block) block(url);
    });
}

// ---------------------------------------------------------------------------------------------

void TravelEngineSimulator::postHypothesis(const std::string& eventExternalURL, std::optional<TravelHypothesis> hypothesis) {
    // One object is shared by all engines, so a block that altered it would change what the others
    // receive.
    auto shared = hypothesis ? std::make_shared<TravelHypothesis>(*hypothesis) : nullptr;
    for (auto& e : liveEngines()) e->deliverHypothesis(eventExternalURL, shared);
}

void TravelEngineSimulator::setAuthorized(bool authorized) {
    {
        auto& r = registry();
        std::lock_guard l(r.mutex);
        // Setting the present value again announces nothing. The scope ends before liveEngines()
        // is called, because that takes the same mutex.
        if (r.authorized == authorized) return;
        r.authorized = authorized;
    }
    engineLog(kCalLogLevelInfo, "Travel engine authorization {}", authorized ? "granted" : "withdrawn");
    for (auto& e : liveEngines()) e->deliverAuthorizationChanged();
}

bool TravelEngineSimulator::authorized() {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    return r.authorized;
}

void TravelEngineSimulator::postEventSignificantlyChanged(const std::string& eventExternalURL) {
    for (auto& e : liveEngines()) e->deliverSignificantChange(eventExternalURL);
}

// Authorization comes first, so it is already in force when the advice blocks run. Hypotheses go
// before significant changes: for a ceased event named in both lists, the hypothesis is dropped
// and only the change arrives.
void TravelEngineSimulator::applyFixture(const plist::Value& value) {
    auto fixture = TravelEngineFixture::fromValue(value, CalSimulatedDateForNow());
    for (const auto& p : fixture.problems) engineLog(kCalLogLevelWarning, "Travel fixture: {}", p);
    if (fixture.authorized) setAuthorized(*fixture.authorized);
    for (const auto& [url, h] : fixture.hypotheses) postHypothesis(url, h);
    for (const auto& url : fixture.significantlyChanged) postEventSignificantlyChanged(url);
}

std::vector<std::shared_ptr<TravelEngine>> TravelEngineSimulator::engines() { return liveEngines(); }

// Leaves the observing flag and its token alone, so the next start() does not add a second
// observer. A singleton reset clears those as well.
void TravelEngineSimulator::resetForTesting() {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    r.engines.clear();
    r.authorized = true;
}

}  // namespace kestros::calendar
