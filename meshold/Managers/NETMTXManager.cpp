/*
 * Sorts the kernel's numbered counters into one aggregate record and submits it, or a record built
 * by a caller, over a shared metrics connection. A delivery hops to the main queue, is split by a
 * key table into field maps and is merged into a pending report. The first request of a burst
 * starts a 100 ms delay, after which the connection counters are added, the record is submitted
 * and the report is cleared. The manager, fetcher and connection are process-wide and guarded by
 * one mutex; the pending report and its request counter have no lock and rely on the main queue.
 */
#include "meshold/Managers/NETMTXManager.h"

#include <chrono>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "meshold/Util/trelvo_log.h"
#if MESHOLD_MANAGERS_WITH_BROKER
#include "meshold/Broker/NETClientConnection.h"
#endif

using kestros::plist::Value;

namespace {

// Picks one of the five local field maps in updateLibtrelvoStatsReportFromKernelDict. A new value
// needs its own case in the switch there, because the target pointer starts as null and is used
// right after.
enum class SubRecord { Mbuf, TCP, TCPECN, TCPTFO, ECNInterface };

// One table row. The row's position stands for the kernel key, so the key itself is not stored.
struct KernelKey {
    SubRecord target;
    const char* field;
    // True makes kernelValue store a yes/no value instead of a number; only keys 29 and 30 set it.
    bool boolean;
};

// The kernel's system-information counter numbers and where each lands; index = key - 1.
constexpr KernelKey kKernelKeys[] = {
    {SubRecord::Mbuf, "mbuf256BTotal", false},            // 1
    {SubRecord::Mbuf, "mbuf2KBTotal", false},
    {SubRecord::Mbuf, "mbuf4KBTotal", false},
    {SubRecord::Mbuf, "sockMBcnt", false},
    {SubRecord::Mbuf, "sockAtMBLimit", false},            // 5
    {SubRecord::TCP, "tcpIPv4AvgRTT", false},
    {SubRecord::TCP, "tcpIPv6AvgRTT", false},
    {SubRecord::TCP, "tcpSendPLR", false},
    {SubRecord::TCP, "tcpRecvPLR", false},
    {SubRecord::TCP, "tcpSendTLRTO", false},              // 10
    {SubRecord::TCP, "tcpSendReorderRate", false},
    {SubRecord::TCP, "tcpConnectionAttempts", false},
    {SubRecord::TCP, "tcpConnectionAccepts", false},
    {SubRecord::TCPECN, "tcpECNClientSetup", false},
    {SubRecord::TCPECN, "tcpECNServerSetup", false},      // 15
    {SubRecord::TCPECN, "tcpECNClientSuccess", false},
    {SubRecord::TCPECN, "tcpECNServerSuccess", false},
    {SubRecord::TCPECN, "tcpECNNotSupportedPeer", false},
    {SubRecord::TCPECN, "tcpECNSynLost", false},
    {SubRecord::TCPECN, "tcpECNSynAckLost", false},       // 20
    {SubRecord::TCPECN, "tcpECNRecvCE", false},
    {SubRecord::TCPECN, "tcpECNRecvECE", false},
    {SubRecord::TCPECN, "tcpECNSentECE", false},
    {SubRecord::TCPECN, "tcpECNConnRecvCE", false},
    {SubRecord::TCPECN, "tcpECNConnPacketLossNoCE", false},  // 25
    {SubRecord::TCPECN, "tcpECNConnPacketLossCE", false},
    {SubRecord::TCPECN, "tcpECNConnNoPacketLossCE", false},
    {SubRecord::Mbuf, "mbuf16KBTotal", false},
    {SubRecord::TCPECN, "tcpECNClientNegotiationEnabled", true},
    {SubRecord::TCPECN, "tcpECNServerNegotiationEnabled", true},  // 30
    {SubRecord::TCPECN, "tcpECNConnRecvECE", false},
    {SubRecord::Mbuf, "mbufMemReleased", false},
    {SubRecord::Mbuf, "mbufDrainCount", false},
    {SubRecord::TCPTFO, "numTfoSynDataRcv", false},
    {SubRecord::TCPTFO, "numTfoCookieReqRcv", false},     // 35
    {SubRecord::TCPTFO, "numTfoCookieSent", false},
    {SubRecord::TCPTFO, "numTfoCookieInvalid", false},
    {SubRecord::TCPTFO, "numTfoCookieReq", false},
    {SubRecord::TCPTFO, "numTfoCookieRcv", false},
    {SubRecord::TCPTFO, "numTfoSynDataSent", false},      // 40
    {SubRecord::TCPTFO, "numTfoSynDataAcked", false},
    {SubRecord::TCPTFO, "numTfoFallback", false},
    {SubRecord::TCPTFO, "numTfoBlackholed", false},
    {SubRecord::TCPECN, "tcpECNFallbackSynLoss", false},
    {SubRecord::TCPECN, "tcpECNFallbackReorder", false},  // 45
    {SubRecord::TCPECN, "tcpECNFallbackCE", false},
    {SubRecord::ECNInterface, "interfaceType", false},
    {SubRecord::ECNInterface, "ipProtocol", false},
    {SubRecord::ECNInterface, "tcpECNIntClientSetup", false},
    {SubRecord::ECNInterface, "tcpECNIntServerSetup", false},  // 50
    {SubRecord::ECNInterface, "tcpECNIntClientSuccess", false},
    {SubRecord::ECNInterface, "tcpECNIntServerSuccess", false},
    {SubRecord::ECNInterface, "tcpECNIntNotSupportedPeer", false},
    {SubRecord::ECNInterface, "tcpECNIntSynLost", false},
    {SubRecord::ECNInterface, "tcpECNIntSynAckLost", false},  // 55
    {SubRecord::ECNInterface, "tcpECNIntRecvCE", false},
    {SubRecord::ECNInterface, "tcpECNIntRecvECE", false},
    {SubRecord::ECNInterface, "tcpECNIntSentECE", false},
    {SubRecord::ECNInterface, "tcpECNIntConnRecvCE", false},
    {SubRecord::ECNInterface, "tcpECNIntConnRecvECE", false},  // 60
    {SubRecord::ECNInterface, "tcpECNIntConnPLNoCE", false},
    {SubRecord::ECNInterface, "tcpECNIntConnPLCE", false},
    {SubRecord::ECNInterface, "tcpECNIntConnNoPLCE", false},
    {SubRecord::ECNInterface, "tcpECNIntFallbackSynLoss", false},
    {SubRecord::ECNInterface, "tcpECNIntFallbackReorder", false},  // 65
    {SubRecord::ECNInterface, "tcpECNIntFallbackCE", false},
    {SubRecord::ECNInterface, "tcpECNIntOnAvgRTT", false},
    {SubRecord::ECNInterface, "tcpECNIntOnRTTVar", false},
    {SubRecord::ECNInterface, "tcpECNIntOnOOBPer", false},
    {SubRecord::ECNInterface, "tcpECNIntOnSACKE", false},  // 70
    {SubRecord::ECNInterface, "tcpECNIntOnReorderPer", false},
    {SubRecord::ECNInterface, "tcpECNIntRxmtPer", false},
    {SubRecord::ECNInterface, "tcpECNIntOnDropRxmt", false},
    {SubRecord::ECNInterface, "tcpECNIntOffAvgRTT", false},
    {SubRecord::ECNInterface, "tcpECNIntOffRTTVar", false},  // 75
    {SubRecord::ECNInterface, "tcpECNIntOffOOBPer", false},
    {SubRecord::ECNInterface, "tcpECNIntOffSACKE", false},
    {SubRecord::ECNInterface, "tcpECNIntOffReorderPer", false},
    {SubRecord::ECNInterface, "tcpECNIntOffRxmtPer", false},
    {SubRecord::ECNInterface, "tcpECNIntOffDropRxmt", false},  // 80
    {SubRecord::ECNInterface, "tcpECNIntOnTotalTxPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOnTotalRxmtPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOnTotalRxPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOnTotalOOPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOnDropRst", false},  // 85
    {SubRecord::ECNInterface, "tcpECNIntOffTotalTxPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOffTotalRxmtPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOffTotalRxPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOffTotalOOPkts", false},
    {SubRecord::ECNInterface, "tcpECNIntOffDropRst", false},  // 90
    {SubRecord::ECNInterface, "tcpECNIntTotalConnections", false},
};
// Rows are found by position, so one left out or slipped into the middle would file each later
// counter under its neighbour's name. The count catches a missing or extra row but not two swapped
// ones: new keys go at the end and raise this number.
static_assert(std::size(kKernelKeys) == 91);

// Measured from the first request of a burst; later requests do not extend it.
constexpr auto kCoalescingDelay = std::chrono::milliseconds(100);

// Guards the four variables below. It is not recursive, so code that may call back into the static
// methods has to run after it is released.
std::mutex sLock;
std::shared_ptr<NETMTXManager> sManager;
NETMTXManager::ConnectionStatsFetcher sFetcher;
// Tells a refused connection from one not yet asked for, since sConnection is null in both cases.
bool sConnectionTried = false;
std::shared_ptr<kestros::metrics::MetricsConnection> sConnection;

// Runs at the top of each static method that uses these variables, before sLock is taken, because
// the registered callback takes that lock itself. A reset puts all four back to their starting
// state, so the next use builds a new manager and tries the connection again.
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(sLock);
            sManager.reset();
            sFetcher = nullptr;
            sConnectionTried = false;
            sConnection.reset();
        });
    });
}

