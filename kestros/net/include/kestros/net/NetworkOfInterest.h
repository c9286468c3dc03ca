#pragma once

// Networks of interest from the network-symptom service: the Wi-Fi and cellular networks the
// device uses, with the service's advice about them and its predictions of their quality. A client
// makes a manager, asks it to track any network of a type, and is told on its queue when the
// service starts or stops tracking one. A network's observable properties tell their observers
// when the service changes them; the service changes them on its clients' queues.
//
// Here the service is a stand-in: NetworkOfInterestService adds and removes networks and changes
// them, as tests do. The device's networks of interest are a file under the device root that any
// program (kestrosctl) writes, with a notification after each write; every process with a manager
// follows the file on its main queue, so that a network added or changed there reaches it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::net {

inline constexpr int32_t kNOIInterfaceWiFi = 1;
inline constexpr int32_t kNOIInterfaceCellular = 2;

// Advice about moving off a Wi-Fi network to another one.
inline constexpr uint32_t kNWAdviceLevelNoCase = 0;
inline constexpr uint32_t kNWAdviceLevelWeak = 1;
inline constexpr uint32_t kNWAdviceLevelStrong = 2;

// Predicted qualities.
inline constexpr int32_t kNOIQualityNone = 0;
inline constexpr int32_t kNOIQualityFair = 50;
inline constexpr int32_t kNOIQualityBest = 100;

// The observable key paths.
inline constexpr const char* kNOIKeyConsiderAlternate = "considerAlternate";
inline constexpr const char* kNOIKeyPredictionsGeneratedAt = "predictionsGeneratedAt";
inline constexpr const char* kNOIKeyWillGetDiscretionaryTrafficInvites = "willGetDiscretionaryTrafficInvites";
inline constexpr const char* kNOIKeyDiscretionaryTrafficInvited = "discretionaryTrafficInvited";

struct NetworkPrediction {
    std::optional<int64_t> changePointAt;  // wall-clock nanoseconds since 1970
    int32_t toQuality = kNOIQualityNone;
    double confidence = 0;
    uint32_t resolutionSeconds = 0;
    bool operator==(const NetworkPrediction&) const = default;
};

class NetworkOfInterest : public std::enable_shared_from_this<NetworkOfInterest> {
public:
    static std::shared_ptr<NetworkOfInterest> create(int32_t interfaceType);

    int32_t interface() const { return interface_; }
    uint32_t considerAlternate() const;
    bool willGetDiscretionaryTrafficInvites() const;
    bool discretionaryTrafficInvited() const;
    std::optional<int64_t> predictionsGeneratedAt() const;
    std::vector<NetworkPrediction> predictions() const;
    std::string description() const;

    // Told the key path and the new value's text after each change of that property.
    using Observer = std::function<void(const std::string& keyPath, const std::string& newValue)>;
    uint64_t addObserver(const std::string& keyPath, Observer observer);
    void removeObserver(uint64_t token);
    size_t observerCount() const;

    // The service's side. Observers are told synchronously.
    void setConsiderAlternate(uint32_t level);
    void setWillGetDiscretionaryTrafficInvites(bool will);
    void setDiscretionaryTrafficInvited(bool invited);
    // A new prediction model: the predictions are the ones a client sees after its next update.
    void setPredictionModel(std::optional<int64_t> generatedAt, std::vector<NetworkPrediction> predictions);

    explicit NetworkOfInterest(int32_t interfaceType) : interface_(interfaceType) {}

private:
    friend class NetworkOfInterestManager;
    void notify(const std::string& keyPath, const std::string& value);
    void applyModel();

    const int32_t interface_;
    mutable std::mutex m_;
    uint32_t considerAlternate_ = kNWAdviceLevelNoCase;
    bool willGetInvites_ = false;
    bool invited_ = false;
    std::optional<int64_t> generatedAt_;
    std::vector<NetworkPrediction> predictions_;
    std::vector<NetworkPrediction> modelPredictions_;
    uint64_t nextToken_ = 1;
    std::vector<std::pair<uint64_t, std::pair<std::string, std::shared_ptr<Observer>>>> observers_;
};
using NetworkOfInterestPtr = std::shared_ptr<NetworkOfInterest>;

