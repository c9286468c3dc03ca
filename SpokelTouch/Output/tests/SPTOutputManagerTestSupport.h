/*
 * Lets a test drive the output path one step at a time from its own thread. The manager's runners
 * hand actions to the recording components, the test waits for a count, reads a copy of the
 * record, then reports an action done by its index, which lets the runner go on. Finished requests
 * reach the delegate, which keeps each one with its outcome. The fixture wires three recording
 * components into a new manager before each test and drains the threads before it lets that
 * manager go.
 */
#pragma once

// Doubles for the output path: a component that records what it is asked to perform (and completes
// actions when the test says), a completion delegate that records finished requests, and a fixture
// with a fresh output manager on the manual clock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/testing/DeviceTest.h"

namespace spokeltouch::testing {

class RecordingComponent : public SPTOutputComponent {
public:
    struct Performed {
        SPTOutputActionPtr action;
        std::shared_ptr<SPTOutputRequestRunner> owner;
    };

    void handleEvent(const SPTOutputEvent& event) override {
        // Other event types leave no entry, so an index into the record counts performed actions
        // only.
        if (event.type() != SPTOutputEventPerformAction) return;
        std::lock_guard lock(lock_);
        performed_.push_back({event.action(), event.owner()});
        changed_.notify_all();
    }
    // The completion is never run here, so a test can check the path but must not wait for the
    // sound to end.
    void playSoundFast(const SPTOutputActionPtr& action, std::function<void()> completion) override {
        std::lock_guard lock(lock_);
        fastSounds_.push_back(action->soundPath());
    }
    void stopSpeakingAtBoundary(int32_t boundary, bool) override {
        std::lock_guard lock(lock_);
        stops_.push_back(boundary);
    }

    // Counts from the start of the test, not from the call: with one action already performed,
    // waitForCount(2) waits for one more. The timeout is real time, not the manual clock, and
    // yields false.
    bool waitForCount(size_t count, double seconds = 10) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return performed_.size() >= count; });
    }
    // Returns a copy, so the caller can walk it without the lock while further actions arrive.
    std::vector<Performed> performed() {
        std::lock_guard lock(lock_);
        return performed_;
    }
    std::vector<std::string> performedStrings() {
        std::vector<std::string> out;
        for (const auto& p : performed()) out.push_back(p.action->component() == SPTOutputComponentSound ? p.action->soundPath() : p.action->string());
        return out;
    }
    std::vector<std::string> fastSounds() {
        std::lock_guard lock(lock_);
        return fastSounds_;
    }
    std::vector<int32_t> stops() {
        std::lock_guard lock(lock_);
        return stops_;
    }
    // What a component tells the runner when it is done with the i-th performed action.
    void complete(size_t index, bool continues = true) {
        // at() throws when the action has not been performed yet, so wait for index + 1 actions
        // first. The lock is already released here, so an action that arrives in response can be
        // recorded.
        auto p = performed().at(index);
        SPTOutputEvent completion;
        completion.set(SPTOutputEventKeyAction, p.action);
        completion.set(SPTOutputEventKeyOwner, p.owner);
        completion.set(SPTOutputEventKeyContinue, continues);
        notifyActionComplete(completion);
    }
    // Reports progress within an action: for "alpha beta gamma" the range {6, 4} marks "beta", and
    // a hold followed by a resume then speaks "beta gamma".
    void rangeWillOutput(size_t index, SPTOutputRange range) {
        auto p = performed().at(index);
        SPTOutputEvent container;
        container.set(SPTOutputEventKeyOwner, p.owner);
        notifyRangeWillOutput(range, container);
    }

protected:
    std::string componentThreadName() const override { return "RecordingComponent"; }

private:
    // Guards all three records; changed_ is signalled for performed actions only, not for fast
    // sounds or stops.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Performed> performed_;
    std::vector<std::string> fastSounds_;
    std::vector<int32_t> stops_;
};

class RecordingDelegate : public SPTOutputRequestCompletionProtocol {
public:
    void outputRequestFinished(const SPTOutputRequestPtr& request) override {
        std::lock_guard lock(lock_);
        // The outcome is read at the moment of the report and kept beside the request.
        finished_.push_back({request, request->finishedSuccessfully()});
        changed_.notify_all();
    }
    bool waitForCount(size_t count, double seconds = 10) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished_.size() >= count; });
    }
    std::vector<std::pair<SPTOutputRequestPtr, bool>> finished() {
        std::lock_guard lock(lock_);
        return finished_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<SPTOutputRequestPtr, bool>> finished_;
};

class OutputManagerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Must precede outputManager() below, so that the test does not get the manager of an
        // earlier one.
        SPTOutputManager::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputRequest::resetBlockedRequestCount();
        SPTOutputRequest::setRequestEnqueuedBlock({});
        SPTOutputManager::clearPreviousSoundsPlayed();
        output_detail::WorkspaceOverrides overrides;
        overrides.outputDisabled = false;
        overrides.inspectorMode = false;
        overrides.screenOn = true;
        overrides.selectedLanguage = std::optional<std::string>();
        overrides.languageRotorCodes = std::vector<std::string>();
        output_detail::setWorkspaceOverridesForTests(overrides);
        manager = &SPTOutputManager::outputManager();
        speech = std::make_shared<RecordingComponent>();
        sound = std::make_shared<RecordingComponent>();
        braille = std::make_shared<RecordingComponent>();
        manager->setComponentForType(SPTOutputComponentSpeech, speech);
        manager->setComponentForType(SPTOutputComponentSound, sound);
        manager->setComponentForType(SPTOutputComponentBraille, braille);
    }
    void TearDown() override {
        // Needs the manager and its runners, so it has to come before the reset.
        settle();
        SPTOutputManager::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
        output_detail::setWorkspaceOverridesForTests({});
        ThreadedDeviceTest::TearDown();
    }

    // Waits until the manager's thread, the runners and the components have nothing left to run.
    void settle() {
        // One thread's work can post to a thread already waited on, such as a completion that goes
        // from runner to manager and back, so a single pass is not enough. Actions the test has
        // not completed stay open.
        for (int round = 0; round < 3; ++round) {
            if (auto t = kestros::accessibility::SRThreadKeys::existingThreadForKey(kSPTOutputManagerThreadKey)) t->waitUntilIdle();
            for (const auto& runner : manager->requestRunners()) runner->runnerThread()->waitUntilIdle();
            for (const auto& c : {speech, sound, braille}) c->componentThread()->waitUntilIdle();
        }
    }

    SPTOutputRequestPtr request(const std::string& text) {
        auto r = SPTOutputRequest::createRequest();
        r->addString(text);
        return r;
    }

    // Not owned; set in SetUp and not to be used after TearDown resets the manager.
    SPTOutputManager* manager = nullptr;
    std::shared_ptr<RecordingComponent> speech, sound, braille;
};

}  // namespace spokeltouch::testing