// freeze() is called on an rvalue, hence the move. An empty map becomes an empty dictionary, not
// an absent one; leaving a sub-record out is up to the caller.
Value fieldsValue(const MTXFields& fields) {
    kestros::plist::Dictionary d;
    for (auto& [name, value] : fields) d.set(name, value);
    return std::move(d).freeze();
}

// With the flag set, any nonzero counter becomes true: key 30 with value 2 is stored as true,
// while key 1 with value 2 is stored as the number 2.
Value kernelValue(uint64_t value, bool boolean) {
    if (boolean) return Value(value != 0);
    return Value::unsignedNumber(value, kestros::plist::NumberKind::ULongLong);
}

// Later values replace earlier ones of the same name; they are not added up. Merging {b: 5} into
// {a: 1, b: 2} gives {a: 1, b: 5}. An absent source changes nothing, and a present one is left
// moved-from, so it must not be read afterwards.
void merge(std::optional<MTXFields>& into, std::optional<MTXFields>& from) {
    if (!from) return;
    if (!into) {
        into = std::move(from);
        return;
    }
    for (auto& [name, value] : *from) (*into)[name] = std::move(value);
}

}  // namespace

// Only the parts that are present get a key, so a reader of the record can tell "not delivered"
// from "delivered as zero". The report itself stays unchanged.
NETMTXRecord MTXLibtrelvoStatsReport::record() const {
    kestros::plist::Dictionary d;
    if (mbufStatisticsReport) d.set("mbufStatisticsReport", fieldsValue(*mbufStatisticsReport));
    if (tcpStatisticsReport) d.set("tcpStatisticsReport", fieldsValue(*tcpStatisticsReport));
    if (tcpECNStatisticsReport) d.set("tcpECNStatisticsReport", fieldsValue(*tcpECNStatisticsReport));
    // The interface list is a plain vector, so emptiness takes the place of the missing optional
    // here.
    if (!tcpECNInterfaceReports.empty()) {
        std::vector<Value> list;
        for (auto& r : tcpECNInterfaceReports) list.push_back(fieldsValue(r));
        d.set("tcpECNInterfaceReports", Value::array(std::move(list)));
    }
    if (tcpTFOStatisticsReport) d.set("tcpTFOStatisticsReport", fieldsValue(*tcpTFOStatisticsReport));
    if (mesholdStatisticsReport) d.set("mesholdStatisticsReport", fieldsValue(*mesholdStatisticsReport));
    if (reportReason) d.set("reportReason", Value::unsignedNumber(*reportReason, kestros::plist::NumberKind::UInt));
    return {"MTXLibtrelvoStatsReport", std::move(d).freeze()};
}

