#pragma once

// The base of the element-manager tests that run a manager of its own over the recording output
// manager, with no workspace: the manager made and stopped, work run on its thread, and its thread
// held still while a test watches what the caller's side does alone.

#include <future>
#include <memory>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"

namespace spokeltouch::testing {

class SPTBareManagerTest : public OutputManagerTest {
protected:
    void SetUp() override {
        OutputManagerTest::SetUp();
        manager_ = SPTElementManager::create();
    }
    void TearDown() override {
        stopManager();
        OutputManagerTest::TearDown();
    }
    // Lets a held thread go, lets the manager finish its work, and lets it go. A fixture with more
    // to tear down calls this first, so that no manager work runs against what it takes away.
    void stopManager() {
        release();
        if (manager_) manager_->waitUntilIdle();
        manager_.reset();
    }

    // Holds the manager's thread until release(), so that the caller's side can be watched alone;
    // a test may hold it again after each release.
    void hold() {
        auto opened = gate_.get_future().share();
        manager_->elementManagerThread()->perform([opened] { opened.wait(); });
        held_ = true;
    }
    void release() {
        if (!held_) return;
        held_ = false;
        gate_.set_value();
        // The held block keeps its own share of the opened gate.
        gate_ = std::promise<void>();
    }
    // Runs fn on the manager's thread and waits until the manager is idle.
    template <class F>
    void onThread(F fn) {
        manager_->elementManagerThread()->perform([fn] { fn(); });
        manager_->waitUntilIdle();
    }

    std::shared_ptr<SPTElementManager> manager_;

private:
    std::promise<void> gate_;
    bool held_ = false;
};

}  // namespace spokeltouch::testing
