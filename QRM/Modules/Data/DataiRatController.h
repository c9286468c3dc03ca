#pragma once
// The preferred link (cellular or Wi-Fi) per inter-RAT application type, as agreed with the
// coexistence service, turned into "iRatChange" events. While a critical connection keeps running
// on the other link the event repeats on a growing back-off. All state lives on the controller's
// queue, which runs in the data service's serial context.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Data/DataTimer.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "QRM/Modules/Data/DataiRatClient.h"
#include "kestros/dispatch/Queue.h"

enum iRatAppType : int32_t { kiRatTypeData = 0, kiRatTypeVoice = 1, kiRatTypeDrumvelCall = 2, kiRatTypeTotal = 3 };

int32_t contextTypeToIRatCategory(int32_t connectionType);
int32_t iRatCategoryToContextType(int32_t appType);
bool isCriticalIRatAppType(int32_t appType);

class DataiRatController final : public DataiRatClientHandler,
                                 public std::enable_shared_from_this<DataiRatController> {
public:
    // (application type, hand-over algorithm type)
    using LineTypes = std::multiset<std::pair<int32_t, int32_t>>;
    static constexpr uint32_t kCheckDelaysSec[] = {5, 5, 10, 30, 60, 120, 240, 300};

    // Runs on a queue that targets parent (the data service's queue); starts the client.
    static std::shared_ptr<DataiRatController> create(kestros::dispatch::QueuePtr parent);
    ~DataiRatController() override;
    // Stops the timer and the client; waits for the client's queue. Never from either queue.
    void shutdown();

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    void execute(std::function<void()> block);

    void subscribeLineTypes_sync(const LineTypes& types);
    bool reportServiceStatus_sync(int32_t appType, int32_t serviceStatus);
    bool reportConnStatus_sync(int32_t connectionType, int32_t contextType, int32_t transportType, const char* connId);
    bool reportConnFailure_sync(int32_t connectionType);
    int32_t getiRatAppLinkType_sync(int32_t appType) const;
    // The same from any thread (the data settings ask from the data service's queue).
    int32_t getiRatAppLinkType(int32_t appType) const;
    bool hasCheckTimer_sync() const { return checkTimer_ != nullptr; }
    uint32_t getRetryCount_sync() const { return retryCount_; }

    // DataiRatClientHandler (client's queue)
    void handleQPCRegistered() override;
    void handleiRatPrefNotification(const IRatMessageList& list) override;

    // 0 with voice, else 2 with a baseband and "SupportOverCell", else 1.
    static int32_t getPolicyServiceType();

private:
    struct AppRecord {
        int32_t contextType = kDataContextUnknown;
        int32_t transportType = kDataContextUnknown;
        std::string connIdentifier;
        int32_t serviceStatus = 0;
        bool iWLanPolicy = false;
    };
    struct LinkPref {
        int32_t linkType = kDataContextUnknown;
        int32_t reasonCode = 0;
    };

    explicit DataiRatController(kestros::dispatch::QueuePtr parent);
    void start();
    AppRecord& record_sync(int32_t appType);
    IRatMessageList statusList_sync(int32_t appType) const;
    IRatMessageList subscriptionList_sync() const;
    bool evaluateLinkChange_sync(int32_t appType);
    void createIRatChangeTimer_sync();
    void destroyTimer_sync();
    void timerFired_sync();
    void triggeriRatChangeEvent_sync(int32_t appType);
    void handleNewiRatMsg_sync(const IRatMessage& msg);
    void handlePolicyChanged_sync(uint32_t mask, bool policy);
    void setLowPower_sync(bool on);
    void handleImsFeatureChanged_sync(int32_t wifiMask);

    const kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<DataiRatClient> client_;
    LineTypes subscribed_;
    std::array<std::unique_ptr<AppRecord>, kiRatTypeTotal> records_;
    std::array<LinkPref, kiRatTypeTotal> linkPrefs_;
    std::array<std::atomic<int32_t>, kiRatTypeTotal> publishedLinks_{kDataContextUnknown, kDataContextUnknown,
                                                                    kDataContextUnknown};
    std::unique_ptr<DataTimer> checkTimer_;
    bool lowPower_ = false;
    uint32_t retryCount_ = 0;
    int32_t wifiImsServiceMask_ = 0;
    std::vector<boost::signals2::scoped_connection> events_;
};

// The preferred link of the connection type's application type (kDataContextUnknown without a
// controller or an advice).
int32_t getiRatAppLinkTypeForConnection(const DataiRatController* controller, int32_t connectionType);

// The process-wide controller the data service made at its start (none before).
std::shared_ptr<DataiRatController> getiRatController();
// Made once on the data service's queue; subscribes the application types of this device.
void startLinkPreference(kestros::dispatch::QueuePtr dataServiceQueue);
