#pragma once

// The base of the element-manager fixtures that run a started workspace: the screen reader
// switched on, the workspace with its element manager, the output record on, fixture
// applications served in this process, and the tear-down that stops the manager's work before
// the objects it touches go.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestros/accessibility/AXFixtureApplication.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/AXUIElement.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/device/ScreenReader.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch::managertest {

class SPTStartedManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        beforeStart();
        kestros::accessibility::AXPreferences::setAccessibilityEnabled(true);
        kestros::device::setScreenReaderEnabled(true);
        kestros::accessibility::AXPreferences::setScreenReaderUsageConfirmed(true);
        drain();
        SPTDisplayManager::resetForTests();
        SPTWorkspace::setEventRegistrationForTests([] { return true; });
        SPTWorkspace::setExitHandlerForTests([](int) {});
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        workspace_->setInUnitTestMode(true);
        manager_ = SPTElementManager::create();
        workspace_->setElementManager(manager_);
        // The record keeps copies made at send: the output threads work on the request itself
        // meanwhile, so what the tests read is what was sent, whatever the runners have done.
        SPTOutputRequest::setCopyLastOutputRequestEnabled(true);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        SPTElementManager::resetStatusBarScreenChangeHandledForTests();
    }
    void TearDown() override {
        if (manager_) manager_->waitUntilIdle();
        for (auto& app : apps_) app->unregisterInProcess();
        apps_.clear();
        kestros::accessibility::SRThreadKeys::settleForTests();
        if (workspace_) workspace_->setElementManager(nullptr);
        manager_.reset();
        workspace_.reset();
        kestros::accessibility::SRThreadKeys::settleForTests();
        SPTOutputManager::resetForTests();
        kestros::accessibility::SRThreadKeys::settleForTests();
        SPTDisplayManager::resetForTests();
        SPTOutputRequest::setCopyLastOutputRequestEnabled(false);
        SPTWorkspace::setExitHandlerForTests(nullptr);
        SPTWorkspace::setEventRegistrationForTests(nullptr);
        kestros::accessibility::AXSettings::resetForTests();
        kestros::accessibility::AXPreferences::resetForTests();
        DeviceTest::TearDown();
    }
    // Runs first in SetUp, before any thread starts: where a fixture sets its environment.
    virtual void beforeStart() {}

    // Serves the JSON fixture in this process, front most.
    kestros::accessibility::AXFixtureApplicationPtr serve(const std::string& json) {
        auto app = kestros::accessibility::AXFixtureApplication::fromJSON(json);
        EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error().description());
        if (!app.ok()) return nullptr;
        auto fixture = app.value();
        fixture->registerInProcess();
        apps_.push_back(fixture);
        return fixture;
    }
    static SPTElementPtr element(const kestros::accessibility::AXFixtureApplicationPtr& app, uint64_t id) {
        return SPTElement::elementWithUIElement(
            kestros::accessibility::AXUIElement::create(kestros::accessibility::AXElementRef{app->pid(), id}));
    }
    SPTElementManager& m() { return *manager_; }
    // Runs call on the element-manager thread and waits for it.
    void onThread(const std::function<void()>& call) { manager_->elementManagerThread()->runAndWait(call); }

    // The texts of every request sent, oldest first (braille and empty texts left out).
    static std::vector<std::vector<std::string>> sent() {
        std::vector<std::vector<std::string>> out;
        auto requests = SPTOutputRequest::previousRequests();  // newest first
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            std::vector<std::string> texts;
            for (const auto& action : (*it)->outputActions())
                if (action->component() != SPTOutputComponentBraille && !action->string().empty())
                    texts.push_back(action->string());
            out.push_back(texts);
        }
        return out;
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    std::shared_ptr<SPTElementManager> manager_;
    std::vector<kestros::accessibility::AXFixtureApplicationPtr> apps_;
};

}  // namespace spokeltouch::managertest
