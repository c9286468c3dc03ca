// The provider base's validation pass over 200 outstanding event alerts: each alert's event and
// alarm looked up in the calendar store, the alarm's acknowledgement tested, nothing withdrawn.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/log/Sink.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/root/Root.h"

namespace {

namespace cal = kestros::calendar;
namespace fs = std::filesystem;
using peltocalendar::AGXCalendarItemAlertInfo;
using peltocalendar::AGXPSTDataProvider;

// Sizes the setup loop, the check after timing and the reported item count, so the three stay in
// step when the number changes.
constexpr int kAlerts = 200;

// The hooks answer constants and databaseChanged just adds to a counter, so this section puts next
// to nothing on top of the base's own pass.
class BenchProvider : public AGXPSTDataProvider {
public:
    std::atomic<int> passes{0};
    std::string sectionIdentifier() override { return "com.quillon.bench.alerts"; }
    // Matches the entityID given to the alerts below, which is the event's own URL.
    std::optional<std::string> entityScheme() override { return std::string(cal::kCalEventURLScheme); }
    bool supportsAlerts() override { return false; }
    bool supportsTravelAdvice() override { return false; }
    void databaseChanged(const peltocalendar::StorePtr&) override { ++passes; }
};

struct Device {
    fs::path root;
    std::shared_ptr<kestros::postrel::provider::PSTRecordingDataProviderHost> host;
    std::shared_ptr<BenchProvider> provider;

    // Order matters here: the root is emptied and set before the bundle, the host and the store
    // are touched, and the host is installed before the provider is made and loaded.
    Device() {
        kestros::log::setStderrEnabled(false);
        // The process id keeps two runs at the same time apart; remove_all clears what an earlier
        // process with the same id may have left.
        root = fs::temp_directory_path() / fs::path("validation-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        kestros::root::setRoot(root);
        auto bundle = kestros::bundle::Bundle::open(PELTOCALENDAR_RESOURCES_DIR);
        if (bundle) peltocalendar::AGXSetPluginBundleForTesting(*bundle);
        host = kestros::postrel::provider::PSTRecordingDataProviderHost::install();

        // 200 events an hour ahead, each with an alarm that fired a minute ago.
        auto store = cal::CalStore::create();
        auto calendar = store->defaultCalendarForNewEvents();
        // Read once, so that all events share one base: event i runs from now + 3600 + i to now +
        // 5400 + i, 1800 s long, and the last, i = 199, starts at now + 3799.
        const double now = cal::CalSimulatedDateForNow();
        std::vector<std::shared_ptr<cal::CalEvent>> events;
        for (int i = 0; i < kAlerts; ++i) {
            auto event = cal::CalEvent::create();
            event->setCalendar(calendar);
            event->setTitle("Bench " + std::to_string(i));
            event->setStartDate(now + 3600 + i);
            event->setEndDate(now + 5400 + i);
            event->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(now - 60));
            (void)store->saveEvent(event, cal::kCalSpanThisEvent, false);
            events.push_back(event);
        }
        (void)store->commit();

        provider = std::make_shared<BenchProvider>();
        provider->dataProviderDidLoad();
        for (const auto& event : events) {
            // front() needs at least one alarm; the loop above added one to each event.
            const auto& alarm = event->alarms().front();
            auto info = AGXCalendarItemAlertInfo::create({.title = event->title(),
                                                          .date = event->startDate(),
                                                          .endDate = event->endDate(),
                                                          .entityID = event->URL(),
                                                          .externalID = alarm->externalID(),
                                                          .alarmID = alarm->externalID()});
            // The block captures locals by reference, which holds because sync returns after the
            // block has run.
            provider->alertQueue()->sync([&] { provider->_postBulletinGeneratedFrom(info, true, false, false); });
        }
    }
    // Takes things down in reverse: the provider goes before the host it posts to. The error_code
    // form of remove_all keeps a failed deletion from throwing out of a destructor, which would
    // end the process.
    ~Device() {
        provider.reset();
        host->uninstall();
        peltocalendar::AGXSetPluginBundleForTesting(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The device is built before the loop, so saving and posting 200 alerts stays out of the measured
// time. The library may call this function several times with growing iteration counts, and each
// call builds its own device.
void BM_ValidationPass200Alerts(benchmark::State& state) {
    Device device;
    for (auto _ : state) {
        device.provider->_databaseChanged();
        // Without this wait the loop would time the hand-over to the queue and not the pass
        // itself.
        device.provider->databaseQueue()->sync([] {});  // the pass runs before this on the serial queue
    }
    // Had a pass withdrawn alerts, later iterations would have had less to look up and the average
    // would mean nothing.
    if (device.provider->alerts().size() != kAlerts) state.SkipWithError("alerts were withdrawn");
    // Makes the rate read per alert: 1000 iterations report 200000 items.
    state.SetItemsProcessed(state.iterations() * kAlerts);
}
BENCHMARK(BM_ValidationPass200Alerts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
