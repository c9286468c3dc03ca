/*
 * Turns accelerometer samples and system notifications into the audio test's own disturbance
 * notifications. Each start method installs one watch under mutex_ and sets a flag, so a second
 * call adds nothing until stopEventNotifications clears the flags. The callbacks hold the shared
 * instance weakly and lead to a handler that posts on the default centre. Motion is the only watch
 * that keeps state between events: the extremes per axis, which handleAcceleration updates under
 * mutex_.
 */
#include "PeltoDiagnostics/Audio/DAEventNotification.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSessionRouting.h"
#include "kestros/base/SharedInstance.h"
#include "kestros/device/ExternalAccessory.h"
#include "kestros/device/ExternalAccessoryModels.h"

namespace diagnostics {

namespace audio = kestros::audio;
namespace notify = kestros::notify;
using kestros::plist::Value;

namespace {
// The instance has to be owned by a shared_ptr: without one, weak_from_this would hand the
// callbacks an empty pointer and their events would be dropped.
struct Holder {
    std::shared_ptr<DAEventNotification> instance;
};
}  // namespace

DAEventNotification::DAEventNotification() { resetExtremes(); }

std::shared_ptr<DAEventNotification> DAEventNotification::sharedInstance() {
    return kestros::SharedInstance<Holder>::get([] {
               auto* h = new Holder;
               h->instance.reset(new DAEventNotification);
               return h;
           })
        .instance;
}

DAEventNotification::~DAEventNotification() { stopEventNotifications(); }

// The extremes start inverted, so the first sample replaces both on each axis and the range begins
// at 0: a first x of 0.2 gives max 0.2 and min 0.2. Apart from the constructor, callers hold
// mutex_.
void DAEventNotification::resetExtremes() {
    for (int i = 0; i < 3; ++i) {
        max_[i] = -std::numeric_limits<double>::max();
        min_[i] = std::numeric_limits<double>::max();
    }
}

void DAEventNotification::startEventNotifications() {
    {
        // What moved while no audio test was watching must not count towards the next one.
        std::lock_guard l(mutex_);
        resetExtremes();
    }
    // mutex_ has to be free again here, because each start method locks it and std::mutex is not
    // recursive.
    startMotionDetection();
    startAccessoryConnectDetection();
    startAccessoryDisconnectDetection();
    startHeadsetDetection();
    startAudioInterruptDetection();
    kestros::device::ExternalAccessoryManager::shared().registerForLocalNotifications();
}

void DAEventNotification::stopEventNotifications() {
    std::vector<notify::ObserverToken> tokens;
    std::shared_ptr<kestros::motion::MotionManager> motion;
    {
        // The state is taken out under the lock, but the centre and the motion manager are called
        // after it. handleAcceleration needs mutex_ too, so a stop call that waited for a running
        // handler would deadlock if it were still held. With the flags cleared, the watches can be
        // started again.
        std::lock_guard l(mutex_);
        tokens.swap(observers_);
        motion = std::move(motion_);
        motionStarted_ = connectStarted_ = disconnectStarted_ = headsetStarted_ = interruptStarted_ = false;
    }
    for (const auto& t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (motion) motion->stopAccelerometerUpdates();
}

void DAEventNotification::startMotionDetection() {
    std::lock_guard l(mutex_);
    if (motionStarted_) return;
    motionStarted_ = true;
    motion_ = kestros::motion::MotionManager::create();
    motionQueue_ = kestros::dispatch::Queue::createSerial("com.quillon.Diagnostics.motion");
    // In seconds: 100 samples a second.
    motion_->setAccelerometerUpdateInterval(0.01);
    std::weak_ptr<DAEventNotification> weak = weak_from_this();
    // Weak, since a handler that owned the manager it is registered with could keep that manager
    // alive.
    std::weak_ptr<kestros::motion::MotionManager> weakMotion = motion_;
    motion_->startAccelerometerUpdatesToQueue(motionQueue_, [weak, weakMotion](std::optional<kestros::motion::Acceleration> a) {
        auto self = weak.lock();
        if (!self) return;
        if (!a) {
            if (auto m = weakMotion.lock()) m->stopAccelerometerUpdates();
            return;
        }
        self->handleAcceleration(a->x, a->y, a->z);
    });
}

// Keeps a running maximum and minimum per axis and takes the widest of the three spans. Turning
// the device over moves gravity on one axis from -1 to 1, a range of 2: above 1.7, so low motion
// is posted and the extremes start over. Because of that reset, high motion needs a single sample
// that carries the range from at most 1.7 to above 3.4, and low motion is then posted just before
// it.
void DAEventNotification::handleAcceleration(double x, double y, double z) {
    bool low = false, high = false;
    {
        std::lock_guard l(mutex_);
        const double v[3] = {x, y, z};
        double range = 0;
        for (int i = 0; i < 3; ++i) {
            max_[i] = std::max(max_[i], v[i]);
            min_[i] = std::min(min_[i], v[i]);
            range = std::max(range, std::fabs(max_[i] - min_[i]));
        }
        low = range > kLowMotionRange;
        high = range > kHighMotionRange;
        if (low) resetExtremes();
    }
    // Posted after the lock is released, so an observer may call back into this object without
    // deadlocking.
    auto& center = notify::NotificationCenter::defaultCenter();
    if (low) center.post(kDALowMotionDetectedNotification);
    if (high) center.post(kDAHighMotionDetectedNotification);
}

namespace {
// The object is held strongly only while one notification is handled, so a registration does not
// keep it alive; once it is gone, the event is dropped.
template <class F>
notify::ObserverToken observe(std::weak_ptr<DAEventNotification> weak, const char* name, F handler) {
    return notify::NotificationCenter::defaultCenter().addObserver(name, nullptr, [weak, handler](const notify::Notification& n) {
        if (auto self = weak.lock()) handler(*self, n);
    });
}
}  // namespace

void DAEventNotification::startAccessoryConnectDetection() {
    std::lock_guard l(mutex_);
    if (connectStarted_) return;
    connectStarted_ = true;
    observers_.push_back(observe(weak_from_this(), kestros::device::kExternalAccessoryDidConnectNotification,
                                 [](DAEventNotification& s, const notify::Notification&) { s.accessoryDidConnect(); }));
}

void DAEventNotification::startAccessoryDisconnectDetection() {
    std::lock_guard l(mutex_);
    if (disconnectStarted_) return;
    disconnectStarted_ = true;
    observers_.push_back(observe(weak_from_this(), kestros::device::kExternalAccessoryDidDisconnectNotification,
                                 [](DAEventNotification& s, const notify::Notification&) { s.accessoryDidDisconnect(); }));
}

void DAEventNotification::startHeadsetDetection() {
    std::lock_guard l(mutex_);
    if (headsetStarted_) return;
    headsetStarted_ = true;
    observers_.push_back(observe(weak_from_this(), audio::AVAudioSessionRouteChangeNotification,
                                 [](DAEventNotification& s, const notify::Notification&) { s.audioRouteChanged(); }));
}

void DAEventNotification::startAudioInterruptDetection() {
    std::lock_guard l(mutex_);
    if (interruptStarted_) return;
    interruptStarted_ = true;
    observers_.push_back(observe(weak_from_this(), audio::AVAudioSessionInterruptionNotification,
                                 [](DAEventNotification& s, const notify::Notification& n) { s.audioSystemInterrupt(n); }));
}

// Reads the list at the time of the call, so a disconnect notification carries the models then
// reported as connected and does not single out the one that left.
Value DAEventNotification::getAccessoryModelNumbers() const {
    std::vector<Value> models;
    for (auto& m : kestros::device::ExternalAccessoryModels::connectedModelNumbers()) models.emplace_back(m);
    return Value::dictionary({{kDAAccessoryModelNumberKey, Value::array(std::move(models))}});
}

void DAEventNotification::accessoryDidConnect() {
    notify::NotificationCenter::defaultCenter().post(kDAAccessoryConnectedNotification, nullptr, getAccessoryModelNumbers());
}

void DAEventNotification::accessoryDidDisconnect() {
    notify::NotificationCenter::defaultCenter().post(kDAAccessoryDisconnectedNotification, nullptr,
                                                     getAccessoryModelNumbers());
}

// Posts one of the two notifications on every route change, without comparing with the previous
// route. Line out counts as headphones; a route with no outputs counts as disconnected.
void DAEventNotification::audioRouteChanged() {
    bool headphones = false;
    for (const auto& output : audio::AVAudioSession::sharedInstance().currentRoute().outputs)
        headphones = headphones || output.portType == audio::AVAudioSessionPortHeadphones ||
                     output.portType == audio::AVAudioSessionPortLineOut;
    notify::NotificationCenter::defaultCenter().post(
        headphones ? kDAHeadphonesConnectedNotification : kDAHeadphonesDisconnectedNotification);
}

void DAEventNotification::audioSystemInterrupt(const notify::Notification& notification) {
    // Only the beginning of an interruption is a disturbance; other types post nothing.
    if (notification.userInfo.getInt(audio::AVAudioSessionInterruptionTypeKey) == audio::AVAudioSessionInterruptionTypeBegan)
        notify::NotificationCenter::defaultCenter().post(kDAAudioSessionInterruptNotification);
}

}  // namespace diagnostics
