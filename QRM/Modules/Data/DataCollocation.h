#pragma once
// The host side of one PDP index: which of the index's contexts (one per transport) the
// interface is up for, per IP family; the folded context state that clients see (DataStatus,
// posted once per change); activation errors; throttling after repeated errors; and the
// inactivity time-out. Everything runs on the collocation's queue, in the data service's serial
// context. The no-baseband kind answers every transport operation neutrally.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataContext.h"
#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

// What a context recorded of its last bring-up or hand-over, copied into the metrics.
struct DataHandoverRecord {
    std::array<std::string, 6> texts;
    // The first is the last IKE status for the Wi-Fi kind.
    std::array<int32_t, 4> values{};
    int64_t startMs = 0;  // wall clock when the attempt started; 0 when unknown
    bool holdsAnything() const {
        for (const std::string& t : texts) {
            if (!t.empty()) return true;
        }
        for (int32_t v : values) {
            if (v != 0) return true;
        }
        return false;
    }
};

// What a context offers its collocation.
class DataCollocationObserver {
public:
    virtual ~DataCollocationObserver() = default;
    virtual std::string getName() const = 0;
    virtual DataContextType getDataContextType() const = 0;
    virtual DataContextState getDataContextState(int32_t family) const = 0;
    virtual uint32_t getConnectionMask() const = 0;
    virtual DataProtocolFamily getActiveFamilies() const = 0;
    // The address of the family as text ("" when none) and, for IPv6, its prefix length.
    virtual std::string getIPAddress(int32_t family) const = 0;
    virtual uint32_t getIPv6PrefixLength() const { return 64; }
    virtual std::string getDNS(int which) const = 0;
    virtual bool isAsserted() const = 0;
    virtual bool isTransitionalState() const { return false; }
    // The data mode the observer runs on, and the IMS service bits it carries (for the state event).
    virtual int32_t getDataMode() const { return 0; }
    virtual uint64_t getServiceBits() const { return 0; }
    virtual bool isIdleTeardownAllowed() const { return true; }
    virtual void handOverToOther(int32_t family, bool conflict) = 0;
    // The other context of the index could not take over after handleDataContextNetworkDisconnect.
    virtual void handOverToOtherFailed(int32_t family) { (void)family; }
    virtual void otherContextBroughtOnline() {}
    // True when a deactivation started.
    virtual bool deactivateDataContext(int32_t family, DataContextDeactivateReason reason, const std::string& requester) = 0;
    virtual void clearActivateErrors() {}
    // The APN the context runs on, for the state metrics ("" when it has none).
    virtual std::string getAPNName() const { return {}; }
    virtual int32_t getReportedContextKind() const { return getDataContextType(); }
    virtual DataHandoverRecord getHandoverRecord(int32_t family) const { (void)family; return {}; }
    // Whether the active user may move between transports; false without one.
    virtual bool isSwitchOverSupported() const { return false; }
    // The transport the active user's connections prefer when offered type; unknown without one.
    virtual DataContextType getPreferredDataContextType(DataContextType type) const { (void)type; return kDataContextUnknown; }
    // 0 when the active user may activate here, else the error it would meet.
    virtual int32_t checkActivation() const { return 0; }
    // Brings the context up to take over families a disconnected context of the index lost.
    virtual void activateForHandOver(int32_t family, const std::string& reason, const std::string& requester) {
        (void)family, (void)reason, (void)requester;
    }

    // Held by the collocation: the context is online on IPv4 / IPv6.
    bool fActivatedV4 = false;
    bool fActivatedV6 = false;
};

enum DataCollocationResult : int32_t { kCollocationNoError = 0, kCommandCannotBeActioned = 3, kProtocolErrorUnspecified = 4 };

// Traffic counters of the interface.
struct DataCollocationStatistics {
    uint32_t in = 0;
    uint32_t out = 0;
    bool operator==(const DataCollocationStatistics&) const = default;
};

class DataCollocationCommon : public std::enable_shared_from_this<DataCollocationCommon> {
public:
    static constexpr int kStatusWords = 10;
    static constexpr int32_t kStateEventCode = 54;
    static constexpr int32_t kErrorEventCode = 55;
    static constexpr uint32_t kThrottleSec[] = {30, 60, 120, 240, 480, 600};

    DataCollocationCommon(int32_t pdpId, const std::string& kind, kestros::dispatch::QueuePtr parent);
    virtual ~DataCollocationCommon();