class NetworkOfInterestManagerDelegate {
public:
    virtual ~NetworkOfInterestManagerDelegate() = default;
    virtual void didStartTrackingNOI(const NetworkOfInterestPtr& network) { (void)network; }
    virtual void didStopTrackingNOI(const NetworkOfInterestPtr& network) { (void)network; }
    virtual void didStopTrackingAllNOIs(const std::vector<NetworkOfInterestPtr>& networks) { (void)networks; }
};

class NetworkOfInterestManager : public std::enable_shared_from_this<NetworkOfInterestManager> {
public:
    // None while the service is unavailable.
    static std::shared_ptr<NetworkOfInterestManager> create();
    ~NetworkOfInterestManager();

    // Delegate calls and replies run on this queue (the main queue until one is given).
    void setQueue(dispatch::QueuePtr queue);
    void setDelegate(std::weak_ptr<NetworkOfInterestManagerDelegate> delegate);
    // Every network of the type, now and as the service adds them, comes to didStartTrackingNOI.
    void trackNOIAnyForInterfaceType(int32_t interfaceType, uint64_t options);
    // Brings the network's predictions up to its model; the reply gets an error when that failed.
    void updatePredictionsForNOI(const NetworkOfInterestPtr& network,
                                 std::function<void(std::optional<Error> error)> reply);
    // No delegate call or reply runs after this.
    void destroy();

    struct State;

private:
    friend class NetworkOfInterestService;
    NetworkOfInterestManager() = default;
    std::shared_ptr<State> state_;
};

// One network of interest as the device's file holds it.
struct NetworkOfInterestRecord {
    uint32_t considerAlternate = kNWAdviceLevelNoCase;
    bool willGetDiscretionaryTrafficInvites = false;
    bool discretionaryTrafficInvited = false;
    std::optional<int64_t> predictionsGeneratedAt;
    std::vector<NetworkPrediction> predictions;
    bool operator==(const NetworkOfInterestRecord&) const = default;
};
// By interface type (kNOIInterfaceWiFi, kNOIInterfaceCellular).
using DeviceNetworksOfInterest = std::map<int32_t, NetworkOfInterestRecord>;

// Posted after each write of the device's file.
inline constexpr const char* kNetworksOfInterestNotifyKey = "com.quillon.net.networks_of_interest";

// The file: a dictionary "WiFi" / "Cellular" to a dictionary of the record's key paths, with
// "predictions" an array of dictionaries ("changePointAt", "toQuality", "confidence",
// "resolutionSeconds"). Entries of another form are skipped; none when it is not a dictionary.
std::optional<DeviceNetworksOfInterest> parseNetworksOfInterest(const std::vector<uint8_t>& fileBytes);
// The device's networks now (none known: empty).
DeviceNetworksOfInterest readNetworksOfInterest();
// Changes the device's networks under its lock and tells every process; false when it cannot be
// written.
bool changeNetworksOfInterest(const std::function<void(DeviceNetworksOfInterest&)>& change);
// Starts this process following the device's file (once), on the main queue.
void followDeviceNetworksOfInterest();

// The stand-in service of this process.
class NetworkOfInterestService {
public:
    static NetworkOfInterestService& shared();

    // While false, managers cannot be made.
    void setAvailable(bool available);
    // While true, prediction updates fail.
    void setUpdatesFail(bool fail);
    void addNetwork(const NetworkOfInterestPtr& network);
    void removeNetwork(const NetworkOfInterestPtr& network);
    // The service loses every network: each manager is told which of its networks it no longer
    // tracks and forgets what it asked to track.
    void stopTrackingAll();
    // Track requests made so far, by every manager, for a type.
    size_t trackRequests(int32_t interfaceType) const;
    size_t updateRequests() const;
};

}  // namespace kestros::net
