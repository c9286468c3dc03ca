#pragma once
// Platform state the telephony daemon follows, turned into its own events, properties and
// getters: display on or off ("statusBarVisible"), lock ("displayLocked"), battery saver
// ("/tvn/props/battery_saver_mode"), Wi-Fi internet ("wifiAvailable", "/tvn/props/wifi_status"),
// internet over Wi-Fi or cellular ("internetAvailable") and the daemon's starts since boot.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/SystemObserver/DisplayStateModel.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"
#include "kestros/net/Reachability.h"

inline constexpr const char* kDisplayStatusNotification = "com.quillon.leapdeck.hasBlankedScreen";
inline constexpr const char* kLockStateNotification = "com.quillon.leapdeck.lockstate";
inline constexpr const char* kBatterySaverModeNotification = "com.quillon.system.batterysavermode";
inline constexpr const char* kBatterySaverModePropertyPath = "/tvn/props/battery_saver_mode";
inline constexpr const char* kWifiStatusPropertyPath = "/tvn/props/wifi_status";
inline constexpr uint32_t kMetricScreenChange = 0x160001;
inline constexpr uint32_t kMetricLockStateChange = 0x160002;

// "0:kUnavailable", "1:kAvailable", "<n>:???".
std::string wifiStatusText(int status);

class SystemObserver : public fku::SharedLoggable<SystemObserver>,
                       public fku::Singleton<SystemObserver, fku::PthreadMutexGuardPolicy> {
public:
    using fku::Singleton<SystemObserver, fku::PthreadMutexGuardPolicy>::instance;
    // Builds the observer and queues its start.
    static std::shared_ptr<SystemObserver> create();
    ~SystemObserver() override;

    // Synchronous on the observer's queue; before start they give the creation values.
    bool isDisplayLocked() const;
    bool isDisplayOn() const;
    bool isWifiAvailable() const;
    bool isInternetAvailable() const;
    bool isBatterySaverModeOn() const;
    uint32_t getStartsThisBoot() const;

    // The reachability callback; finds the observer through instance().
    static void handleReachabilityChange(uint32_t flags);

private:
    friend std::shared_ptr<SystemObserver> fku::make_shared_ptr<SystemObserver>();
    SystemObserver();

    void start();
    void registerForNotifications();
    void pollStates();
    void countStartsThisBoot();
    void deregister();

    void handleDisplayStatus(bool on, bool forced);
    void handleLockStatus(bool locked, bool forced);
    void handleBatterySaverModeOnChange_sync(bool on);
    void handleWifiAvailability(bool available);
    void handlePacketContextState(int contextId, packet::State state, int connectionMask, bool flag,
                                  IPFamily family);
    void updateInternetAvailability();
    void submitScreenChangeMetric(bool on);
    void submitLockStateMetric(bool locked);

    int displayToken_ = -1;
    int lockToken_ = -1;
    int batterySaverToken_ = -1;
    uint32_t startsThisBoot_ = 0;
    DisplayStateModel displayState_;
    kestros::net::ReachabilityPtr reachability_;
    fku::RestModule module_;
    PublishedProperty<bool> batterySaverMode_{false};
    PublishedProperty<int> wifiStatus_{0};
    bool wifiAvailable_ = false;
    bool cellularInternetAvailable_ = false;
    bool internetAvailable_ = false;
    boost::signals2::scoped_connection packetContextConnection_;
};