// Takes effect at the next submission, which copies the fetcher under the same lock. An empty
// function removes the one set before.
void NETMTXManager::setConnectionStatsFetcher(ConnectionStatsFetcher fetcher) {
    registerReset();
    std::lock_guard l(sLock);
    sFetcher = std::move(fetcher);
}

std::shared_ptr<NETMTXManager> NETMTXManager::sharedMTXManager() {
    registerReset();
    std::shared_ptr<NETMTXManager> created;
    {
        std::lock_guard l(sLock);
        if (sManager) return sManager;
        // The constructor is private, which rules out make_shared.
        created.reset(new NETMTXManager());
        // Stored before the statistics client exists, so a call that arrives during the set-up
        // below finds this manager instead of creating a second one.
        sManager = created;
    }
    // Outside the lock: the statistics client may deliver on another queue at once.
    std::weak_ptr<NETMTXManager> weak = created;
    auto statistics = kestros::net::NetworkStatisticsManager::create(
        kestros::dispatch::Queue::main(), [](const kestros::net::RouteSourcePtr&) {});
    // Without the statistics client the manager is still handed out and stays the singleton:
    // reportStats does not depend on the client, only the kernel counters fail to arrive. The
    // set-up is not repeated on later calls.
    if (!statistics.ok()) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s NWStatisticsManager init failed", "NETMTXManager::init");
        return created;
    }
    created->nwStatManager_ = *statistics;
    // The manager holds the client and the client is given this handler, so a strong pointer here
    // could keep both alive in a cycle.
    created->nwStatManager_->setSystemInformationHandler([weak](const kestros::net::SystemInformation& information) {
        if (auto self = weak.lock()) self->statisticsManagerDidReceiveDirectSystemInformation(information);
    });
    return created;
}

