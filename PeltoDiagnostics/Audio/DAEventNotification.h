#pragma once

// The in-process source of the audio test's disturbances: device motion (from the accelerometer),
// external accessories connecting and disconnecting, headphones on the route and audio session
// interruptions, each posted as a notification without sender on the default notification
// centre. Nothing starts it by itself: the first audio test does, and it stays on; each later
// audio test's start begins the motion watch afresh, so movement between tests never counts.

#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/motion/Accelerometer.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr const char* kDALowMotionDetectedNotification = "DALowMotionDetectedNotification";
inline constexpr const char* kDAHighMotionDetectedNotification = "DAHighMotionDetectedNotification";
inline constexpr const char* kDAAccessoryConnectedNotification = "DAAccessoryConnectedNotification";
inline constexpr const char* kDAAccessoryDisconnectedNotification = "DAAccessoryDisconnectedNotification";
inline constexpr const char* kDAHeadphonesConnectedNotification = "DAHeadphonesConnectedNotification";
inline constexpr const char* kDAHeadphonesDisconnectedNotification = "DAHeadphonesDisconnectedNotification";
inline constexpr const char* kDAAudioSessionInterruptNotification = "DAAudioSessionInterruptNotification";
inline constexpr const char* kDAAccessoryModelNumberKey = "accessoryModelNumber";

class DAEventNotification : public std::enable_shared_from_this<DAEventNotification> {
public:
    static std::shared_ptr<DAEventNotification> sharedInstance();
    ~DAEventNotification();

    // Starts all five watches and the accessory manager's notifications (once); every call
    // starts the motion extremes afresh.
    void startEventNotifications();
    // Stops them all.
    void stopEventNotifications();

    void startMotionDetection();
    void startAccessoryConnectDetection();
    void startAccessoryDisconnectDetection();
    void startHeadsetDetection();
    void startAudioInterruptDetection();

    void accessoryDidConnect();
    void accessoryDidDisconnect();
    void audioRouteChanged();
    void audioSystemInterrupt(const kestros::notify::Notification& notification);
    // {"accessoryModelNumber": [model numbers of the connected accessories]}.
    kestros::plist::Value getAccessoryModelNumbers() const;

    // One accelerometer sample (x, y, z in g): posts when the range on an axis passes 1.7 / 3.4.
    void handleAcceleration(double x, double y, double z);

    static constexpr double kLowMotionRange = 1.7;
    static constexpr double kHighMotionRange = 3.4;

private:
    DAEventNotification();
    void resetExtremes();

    mutable std::mutex mutex_;
    std::shared_ptr<kestros::motion::MotionManager> motion_;
    kestros::dispatch::QueuePtr motionQueue_;
    std::vector<kestros::notify::ObserverToken> observers_;
    bool motionStarted_ = false, connectStarted_ = false, disconnectStarted_ = false, headsetStarted_ = false,
         interruptStarted_ = false;
    double max_[3];
    double min_[3];
};

}  // namespace diagnostics
