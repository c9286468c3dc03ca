#pragma once
// The NFC metrics logger: the daemon posts events of the field, transactions, the secure element
// and loyalty exchanges here. Nothing is read back by the daemon. Each call is kept in order
// (the last kMaxRecords) for whoever inspects the device, and goes to the metrics recorder.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::nfc {

using plist::Bytes;

class NFMTXLogger {
public:
    static constexpr size_t kMaxRecords = 4096;

    struct Record {
        std::string name;     // the call, e.g. "postMTXCRSAuthWithStatus:withMethod:"
        plist::Value params;  // its arguments, as a dictionary
    };

    static NFMTXLogger& sharedMTXLogger();

    void enableQueryMetricsListener();
    bool isQueryMetricsListenerEnabled() const;
    // None clears the active applet.
    void setActiveAID(const std::optional<Bytes>& aid);
    // Numbers of the dictionary are also the device's counters of those names: set to the value
    // with reset, else increased by it.
    void updateStats(const plist::Value& stats, bool reset);
    void postMTXFieldEventWithFieldOn(bool fieldOn, uint32_t technology);
    void postMTXTransactionEndOfOperation();
    void postMTXTransactionLastRAPDU();
    void postMTXSESelectEventWithAID(const Bytes& aid);
    void postMTXPLLUnlockEvent(bool inReset);
    void postMTXRestrictedModeFromContactlessMode(bool fromContactless);
    void postMTXHCIStartOfTransactionEventWithVersion(uint32_t version, uint32_t status);
    void postMTXHCIEndOfTransactionEventWithParameters(const plist::Value& parameters);
    void postMTXCRSActivationTimerExpiredWithVersion(uint32_t version, uint32_t status);
    void postMTXCRSAuthInitEventWithStatus(uint32_t status);
    void postMTXCRSAuthWithStatus(uint32_t status, uint32_t method);
    void postMTXCRSDeAuthWithStatus(uint32_t status);
    void postMTXCRSAuthECommerceWithParameters(const plist::Value& parameters);
    void postMTXVASSelectOSE(const plist::Value& parameters);
    void postMTXVASTransactionException(uint32_t kind, uint32_t swStatus);
    void postMTXVASGetData(const plist::Value& parameters);
    void postMTXVersionInfo(const plist::Value& versionInfo);

    std::vector<Record> records() const;
    std::vector<Record> recordsNamed(const std::string& name) const;
    // Test hook: no records, listener off.
    static void resetForTests();

private:
    void record(std::string name, plist::Value params);

    mutable std::mutex m_;
    std::deque<Record> records_;  // the oldest goes first once full
    bool queryListener_ = false;
};

}  // namespace kestros::nfc