NETMTXManager::NETMTXManager() = default;

// The first call decides the outcome until a singleton reset: a refused connection is remembered
// as null and returned as such each time.
std::shared_ptr<kestros::metrics::MetricsConnection> NETMTXManager::sharedMTXServerConnection() {
    registerReset();
    std::lock_guard l(sLock);
    if (sConnectionTried) return sConnection;
    sConnectionTried = true;
    // The component goes over as decimal text, so 0x29 becomes "41", although the log lines below
    // print it in hexadecimal.
    sConnection = kestros::metrics::MetricsConnection::create(std::to_string(kMesholdMetricsComponent), true);
    if (sConnection)
        trelvo_log(TRELVO_LOG_INFO, "%s Created MTX server connection %p with component ID 0x%x",
                   "NETMTXManager::sharedMTXServerConnection", static_cast<void*>(sConnection.get()),
                   kMesholdMetricsComponent);
    else
        trelvo_log(TRELVO_LOG_ERR, "%s MTX server connection creation failed with component ID 0x%x",
                   "NETMTXManager::sharedMTXServerConnection", kMesholdMetricsComponent);
    return sConnection;
}

// Works in the order connection, container, submit, and stops with false at the first step that
// fails. It reads no member of the manager and takes sLock only inside sharedMTXServerConnection,
// so the submission runs unlocked.
bool NETMTXManager::reportStats(const NETMTXRecord* record, uint32_t metricID) {
    static const char* const kFunction = "NETMTXManager::reportStats";
    if (!record) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null report", kFunction);
        return false;
    }
    auto server = sharedMTXServerConnection();
    // No log line here: the failed creation was logged once, when it was tried.
    if (!server) return false;
    auto container = server->containerForMetric(metricID);
    if (!container) {
        trelvo_log(TRELVO_LOG_ERR,
                   "%s MTXServerConnection newMetricContainerWithIdentifier failed for metric %u, server %p, not "
                   "reporting:\n%@",
                   kFunction, metricID, static_cast<void*>(server.get()), &record->fields);
        return false;
    }
    // The class name tells the service which message the fields belong to, so it has to match the
    // record that was built.
    container->setMetric(record->className, record->fields);
    if (!server->submit(metricID, *container)) {
        trelvo_log(TRELVO_LOG_ERR, "%s server %p, container %p, metrid %u, failed to report:\n%@", kFunction,
                   static_cast<void*>(server.get()), static_cast<void*>(&*container), metricID, &record->fields);
        return false;
    }
    trelvo_log(TRELVO_LOG_INFO, "%s server %p, container %p, metrid %u, successfully reported:\n%@", kFunction,
               static_cast<void*>(server.get()), static_cast<void*>(&*container), metricID, &record->fields);
    return true;
}

