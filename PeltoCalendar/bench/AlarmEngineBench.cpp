// The alarm engine's own costs: a fill that rewrites "Extras.db" with 5,000 occurrences in one
// save, the next-fire-time query on 5,000 rows, and a wake-timer firing until the fired-alarms
// notification reaches an observer on the main thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

namespace cal = kestros::calendar;
namespace fs = std::filesystem;
using peltocalendar::_AGXAlarmEngine;
using peltocalendar::AGXSideTableContext;

constexpr int kOccurrences = 5000;

// A device root of its own, the plug-in's resources and one running engine.
struct Device {
    fs::path root;
    std::shared_ptr<_AGXAlarmEngine> engine;
    std::shared_ptr<cal::CalStore> store;

    Device() {
        kestros::log::setStderrEnabled(false);
        root = fs::temp_directory_path() / fs::path("alarm-engine-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        kestros::root::setRoot(root);
        auto bundle = kestros::bundle::Bundle::open(PELTOCALENDAR_RESOURCES_DIR);
        if (bundle) peltocalendar::AGXSetPluginBundleForTesting(*bundle);
        store = cal::CalStore::create();
        engine = _AGXAlarmEngine::sharedInstance();
        engine->dispatchQueue()->sync([] {});
    }
    ~Device() {
        engine.reset();
        store.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Occurrences as the store answers them, every 3 minutes from now on.
    std::vector<cal::CalAlarmOccurrence> occurrences() const {
        std::vector<cal::CalAlarmOccurrence> out;
        const double now = cal::CalSimulatedDateForNow();
        for (int i = 0; i < kOccurrences; ++i) {
            cal::CalAlarmOccurrence o;
            o.ownerURL = "x-quillon-calevent://bench-" + std::to_string(i);
            o.ownerObjectID = cal::CalObjectID::make(cal::kCalEntityKindEvent, i + 1);
            o.ownerDate = now + 180.0 * i + 600;
            o.ownerTimeZone = "Europe/Vienna";
            o.alarmObjectID = cal::CalObjectID::make(cal::kCalEntityKindAlarm, i + 1);
            o.fireDate = now + 180.0 * i;
            o.externalID = "alarm-" + std::to_string(i);
            out.push_back(std::move(o));
        }
        return out;
    }

    void store5000() {
        const auto all = occurrences();
        const double limit = cal::CalSimulatedDateForNow() + 15 * 86400;
        engine->dispatchQueue()->sync([&] { engine->_storeAlarms(all, limit, store); });
    }
};

Device* gDevice = nullptr;

Device& device() {
    if (!gDevice) gDevice = new Device();
    return *gDevice;
}

void BM_FillAndSave5000Occurrences(benchmark::State& state) {
    auto& d = device();
    const auto all = d.occurrences();
    const double limit = cal::CalSimulatedDateForNow() + 15 * 86400;
    for (auto _ : state) {
        d.engine->dispatchQueue()->sync([&] { d.engine->_storeAlarms(all, limit, d.store); });
    }
    state.SetItemsProcessed(state.iterations() * kOccurrences);
}
BENCHMARK(BM_FillAndSave5000Occurrences)->Unit(benchmark::kMillisecond);

void BM_NextAlarmFireTimeOn5000Rows(benchmark::State& state) {
    auto& d = device();
    d.store5000();
    auto context = AGXSideTableContext::sideTableContext();
    for (auto _ : state) benchmark::DoNotOptimize(context->nextAlarmFireTime());
}
BENCHMARK(BM_NextAlarmFireTimeOn5000Rows)->Unit(benchmark::kMicrosecond);

// The same with the context of its own that every engine operation opens.
void BM_NextAlarmFireTimeWithItsOwnContext(benchmark::State& state) {
    auto& d = device();
    d.store5000();
    for (auto _ : state) benchmark::DoNotOptimize(AGXSideTableContext::sideTableContext()->nextAlarmFireTime());
}
BENCHMARK(BM_NextAlarmFireTimeWithItsOwnContext)->Unit(benchmark::kMicrosecond);

// A due event alarm in the table; the wake timer fires on the engine queue, the engine reads the
// row and its event and posts; the time ends when the main thread's observer has the alert info.
void BM_WakeTimerFireToFiredNotificationOnMainThread(benchmark::State& state) {
    auto& d = device();
    auto event = cal::CalEvent::create();
    auto calendar = cal::CalCalendar::create(cal::kEntityTypeEvent);
    calendar->setCalendarIdentifier("bench-events");
    calendar->setSource(d.store->localSource());
    (void)d.store->saveCalendar(calendar);
    event->setCalendar(calendar);
    event->setTitle("Bench review");
    const double now = cal::CalSimulatedDateForNow();
    event->setStartDate(now + 600);
    event->setEndDate(now + 1200);
    event->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(now + 3600));
    (void)d.store->saveEvent(event, cal::kCalSpanThisEvent);
    _AGXAlarmEngine::resetSharedInstanceForTesting();
    d.engine = _AGXAlarmEngine::sharedInstance();
    // The fill (the store's answer comes on another queue) and its timer setting.
    for (int i = 0; i < 1000 && !d.engine->timer(); ++i) {
        d.engine->dispatchQueue()->sync([] {});
        kestros::dispatch::mainqueue::drain();
    }
    // A row that has just come due, of that event: each firing finds it in its window.
    {
        auto stored = d.store->eventWithIdentifier(event->uniqueIdentifier());
        auto context = AGXSideTableContext::sideTableContext();
        auto row = context->insertNewAlarm();
        row->setEntityURI(stored->URL());
        row->setEntityID(static_cast<int32_t>(stored->rowID()));
        row->setEntityDate(stored->startDate());
        row->setAlarmID(stored->alarms().front()->objectID().rowID);
        row->setExternalID(stored->alarms().front()->externalID());
        row->setFireTime(cal::CalSimulatedDateForNow() - 1);
        (void)context->save();
    }

    std::atomic<int> heard{0};
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        AGXAlarmEngineAlarmsDidFireNotification, d.engine.get(),
        [&](const kestros::notify::Notification& n) { heard += static_cast<int>(peltocalendar::AGXAlarmEngineAlarmOccurrences(n).size()); });
    int expected = 0;
    for (auto _ : state) {
        // A timer already due, as after the wake-up; the engine's own is put aside first.
        d.engine->dispatchQueue()->sync([&] { d.engine->_killTimer(); });
        auto engine = d.engine;
        auto timer = cal::PersistentTimer::create(kestros::time::absoluteTime(), "bench",
                                                  [engine](const cal::PersistentTimerPtr& t) { engine->_timerFired(t); });
        timer->scheduleInQueue(d.engine->dispatchQueue());
        ++expected;
        kestros::dispatch::runMainQueueUntil([&] { return heard.load() >= expected; }, std::chrono::seconds(5));
    }
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    if (heard.load() < expected) state.SkipWithError("the fired notification did not arrive");
}
BENCHMARK(BM_WakeTimerFireToFiredNotificationOnMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The engine first (its queue still runs), then the root it wrote into.
    if (gDevice) {
        _AGXAlarmEngine::resetSharedInstanceForTesting();
        delete gDevice;
    }
    return 0;
}
