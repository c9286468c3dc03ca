#pragma once
// Proves every 15 s that the client service is alive: a block posted to its callback queue (the
// "Callback" watchdog) and a "kWatchdogPing" sent to the daemon's own service over a private
// connection (the "Server" watchdog). Each probe is counted when sent and when it comes back; a
// lag of 1-3 is logged and reported, above 3 a stack snapshot is written, and the next probe
// after that ends the process.
//
// Threading: probes run on the queue "QpcWatchdog"; check-ins run on the callback queue and the
// server queue (the counters are atomic); start and stop on the server queue.
#include <atomic>
#include <cstdint>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace QpcServerWatchdog {

inline constexpr const char* kWatchdogPingKey = "kWatchdogPing";
inline constexpr int64_t kProbePeriodMicroseconds = 15'000'000;
// Above this many probes outstanding the process is snapshotted.
inline constexpr int32_t kMaxLag = 3;

struct Watchdog {
    const char* name;
    const char* stallDescription;
    uint32_t stallCode;
    uint32_t metricId;
    bool faulted = false;  // watchdog queue only
    std::atomic<int32_t> probesSent{0};
    std::atomic<int32_t> probesReceived{0};
};

// "Server" (0xc51c5111, metric 0x800d0) and "Callback" (0xc51c5100, metric 0x800cf).
Watchdog& serverWatchdog();
Watchdog& callbackWatchdog();

// Starts probing; throws std::runtime_error("Santa's Little Helper is already watching!") when
// already running (the running watchdog is untouched). An endpoint that gives no connection
// leaves the "Server" watchdog idle (and a null callback queue the "Callback" one): start-up went
// on without them, so they are not a stall.
void start(const kestros::qpc::qpc_endpoint_t& endpoint, kestros::dispatch::QueuePtr callbackQueue);
// Counts one probe of the record as received.
void checkIn(Watchdog& watchdog);
// The server calls this for a "kWatchdogPing" from the daemon's own process.
void checkInServer();
// Stops probing and closes the connection; the counts are kept. Nothing when not running.
void stop();
bool isRunning();

// One probe of a record (watchdog queue).
void triggerFault(Watchdog& watchdog);

// A connection made from an endpoint; a QPC null object when it is no endpoint or the platform
// refuses.
kestros::qpc::qpc_connection_t connectionFromEndpoint(const kestros::qpc::qpc_endpoint_t& endpoint);

// Tests: stop, clear both records' counts and faulted flags.
void resetForTests();

}  // namespace QpcServerWatchdog