// May run on any queue, so it touches no member and only passes the counters on to the main queue.
void NETMTXManager::statisticsManagerDidReceiveDirectSystemInformation(
    const kestros::net::SystemInformation& information) {
    if (information.empty()) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null directSystemInformation",
                             "NETMTXManager::statisticsManager:didReceiveDirectSystemInformation:");
        return;
    }
    // The counters are copied into the block because the caller's reference need not outlive this
    // call. The weak pointer lets a manager destroyed in the meantime drop the delivery.
    kestros::dispatch::Queue::main()->async([weak = weak_from_this(), information] {
        if (auto self = weak.lock()) self->updateLibtrelvoStatsReportFromKernelDict(information);
    });
}

namespace {
// For log output only. Keys become decimal strings, and all values are shown as numbers, including
// those that the report stores as yes/no.
Value informationValue(const kestros::net::SystemInformation& information) {
    kestros::plist::Dictionary d;
    for (auto& [key, value] : information)
        d.set(std::to_string(key), Value::unsignedNumber(value, kestros::plist::NumberKind::ULongLong));
    return std::move(d).freeze();
}
}  // namespace

// Collects one delivery in local maps first and then merges them, so that a burst of several
// deliveries ends up in a single pending report.
void NETMTXManager::updateLibtrelvoStatsReportFromKernelDict(const kestros::net::SystemInformation& information) {
    static const char* const kFunction = "NETMTXManager::updateLibtrelvoStatsReportFromKernelDict";
    // Created even if no key turns out to be known; the request at the end then still has a report
    // to submit.
    if (!libtrelvoReport_) libtrelvoReport_.emplace();
    if (trelvo_log_debug_enabled()) {
        auto all = informationValue(information);
        trelvo_log(TRELVO_LOG_DEBUG, "%s processing kernel SysInfo stats %@", kFunction, &all);
    }
    std::optional<MTXFields> mbuf, tcp, ecn, tfo, ecnInterface;
    bool anyKnown = false;
    for (auto& [key, value] : information) {
        // Checked before the table is indexed: keys 1 to 91 are valid, while 0, negative keys and
        // 92 upwards are logged and skipped without losing the rest of the delivery.
        if (key < 1 || key > int64_t(std::size(kKernelKeys))) {
            Value k(std::to_string(key));
            auto v = Value::unsignedNumber(value, kestros::plist::NumberKind::ULongLong);
            trelvo_log(TRELVO_LOG_ERR, "%s received unknown kernel SysInfo stat '%@' -> '%@'", kFunction, &k, &v);
            continue;
        }
        // Key 29 reads row 28, tcpECNClientNegotiationEnabled, whose flag turns the value into
        // true or false.
        const KernelKey& row = kKernelKeys[key - 1];
        std::optional<MTXFields>* target = nullptr;
        switch (row.target) {
            case SubRecord::Mbuf: target = &mbuf; break;
            case SubRecord::TCP: target = &tcp; break;
            case SubRecord::TCPECN: target = &ecn; break;
            case SubRecord::TCPTFO: target = &tfo; break;
            case SubRecord::ECNInterface: target = &ecnInterface; break;
        }
        // Created on the first counter of its group, so a group without counters stays absent and
        // is left out of the record.
        if (!*target) target->emplace();
        (**target)[row.field] = kernelValue(value, row.boolean);
        anyKnown = true;
    }
    if (anyKnown) {
        auto& report = *libtrelvoReport_;
        merge(report.mbufStatisticsReport, mbuf);
        merge(report.tcpStatisticsReport, tcp);
        merge(report.tcpECNStatisticsReport, ecn);
        merge(report.tcpTFOStatisticsReport, tfo);
        // Appended instead of merged: an interface's counters come with their own interfaceType
        // and ipProtocol, and a second delivery would overwrite the first one's. Two such
        // deliveries in a burst give two list entries.
        if (ecnInterface) report.addTcpECNInterfaceReport(std::move(*ecnInterface));
    } else {
        auto all = informationValue(information);
        trelvo_log(TRELVO_LOG_ERR, "%s did not get any known SysInfo stats from %@", kFunction, &all);
    }
    coalescedReport();
}

