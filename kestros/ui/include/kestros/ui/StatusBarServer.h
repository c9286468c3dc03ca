#pragma once

// The platform's status-bar server: the status bar the platform draws above applications. A
// program posts the whole raw-data record of the bar with an action mask, and adds or removes
// the system items (item 1: do not disturb) that the platform shows by itself. The raw record is
// the platform's fixed layout, copied and compared as a whole.
//
// On this device the server lives in the posting process: it keeps what was posted (tests read
// it back) and draws the added items it knows (item 1) in a window at the status-bar level, so
// that a screenshot shows them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kestros::ui {

class Window;

inline constexpr int kStatusBarItemCount = 29;
inline constexpr int kStatusBarDoNotDisturbItem = 1;

// The raw data of the status bar, field by field in the platform's order.
struct StatusBarRawData {
    bool itemIsEnabled[kStatusBarItemCount];
    char timeString[64];
    int32_t gsmSignalStrengthRaw;
    int32_t gsmSignalStrengthBars;
    char serviceString[100];
    char serviceCrossfadeString[100];
    char serviceImages[2][100];
    char operatorDirectory[1024];
    uint32_t serviceContentType;
    int32_t wifiSignalStrengthRaw;
    int32_t wifiSignalStrengthBars;
    uint32_t dataNetworkType;
    int32_t batteryCapacity;
    uint32_t batteryState;
    char batteryDetailString[150];
    int32_t bluetoothBatteryCapacity;
    int32_t thermalColor;
    unsigned thermalSunlightMode : 1;
    unsigned slowActivity : 1;
    unsigned syncActivity : 1;
    char activityDisplayId[256];
    unsigned bluetoothConnected : 1;
    unsigned displayRawGSMSignal : 1;
    unsigned displayRawWifiSignal : 1;
    unsigned locationIconType : 1;
    unsigned quietModeInactive : 1;
    uint32_t tetheringConnectionCount;
    unsigned batterySaverModeActive : 1;
    unsigned deviceIsRTL : 1;
    char breadcrumbTitle[256];
    char breadcrumbSecondaryTitle[256];
    char personName[100];
};

// The platform's record is 2592 bytes; the flag groups share their bytes as it lays them out.
static_assert(sizeof(StatusBarRawData) == 2592, "the status bar's raw data layout");

// An all-zero record.
StatusBarRawData makeEmptyStatusBarRawData();
bool statusBarRawDataEqual(const StatusBarRawData& a, const StatusBarRawData& b);

class StatusBarServer {
public:
    static StatusBarServer& shared();

    void postStatusBarData(const StatusBarRawData& data, int actions);
    void addStatusBarItem(int item);
    void removeStatusBarItem(int item);

    // What the platform would draw: the last posted record and actions, and the added items.
    std::optional<StatusBarRawData> lastPostedData() const;
    int lastPostedActions() const;
    std::vector<int> postedActions() const;
    std::set<int> addedItems() const;
    bool isItemAdded(int item) const;
    // The window drawing the added items (main thread; none while no drawn item is added).
    std::shared_ptr<Window> itemWindow() const;

    // The application's status bar cross-fading the time in or out.
    struct TimeCrossfade {
        bool visible;
        double duration;
        bool operator==(const TimeCrossfade&) const = default;
    };
    void crossfadeTime(bool visible, double duration);
    std::vector<TimeCrossfade> timeCrossfades() const;

private:
    StatusBarServer() = default;
    void updateItemWindow();

    mutable std::mutex m_;
    std::optional<StatusBarRawData> last_;
    std::vector<int> actions_;
    std::set<int> items_;
    std::vector<TimeCrossfade> crossfades_;
    std::shared_ptr<Window> window_;
};

}  // namespace kestros::ui
