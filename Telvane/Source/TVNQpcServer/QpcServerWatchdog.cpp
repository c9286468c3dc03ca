#include "Telvane/Source/TVNQpcServer/QpcServerWatchdog.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"

namespace qpc = kestros::qpc;
namespace dispatch = kestros::dispatch;

namespace QpcServerWatchdog {
namespace {

constexpr auto kFlushTimeout = std::chrono::seconds(1);

Watchdog gServer{"Server", "Telvane QPC Server Stall", 0xc51c5111u, 0x800d0u};
Watchdog gCallback{"Callback", "Telvane QPC Callback Stall", 0xc51c5100u, 0x800cfu};

// The private client connection to the daemon's own service; replacing it cancels the old one.
class ClientConnectionHolder {
public:
    void set(qpc::qpc_connection_t c) {
        qpc::qpc_connection_t old = std::exchange(connection_, std::move(c));
        if (qpc::qpc_get_type(old) == qpc::QPC_TYPE_CONNECTION) qpc::qpc_connection_cancel(old);
    }
    const qpc::qpc_connection_t& get() const { return connection_; }

private:
    qpc::qpc_connection_t connection_ = qpc::qpc_null_create();
};

struct State {
    std::mutex mutex;
    ClientConnectionHolder client;
    std::shared_ptr<int> token;
    std::unique_ptr<fku::Timer> timer;
    dispatch::QueuePtr queue;
};

// Never destroyed: probes may still run while the process exits, and the connection must not be
// cancelled after the transport's own statics are gone.
State& state() {
    static State* s = new State;
    return *s;
}

fku::StaticLogger logger() { return fku::StaticLogger("qpc.watchdog", getLogServer()); }

void log(fku::LogLevel level, const std::string& text) {
    fku::StaticLogger l = logger();
    if (l.enabled(level)) l.write(level, text);
}

void postMetric(const Watchdog& w, int32_t lag) {
    static const std::shared_ptr<kestros::metrics::MetricsConnection> connection =
        kestros::metrics::MetricsConnection::create("com.quillon.Telvane");
    connection->submit(w.metricId, kestros::metrics::MetricContainer::withDictionary(
                                       "simple", kestros::plist::Value::dictionary({{"value", lag}})));
}

void tick(const dispatch::QueuePtr& callbackQueue) {
    if (callbackQueue) {
        triggerFault(gCallback);
        callbackQueue->async([] { checkIn(gCallback); });
    }

    qpc::qpc_connection_t client;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        client = state().client.get();
    }
    // Without a connection the server could never answer; start-up went on without it, so do
    // not count that as a stall.
    if (qpc::qpc_get_type(client) != qpc::QPC_TYPE_CONNECTION) return;
    triggerFault(gServer);
    qpc::qpc_object_t ping = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_bool(ping, kWatchdogPingKey, true);
    qpc::qpc_connection_send_message(client, ping);
}

}  // namespace

Watchdog& serverWatchdog() { return gServer; }
Watchdog& callbackWatchdog() { return gCallback; }

qpc::qpc_connection_t connectionFromEndpoint(const qpc::qpc_endpoint_t& endpoint) {
    if (qpc::qpc_get_type(endpoint) != qpc::QPC_TYPE_ENDPOINT) return qpc::qpc_null_create();
    qpc::qpc_connection_t c = qpc::qpc_connection_create_from_endpoint(endpoint);
    return c ? c : qpc::qpc_null_create();
}

void start(const qpc::qpc_endpoint_t& endpoint, dispatch::QueuePtr callbackQueue) {
    // Each test starts from fresh records.
    static std::once_flag resetRegistered;
    std::call_once(resetRegistered, [] { kestros::registerSingletonReset([] { resetForTests(); }); });

    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.timer) throw std::runtime_error("Santa's Little Helper is already watching!");

    s.queue = dispatch::Queue::createSerial("QpcWatchdog");
    s.token = std::make_shared<int>(0);

    s.client.set(connectionFromEndpoint(endpoint));
    const qpc::qpc_connection_t& client = s.client.get();
    if (qpc::qpc_get_type(client) == qpc::QPC_TYPE_CONNECTION) {
        // Nothing comes back on this connection that matters: pings have no reply.
        std::weak_ptr<int> token = s.token;
        qpc::qpc_connection_set_event_handler(client, [token](qpc::qpc_object_t) { (void)token.lock(); });
        qpc::qpc_connection_set_target_queue(client, s.queue);
        qpc::qpc_connection_resume(client);
    } else {
        log(fku::level::kWarning, "Server Watchdog: no connection to the server; not probing it");
    }

    s.timer = FNKTimerService::instance()->createPeriodicTimer(
        "QpcCallbackWatchdog", fku::TimeType::kMonotonic, std::chrono::microseconds(kProbePeriodMicroseconds),
        s.queue, [callbackQueue] { tick(callbackQueue); });
}

void stop() {
    State& s = state();
    std::unique_ptr<fku::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        timer = std::move(s.timer);
        s.client.set(qpc::qpc_null_create());
    }
    if (timer) timer->cancel();
}

bool isRunning() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().timer != nullptr;
}

void checkIn(Watchdog& w) {
    log(fku::level::kInfo, std::string(w.name) + " Watchdog: checkin");
    w.probesReceived.fetch_add(1, std::memory_order_seq_cst);
}

void checkInServer() { checkIn(gServer); }

void triggerFault(Watchdog& w) {
    const int32_t sentBefore = w.probesSent.fetch_add(1, std::memory_order_seq_cst);
    const int32_t received = w.probesReceived.load(std::memory_order_seq_cst);
    const int32_t lag = sentBefore - received;

    if (w.faulted) {
        postMetric(w, lag);
        log(fku::level::kError, std::string(w.name) + " Watchdog: QPC callback faulted and snapshotted. Crashing intentionally!");
        KESTROS_LOG(kestros::log::kCrit,
                    "Telvane {} Watchdog: Failed! Watchdog: QPC callback faulted and snapshotted. Crashing intentionally!",
                    w.name);
        FNKLogServer::instance()->flush().wait(kFlushTimeout);
        kestros::assertionFailure("false && \"Callback fault reached; crashing\"", "TVNQpcServer/TVNQpcServerWatchdog",
                                  169);
    }
    if (lag == 0) {
        log(fku::level::kDebug, std::string(w.name) + " Watchdog: all is well!");
    } else if (static_cast<uint32_t>(lag) > static_cast<uint32_t>(kMaxLag)) {
        log(fku::level::kError, fmt::format("{} Watchdog: Failed! Lag is {}. Snapshotting", w.name, lag));
        KESTROS_LOG(kestros::log::kCrit, "Telvane {} Watchdog: Failed! Lag is {}. Snapshotting and will die.", w.name, lag);
        postMetric(w, lag);
        w.faulted = true;
        kestros::metrics::requestStackshot(fmt::format("{} (0x{:08x})", w.stallDescription, w.stallCode));
    } else {
        log(fku::level::kWarning, fmt::format("{} Watchdog: lagging by {}", w.name, lag));
        KESTROS_LOG(kestros::log::kErr, "Telvane {} Watchdog: lagging by {}", w.name, lag);
        postMetric(w, lag);
    }
}

void resetForTests() {
    stop();
    for (Watchdog* w : {&gServer, &gCallback}) {
        w->faulted = false;
        w->probesSent = 0;
        w->probesReceived = 0;
    }
}

}  // namespace QpcServerWatchdog