// Requests at 0, 40 and 90 ms raise the counter to 3 but schedule one submission, at about 100 ms.
// A request after that submission starts a new burst.
void NETMTXManager::coalescedReport() {
    if (coalescedReportPending_++ != 0) return;
    kestros::dispatch::Queue::main()->after(kCoalescingDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->submitCoalescedReport();
    });
}

// Runs once per burst on the main queue, adds the daemon's own counters to what the kernel
// delivered and hands the result to reportStats.
void NETMTXManager::submitCoalescedReport() {
    // Cleared before the early return below; otherwise a burst without a report would leave the
    // counter above zero and no later request would schedule anything.
    coalescedReportPending_ = 0;
    // Happens when coalescedReport was called with no kernel delivery since the last submission.
    // Returning here also leaves the connection counters unread, and so not reset, for the next
    // report.
    if (!libtrelvoReport_) return;
    auto& report = *libtrelvoReport_;
    ConnectionStatsFetcher fetcher;
    {
        std::lock_guard l(sLock);
        // Copied under the lock and called outside it, so a fetcher may itself use the static
        // methods without a deadlock.
        fetcher = sFetcher;
    }
    uint64_t total = 0, successful = 0, fallback = 0;
#if MESHOLD_MANAGERS_WITH_BROKER
    // A fetcher that was set takes precedence; the client connections' counters are the fallback
    // in builds with the broker. Without either, the sub-record is left out.
    if (!fetcher)
        fetcher = [](uint64_t& t, uint64_t& s, uint64_t& f) {
            uint64_t counters[3] = {};
            if (!NETClientConnection::fetchAndResetMesholdConnectionStats(counters)) return false;
            t = counters[0], s = counters[1], f = counters[2];
            return true;
        };
#endif
    // Reading also resets the counters, so each count goes into one report only. On false the
    // three locals are ignored, and no zeros are reported in their place.
    if (fetcher && fetcher(total, successful, fallback)) {
        MTXFields daemon;
        daemon["totalConnectionCount"] = Value::unsignedNumber(total, kestros::plist::NumberKind::ULongLong);
        daemon["totalSuccessfulConnectionCount"] =
            Value::unsignedNumber(successful, kestros::plist::NumberKind::ULongLong);
        daemon["fallbackConnectionCount"] = Value::unsignedNumber(fallback, kestros::plist::NumberKind::ULongLong);
        report.mesholdStatisticsReport = std::move(daemon);
    } else {
        report.mesholdStatisticsReport.reset();
    }
    // Any of the four TCP groups counts as TCP data here, whereas the second reason below looks at
    // the plain TCP group alone.
    bool hasTCPData = report.tcpStatisticsReport || report.tcpECNStatisticsReport ||
                      report.tcpECNInterfaceReportsCount() > 0 || report.tcpTFOStatisticsReport;
    // Mbuf counters alone give reason 1, and plain TCP counters without mbuf give reason 2. With
    // both present, or with only ECN, interface or TFO counters, no reason is set and the key is
    // left out.
    if (report.mbufStatisticsReport && !hasTCPData)
        report.reportReason = kMTXReportReasonMbufOnly;
    else if (report.tcpStatisticsReport && !report.mbufStatisticsReport)
        report.reportReason = kMTXReportReasonTCPWithoutMbuf;
    auto record = report.record();
    reportStats(&record, kMesholdMetricLibtrelvoStatsReport);
    // Dropped whatever reportStats answered, so the next delivery starts from an empty report and
    // no value is carried over.
    libtrelvoReport_.reset();
}

std::string NETMTXManager::privateDescription() const { return "-- MTX Stats Reporting Manager --\n"; }
