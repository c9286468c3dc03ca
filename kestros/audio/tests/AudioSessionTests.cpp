// The audio session's route: built in until the simulated hardware changes it, each change posted
// with the session as object and its reason.

#include <gtest/gtest.h>

#include "kestros/audio/AudioSession.h"
#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class AudioSessionTest : public testing::DeviceTest {};

TEST_F(AudioSessionTest, RouteChangesArePostedAndTheRouteStartsOverInEachTest) {
    auto& session = AVAudioSession::sharedInstance();
    EXPECT_EQ(session.currentRoute(), AVAudioSession::builtInRoute());
    std::vector<notify::Notification> seen;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        AVAudioSessionRouteChangeNotification, &session, [&](const notify::Notification& n) { seen.push_back(n); });
    // The first port list stays empty and the second holds a single Bluetooth hands-free port.
    AVAudioSessionRouteDescription headset{{}, {{AVAudioSessionPortBluetoothHFP, "Trail Buds", "00:11"}}};
    session.setCurrentRoute(headset, AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    // The route was set once, so exactly one notification must have come.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].userInfo.getInt(AVAudioSessionRouteChangeReasonKey),
              AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    EXPECT_EQ(session.currentRoute(), headset);
    // Removed before the reset, so that nothing posted during it can add to the local vector.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    resetSingletonsForTests();
    // The reference taken at the start is still used after the reset, so the reset has to restore
    // the session's state in place. Replacing the object would leave this reference dangling,
    // along with those held elsewhere.
    EXPECT_EQ(session.currentRoute(), AVAudioSession::builtInRoute());
}

TEST_F(AudioSessionTest, EarpieceNoiseCancellationIsOffUntilTheSimulatorTurnsItOn) {
    auto& session = AVAudioSession::sharedInstance();
    EXPECT_FALSE(session.isEarpieceActiveNoiseCancelationEnabled());
    session.setEarpieceActiveNoiseCancelationEnabled(true);
    EXPECT_TRUE(session.isEarpieceActiveNoiseCancelationEnabled());
    // The flag goes back to off together with the rest of the session's state, so a test that
    // turns it on cannot affect the next one.
    resetSingletonsForTests();
    EXPECT_FALSE(session.isEarpieceActiveNoiseCancelationEnabled());
}

}  // namespace
}  // namespace kestros::audio
