// The sound controller's ends: each completion runs once, observers hear begin and finish, a
// replay ends the earlier play first, and stopping everything holds every callback back until all
// sounds are stopped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXUISound.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/audio/Tones.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

// Everything heard, in order, with the sound's identifier ("begin 1016", "done 1016", ...).
std::vector<std::string> gHeard;

std::string nameOf(const WLXUISoundPtr& s) {
    return s->soundType() == kWLXUISoundTypeSystemSound ? std::to_string(s->systemSoundID()) : s->toneIdentifier().value_or("?");
}

class Listener : public WLXSoundControllerObserver {
public:
    void soundDidBeginPlaying(const WLXUISoundPtr& s) override { gHeard.push_back("begin " + nameOf(s)); }
    void soundDidFinishPlaying(const WLXUISoundPtr& s) override {
        // While stopping everything, nothing is heard before every sound is stopped.
        stillPlayingWhenHeard = stillPlayingWhenHeard || WLXSoundController::sharedInstance()->isPlayingAnySound();
        gHeard.push_back("finish " + nameOf(s));
    }
    bool stillPlayingWhenHeard = false;
};

class SoundControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gHeard.clear();
        controller_ = WLXSoundController::sharedInstance();
        controller_->addObserver(listener_);
        controller_->addObserver(listener_);  // once only
        controller_->addObserver(nullptr);
    }
    void TearDown() override {
        controller_->stopAllSounds();
        controller_.reset();
        DeviceTest::TearDown();
    }
    std::function<void()> done(const std::string& name) {
        return [name] { gHeard.push_back("done " + name); };
    }
    std::shared_ptr<WLXSoundController> controller_;
    std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(SoundControllerTest, ReplayingASoundEndsTheEarlierPlayBeforeItStartsAgain) {
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    EXPECT_TRUE(controller_->playSound(chime, done("first")));
    EXPECT_TRUE(controller_->playSound(chime, done("second")));
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin 1016", "done first", "finish 1016", "begin 1016"}));
    gHeard.clear();
    EXPECT_TRUE(controller_->stopSound(chime));
    EXPECT_FALSE(controller_->stopSound(chime)) << "already stopped";
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done second", "finish 1016"}));
}

TEST_F(SoundControllerTest, AVibrationOnlySoundIsFoundUnderTheVibrateIdentifier) {
    auto buzz = WLXUISound::initWithSystemSoundID(0, 0, std::vector<double>{0.1, 0.2});
    EXPECT_TRUE(controller_->playSound(buzz, nullptr));
    EXPECT_TRUE(controller_->isPlaying(buzz));
    EXPECT_EQ(kestros::audio::playingSounds(), (std::vector<SystemSoundID>{kWLXVibrateOnlySystemSoundID}));
    EXPECT_TRUE(controller_->stopSound(buzz));
    EXPECT_TRUE(kestros::audio::playingSounds().empty());
}

TEST_F(SoundControllerTest, StoppingEverythingRunsTheCallbacksOnlyAfterEverySoundStopped) {
    auto a = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    auto b = WLXUISound::initWithSystemSoundID(1434, 0, std::nullopt);
    auto tone = WLXUISound::initWithToneAlert(3, std::nullopt, "tone.example.bell", std::nullopt);
    controller_->playSound(a, done("a"));
    controller_->playSound(b, done("b"));
    controller_->playSound(tone, done("tone"));
    EXPECT_TRUE(controller_->isPlayingAnySound());
    gHeard.clear();
    EXPECT_TRUE(controller_->handleVolumeButtonDownEvent());
    EXPECT_FALSE(listener_->stillPlayingWhenHeard);
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done a", "finish 1016", "done b", "finish 1434", "done tone",
                                                "finish tone.example.bell"}));
    EXPECT_FALSE(controller_->isPlayingAnySound());
    gHeard.clear();
    EXPECT_FALSE(controller_->stopAllSounds()) << "nothing was playing";
    EXPECT_TRUE(gHeard.empty());
}

TEST_F(SoundControllerTest, RemovedObserversHearNothingButTheCompletionStillRuns) {
    controller_->removeObserver(listener_);
    controller_->removeObserver(nullptr);
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    controller_->playSound(chime, done("chime"));
    controller_->stopSound(chime);
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done chime"}));
}

}  // namespace
}  // namespace whirlex
