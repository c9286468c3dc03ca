#pragma once

// The feature of kind "kNBRZONES": a client registers short byte patterns (zones) that nearby
// devices carry in their manufacturer data after the company and a two-byte header; the feature
// scans for them with a central of its own and tells the client when a zone is entered and when
// it is gone. Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/bt/Bluetooth.h"
#include "nearbeld/NBLObject.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace kestros::runloop {
class Timer;
}

namespace nearbeld {

inline constexpr const char* kNBLZonesEntitlement = "com.quillon.nearbeld-location";
inline constexpr const char* kNBLZoneTrackerTimeoutKey = "ZoneTrackerTimeout";
inline constexpr int64_t kNBLDefaultZoneExitTimeout = 30;
inline constexpr int32_t kNBLMaxZones = 30;
inline constexpr int32_t kNBLMaxZonesSmallController = 20;
// The product types whose controller has room for fewer zones.
inline constexpr const char* kNBLSmallZoneControllerProductTypes[] = {"Watch1,1", "Watch1,2", "Watch2,3"};

class NBLZones final : public QPCConnectionDelegate,
                       public kestros::bt::CentralManagerDelegate,
                       public std::enable_shared_from_this<NBLZones> {
public:
    struct Zone {
        std::vector<uint8_t> data;
        bool inZone = false;
        // Absolute time of the last matching advertisement.
        std::optional<double> lastSeen;
    };

    // `station`: the air the scanner uses; nullptr for the device's own.
    static std::shared_ptr<NBLZones> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                        std::optional<std::string> processName,
                                                        std::shared_ptr<kestros::bt::Station> station = nullptr);
    NBLZones(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName);
    ~NBLZones() override;

    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBLZones"; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }

    void registerZone(const std::vector<std::vector<uint8_t>>& zones);
    void unregisterZones(const std::vector<std::vector<uint8_t>>& zones);
    void unregisterAll();
    // Restarts the zone scan; false while the scanner is not powered on.
    bool updateScanner();
    void startExitTimer();
    void exitTimerFired();

    void centralManagerDidUpdateState(kestros::bt::CentralManager& central) override;
    void centralManagerDidDiscoverPeripheral(kestros::bt::CentralManager& central,
                                             const std::shared_ptr<kestros::bt::RemotePeripheral>& peripheral,
                                             const kestros::bt::AdvertisementData& advertisement, int rssi) override;
    void centralManagerDidLoseZone(kestros::bt::CentralManager& central, const std::vector<uint8_t>& pattern,
                                   const std::vector<uint8_t>& mask) override;

    // Enters every tracked zone the manufacturer data carries, heard at `rssi`.
    void discoveredAdvertisement(std::span<const uint8_t> manufacturerData, int rssi);
    // Whether manufacturer data of the maker's company carries the zone after its 4-byte header.
    static bool advertisementCarriesZone(std::span<const uint8_t> manufacturerData, std::span<const uint8_t> zone);
    // Whether a zone-lost report of pattern and mask names the zone's bytes.
    static bool zoneMatchesLostReport(std::span<const uint8_t> zone, std::span<const uint8_t> pattern,
                                      std::span<const uint8_t> mask);
    // The key of a zone in trackedZones.
    static std::string keyForZone(std::span<const uint8_t> zone);

    // The zones of all clients together.
    static int32_t zoneCount();
    static void setZoneCountForTesting(int32_t count);

    const std::map<std::string, Zone>& trackedZones() const { return trackedZones_; }
    const std::shared_ptr<kestros::bt::CentralManager>& scanner() const { return scanner_; }
    int32_t maxZonesAllowed() const { return maxZonesAllowed_; }
    int64_t zoneExitTimeout() const { return zoneExitTimeout_; }
    bool isEntitled() const { return isEntitled_; }
    bool hasAdjustedScanningRate() const { return hasAdjustedScanningRate_; }
    bool exitTimerPending() const;

private:
    bool scannerPoweredOn() const;
    void post(const Object& message) const;
    void registerFailed(const std::vector<std::vector<uint8_t>>& zones, const char* reason, int32_t code) const;
    void exitZone(Zone& zone);
    Object trackedZonesObject() const;
    void withdrawRateType();

    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    std::shared_ptr<kestros::bt::CentralManager> scanner_;
    std::map<std::string, Zone> trackedZones_;
    bool isEntitled_ = false;
    int32_t maxZonesAllowed_ = kNBLMaxZones;
    int64_t zoneExitTimeout_ = kNBLDefaultZoneExitTimeout;
    std::shared_ptr<kestros::runloop::Timer> exitTimer_;
    double lastTimeScannerStarted_ = 0;
    bool hasAdjustedScanningRate_ = false;
};

}  // namespace nearbeld
