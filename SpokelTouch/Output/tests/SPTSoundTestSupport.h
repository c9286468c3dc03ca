#pragma once

// A fixture for the sound output and the manager's audio part: a fresh output manager on the manual
// clock with the real sound component, a speech double that records its volume and what it is asked
// to say, and a bundle in the device root with a few short sounds.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputSoundComponent.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/audio/AudioFilePlayer.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace spokeltouch::testing {

class SpeechDouble : public SPTOutputComponent {
public:
    void handleEvent(const SPTOutputEvent& event) override {
        if (event.type() != SPTOutputEventPerformAction) return;
        std::lock_guard lock(lock_);
        said_.push_back(event.action()->string());
        changed_.notify_all();
    }
    void setVolume(float volume) override { volume_ = volume; }
    float volume() const { return volume_; }
    bool isSpeaking() const override { return speaking_; }
    bool isPaused() const override { return paused_; }
    void setSpeaking(bool speaking, bool paused = false) {
        speaking_ = speaking;
        paused_ = paused;
    }
    void setRate(float rate) override { rate_ = rate; }
    float rate() const { return rate_; }
    bool waitForCount(size_t count, double seconds = 10) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return said_.size() >= count; });
    }
    std::vector<std::string> said() {
        std::lock_guard lock(lock_);
        return said_;
    }

protected:
    std::string componentThreadName() const override { return "SpeechDouble"; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> said_;
    std::atomic<float> volume_{-1};
    std::atomic<float> rate_{-1};
    std::atomic<bool> speaking_{false}, paused_{false};
};

class SoundOutputTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Tests that need the stored settings before the manager starts set them here.
    virtual void beforeManager() {}

    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        SPTOutputManager::resetForTests();
        kestros::accessibility::AXSettings::resetForTests();
        kestros::audio::clearRecordedFilePlays();
        pinned.outputDisabled = false;
        pinned.inspectorMode = false;
        pinned.screenOn = true;
        pinned.selectedLanguage = std::optional<std::string>();
        pinned.languageRotorCodes = std::vector<std::string>();
        pinned.soundMuted = false;
        pinned.spokelIsIdle = false;
        pinned.inUnitTestMode = unitTestMode();
        pinned.defaultDialect = std::optional<std::string>();
        output_detail::setWorkspaceOverridesForTests(pinned);
        writeSound("Sounds/ElementBorder.aiff", 0.05);
        writeSound("Sounds/ScreenChange.aiff", 0.2);
        beforeManager();
        manager = &SPTOutputManager::outputManager();
        // The components the manager made finish their start (the speech component sets the
        // audio session up on its thread) before the doubles take their place.
        for (int32_t type : {int32_t(SPTOutputComponentSpeech), int32_t(SPTOutputComponentSound)})
            if (auto made = manager->componentForType(type)) made->componentThread()->waitUntilIdle();
        speech = std::make_shared<SpeechDouble>();
        manager->setComponentForType(SPTOutputComponentSpeech, speech);
        sound = SPTOutputSoundComponent::create();
        sound->setVolume(0.8f);
        manager->setComponentForType(SPTOutputComponentSound, sound);
    }
    void TearDown() override {
        settle();
        SPTOutputManager::resetForTests();
        sound.reset();
        kestros::accessibility::SRThreadKeys::resetForTests();
        kestros::accessibility::AXSettings::resetForTests();
        output_detail::setWorkspaceOverridesForTests({});
        ThreadedDeviceTest::TearDown();
    }
    virtual bool unitTestMode() const { return true; }
    // The workspace answers the fixture pins; a test changes a copy of them.
    output_detail::WorkspaceOverrides pinned;

    void writeSound(const std::string& path, double seconds) {
        auto real = kestros::root::path(std::string(kSPTBundlePath) + "/" + path);
        std::filesystem::create_directories(real.parent_path());
        std::vector<int16_t> samples(size_t(seconds * 8000), 900);
        ASSERT_TRUE(kestros::audio::writeAIFF(real.string(), 8000, samples));
    }

    // Waits until the manager's thread, the runners, the components and the audio-session thread
    // have nothing left to run (timers not yet due on the manual clock do not count).
    void settle() {
        for (int round = 0; round < 3; ++round) {
            kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
            if (manager)
                for (const auto& runner : manager->requestRunners()) runner->runnerThread()->waitUntilIdle();
            if (speech) speech->componentThread()->waitUntilIdle();
            if (sound) sound->componentThread()->waitUntilIdle();
        }
    }
    // Moves the manual clock and lets what became due run: the main queue holds the delays of the
    // audio-session timer, whose block then runs on the session's access queue (flushed by a
    // writing block of the test's own).
    void pass(std::chrono::milliseconds d) {
        settle();
        clock().advance(d);
        kestros::dispatch::drain();
        if (manager) manager->performOnAudioSessionQueue([] {});
        settle();
        kestros::dispatch::drain();
    }
    // Serves the main queue (settings listeners) and waits, up to 10 real seconds, for pred.
    template <class P>
    bool waitFor(P pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            kestros::dispatch::drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    SPTOutputActionPtr soundAction(const std::string& path) { return SPTOutputAction::initWithSoundPath(path); }

    SPTOutputManager* manager = nullptr;
    std::shared_ptr<SpeechDouble> speech;
    std::shared_ptr<SPTOutputSoundComponent> sound;
};

}  // namespace spokeltouch::testing