    int32_t getPdpId() const { return pdpId_; }
    const std::string& getName() const { return name_; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    void registerObserver(DataCollocationObserver* observer);
    void unregisterObserver(DataCollocationObserver* observer);
    // The index's context of type (nullptr when none).
    DataCollocationObserver* findObserver(DataContextType type) const;
    // The address of the context online on family ("" when none); prefix gets its IPv6 prefix length.
    std::string getContextAddress(int32_t family, uint32_t* prefix = nullptr) const;
    int32_t bringOnline(int32_t family, DataCollocationObserver* observer, bool goOnlineFlag = false);
    bool handleDataContextIPOffline(int32_t family, DataCollocationObserver* observer);
    void postPdpContextStateChangeNotification(const std::string& reason, bool notifyRadio, bool forceOff);
    // kindError: the context kind's own failure code (the Wi-Fi kind's), 0 when it has none.
    bool postPdpContextActivateError(int32_t family, int32_t error, DataCollocationObserver* observer, int32_t kindError = 0);
    // observer failed to come up on family: every other context that is online stays, told so.
    // True when one was online.
    bool handleDataContextActivateFailed(int32_t family, DataCollocationObserver* observer);
    // A context lost the network under families: true when another context of the index takes
    // them over (it answers later with handOverToOther or handOverToOtherFailed). Without a
    // baseband context nobody can.
    virtual bool handleDataContextNetworkDisconnect(int32_t families, DataCollocationObserver* observer);
    void zapDataStatusCache();
    std::array<int32_t, kStatusWords> fillDataStatus() const;
    uint32_t getConnectionMask() const;
    DataProtocolFamily getActiveFamilies() const;
    bool isAsserted() const;
    // The highest context state for both families is active.
    bool isContextActive() const;
    // From any thread, answered on the collocation's queue: "APN" and "IPv4" of the first context
    // online on IPv4, else of the first context; empty texts without contexts. The caller owns it.
    kestros::qpc::qpc_object_t copyInterfaceInfo() const;

    // PDP index 0 only: default rank while the internet connection uses it, never rank otherwise.
    void applyInterfaceRank() const;
    void setInactivityTimeout(double seconds);
    uint64_t getInactivityTimeoutSec() const { return inactivityTimeoutSec_; }
    bool hasInactivityTimer() const { return inactivityTimer_ != nullptr; }
    void handleErrorThrottling(uint32_t errorCount, const DataCollocationObserver* observer);
    bool isThrottled() const { return throttleTimer_ != nullptr; }
    void clearThrottling(bool resetIndex);
    uint32_t dataCollocationAssertionUpdate(bool tearDownNow, bool fromSettings);
    uint32_t deactivateNonAsserted() { return dataCollocationAssertionUpdate(true, true); }
    void shutDownCollocation();
    // The names of the client assertions held on this index, kept for the state dump.
    void setAssertions(const std::vector<std::string>& names);
    // From any thread: the data service answers the names to its callers without its queue.
    std::vector<std::string> getAssertions() const;
    void dumpState() const;
    bool isAssertedAtLastUpdate() const { return asserted_; }
    bool isAssertionGone() const { return assertionGone_; }

    // The transport part.
    virtual std::string getInterfaceName() const = 0;
    virtual bool goOnline(DataCollocationObserver* observer, int32_t family, bool flag) = 0;
    virtual void goOffline(int32_t family) = 0;
    // None when the interface keeps no counters: the idle check then cannot judge.
    virtual std::optional<DataCollocationStatistics> getStatistics() const = 0;
    virtual int32_t getisDataAttached() const = 0;
    // Transport steps a kind without a host interface answers neutrally.
    virtual void setProtocolAvailable(const std::string& requester) { (void)requester; }
    virtual bool refreshIPv6() { return true; }
    virtual bool refreshDNS(DataCollocationObserver* observer, int32_t family) {
        (void)observer, (void)family;
        return true;
    }

protected:
    fku::StaticLogger logger(const char* method) const;

private:
    static bool isOnline(const DataCollocationObserver& o, int32_t family);
    static void setOnline(DataCollocationObserver& o, int32_t family, bool online);
    bool isRegistered(const DataCollocationObserver* o) const;
    DataContextState highestState() const;
    void inactivityCallBack();
    void throttleCallBack();
    uint32_t inactivityIntervalMs() const;
    bool checkDataStatusCache(const int32_t* record, int32_t length) const;
    void setAsserted(bool value);
    void setAssertionGone(bool value);
    void submitStateMetrics();
    void submitPreActivateMetric(bool throttled) const;
    void submitPDPContextHandoverMetric_sync(const DataCollocationObserver& o, bool sameAddress, int32_t cause) const;
    void submitActivationEndMetric(const DataCollocationObserver& o, bool success, int32_t error) const;
    void submitDeactivationMetric(const DataCollocationObserver& o, int32_t family) const;
    bool switchOverTo(DataCollocationObserver* from, DataCollocationObserver* to, int32_t family);

    const int32_t pdpId_;
    const std::string name_;
    const std::string loggerName_;
    const kestros::dispatch::QueuePtr queue_;
    std::set<DataCollocationObserver*> observers_;
    std::unique_ptr<DataTimer> inactivityTimer_;
    uint64_t inactivityTimeoutSec_;
    DataCollocationStatistics statistics_;
    uint32_t throttleIndex_ = 0;
    std::unique_ptr<DataTimer> throttleTimer_;
    bool asserted_ = false;
    bool assertionGone_ = false;
    int32_t cachedLength_ = 0;
    std::array<int32_t, 16> cached_{};
    mutable std::mutex assertionsMutex_;
    std::vector<std::string> assertions_;
    DataContextState cachedV4Status_ = kDataContextStateIdle;
    DataContextState cachedV6Status_ = kDataContextStateIdle;
};

class NoBBDataCollocation final : public DataCollocationCommon {
public:
    NoBBDataCollocation(int32_t pdpId, kestros::dispatch::QueuePtr parent);
    std::string getInterfaceName() const override { return "ipsec" + std::to_string(getPdpId()); }
    bool goOnline(DataCollocationObserver*, int32_t, bool) override;
    void goOffline(int32_t) override;
    std::optional<DataCollocationStatistics> getStatistics() const override;
    // No baseband, so never attached (the status record's word is the data service's answer).
    int32_t getisDataAttached() const override;
    void setProtocolAvailable(const std::string& requester) override;
    bool refreshIPv6() override;
    bool refreshDNS(DataCollocationObserver* observer, int32_t family) override;
};

// The collocation of each PDP index, made once when the data service starts; none outside.
void fillDataCollocationRegistry(int32_t count, bool hasBaseband, kestros::dispatch::QueuePtr parent);
std::shared_ptr<DataCollocationCommon> getDataCollocation(int32_t pdpId);
// False for an index without a collocation.
bool isDataCollocationThrottled(int32_t pdpId);
