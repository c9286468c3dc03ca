#include "kestros/nfc/NFMTXLogger.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"

namespace kestros::nfc {

using plist::Value;

namespace {
NFMTXLogger* gShared = nullptr;
std::once_flag gOnce;
}  // namespace

NFMTXLogger& NFMTXLogger::sharedMTXLogger() {
    std::call_once(gOnce, [] {
        gShared = new NFMTXLogger;
        registerSingletonReset([] { resetForTests(); });
    });
    return *gShared;
}

void NFMTXLogger::record(std::string name, Value params) {
    KESTROS_LOG(log::kDebug, "metrics: {}", name);
    std::lock_guard lock(m_);
    if (records_.size() >= kMaxRecords) records_.pop_front();
    records_.push_back(Record{std::move(name), std::move(params)});
}

void NFMTXLogger::enableQueryMetricsListener() {
    {
        std::lock_guard lock(m_);
        queryListener_ = true;
    }
    record("enableQueryMetricsListener", Value::dictionary({}));
}

bool NFMTXLogger::isQueryMetricsListenerEnabled() const {
    std::lock_guard lock(m_);
    return queryListener_;
}

void NFMTXLogger::setActiveAID(const std::optional<Bytes>& aid) {
    record("setActiveAID:", aid ? Value::dictionary({{"aid", Value::data(*aid)}}) : Value::dictionary({}));
}

void NFMTXLogger::updateStats(const Value& stats, bool reset) {
    record("updateStats:reset:", Value::dictionary({{"stats", stats}, {"reset", reset}}));
    // The counters the device keeps: a reset sets the total, otherwise the value is added.
    for (const auto& [key, value] : stats.entries()) {
        if (!value.isNumber()) continue;
        if (reset) metrics::setValueForScalarKey(key, value.asInt64());
        else metrics::addValueForScalarKey(key, value.asInt64());
    }
}

void NFMTXLogger::postMTXFieldEventWithFieldOn(bool fieldOn, uint32_t technology) {
    record("postMTXFieldEventWithFieldOn:withTechnology:",
           Value::dictionary({{"fieldOn", fieldOn}, {"technology", technology}}));
}

void NFMTXLogger::postMTXTransactionEndOfOperation() {
    record("postMTXTransactionEndOfOperation", Value::dictionary({}));
}

void NFMTXLogger::postMTXTransactionLastRAPDU() { record("postMTXTransactionLastRAPDU", Value::dictionary({})); }

void NFMTXLogger::postMTXSESelectEventWithAID(const Bytes& aid) {
    record("postMTXSESelectEventWithAID:", Value::dictionary({{"aid", Value::data(aid)}}));
}

void NFMTXLogger::postMTXPLLUnlockEvent(bool inReset) {
    record("postMTXPLLUnlockEvent:", Value::dictionary({{"inReset", inReset}}));
}

void NFMTXLogger::postMTXRestrictedModeFromContactlessMode(bool fromContactless) {
    record("postMTXRestrictedModeFromContactlessMode:", Value::dictionary({{"fromContactless", fromContactless}}));
}

void NFMTXLogger::postMTXHCIStartOfTransactionEventWithVersion(uint32_t version, uint32_t status) {
    record("postMTXHCIStartOfTransactionEventWithVersion:withStatus:",
           Value::dictionary({{"version", version}, {"status", status}}));
}

void NFMTXLogger::postMTXHCIEndOfTransactionEventWithParameters(const Value& parameters) {
    record("postMTXHCIEndOfTransactionEventWithParameters:", parameters);
}

void NFMTXLogger::postMTXCRSActivationTimerExpiredWithVersion(uint32_t version, uint32_t status) {
    record("postMTXCRSActivationTimerExpiredWithVersion:withStatus:",
           Value::dictionary({{"version", version}, {"status", status}}));
}

void NFMTXLogger::postMTXCRSAuthInitEventWithStatus(uint32_t status) {
    record("postMTXCRSAuthInitEventWithStatus:", Value::dictionary({{"status", status}}));
}

void NFMTXLogger::postMTXCRSAuthWithStatus(uint32_t status, uint32_t method) {
    record("postMTXCRSAuthWithStatus:withMethod:", Value::dictionary({{"status", status}, {"method", method}}));
}

void NFMTXLogger::postMTXCRSDeAuthWithStatus(uint32_t status) {
    record("postMTXCRSDeAuthWithStatus:", Value::dictionary({{"status", status}}));
}

void NFMTXLogger::postMTXCRSAuthECommerceWithParameters(const Value& parameters) {
    record("postMTXCRSAuthECommerceWithParameters:", parameters);
}

void NFMTXLogger::postMTXVASSelectOSE(const Value& parameters) { record("postMTXVASSelectOSE:", parameters); }

void NFMTXLogger::postMTXVASTransactionException(uint32_t kind, uint32_t swStatus) {
    record("postMTXVASTransactionException:withSWStatus:", Value::dictionary({{"kind", kind}, {"swStatus", swStatus}}));
}

void NFMTXLogger::postMTXVASGetData(const Value& parameters) { record("postMTXVASGetData:", parameters); }

void NFMTXLogger::postMTXVersionInfo(const Value& versionInfo) { record("postMTXVersionInfo:", versionInfo); }

std::vector<NFMTXLogger::Record> NFMTXLogger::records() const {
    std::lock_guard lock(m_);
    return {records_.begin(), records_.end()};
}

std::vector<NFMTXLogger::Record> NFMTXLogger::recordsNamed(const std::string& name) const {
    std::lock_guard lock(m_);
    std::vector<Record> out;
    for (const auto& r : records_)
        if (r.name == name) out.push_back(r);
    return out;
}

void NFMTXLogger::resetForTests() {
    auto& shared = sharedMTXLogger();
    std::lock_guard lock(shared.m_);
    shared.records_.clear();
    shared.queryListener_ = false;
}

}  // namespace kestros::nfc
