// The running shell's accessibility-assertion service as another program sees it: an application
// holding the system gestures off, through the client library's assertion.

#include <unistd.h>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/AccessibilityAssertion.h"
#include "kestros/scene/AccessibilityAssertionService.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;

class AccessibilityAssertionProcessTest : public whirlextest::ShellProcessTest {};

TEST_F(AccessibilityAssertionProcessTest, AnEntitledAppHoldsTheSystemGesturesOffUntilItLetsGo) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
        {{"com.quillon.systemservice.client", plist::Value(true)},
         {scene::kAccessibilityAssertionEntitlement, plist::Value(true)}})));
    startShell();
    const std::string self = std::to_string(::getpid());
    auto held = scene::AccessibilityAssertion::create(scene::AccessibilityAssertionType::kDisableSystemGestures,
                                                      "com.quillon.Diagnostics");
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "system gestures disabled for com.quillon.Diagnostics (pid " + self + ")"))
        << output();
    EXPECT_EQ(output().find("system gestures enabled again"), std::string::npos);
    held.reset();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "system gestures enabled again by com.quillon.Diagnostics (pid " + self +
                                                    ", given back)"))
        << output();

    // Another process's name is refused; a request of the caller's own after it is kept.
    auto c = qpc::ObjectConnection::toService(scene::kAccessibilityAssertionServiceName);
    c->setRemoteObjectInterface(scene::AccessibilityAssertionServiceDescription());
    c->resume();
    using Service = scene::AccessibilityAssertionServiceInterface;
    auto proxy = c->remoteObjectProxy<Service>();
    proxy.call<&Service::activateAssertion>(std::string("other"), ::getpid() + 1, 1, std::string("someone.else"));
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "requesting pid " + std::to_string(::getpid() + 1))) << output();
    EXPECT_EQ(output().find("system gestures disabled for someone.else"), std::string::npos);
    // The connection's end gives back what it held when the process goes; the explicit end here.
    c->invalidate();
    scene::endAccessibilityAssertionServiceConnection();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(AccessibilityAssertionProcessTest, TheShellRefusesAClientWithoutTheEntitlement) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)}})));
    startShell();
    auto held = scene::AccessibilityAssertion::create(scene::AccessibilityAssertionType::kDisableSystemGestures,
                                                      "com.quillon.Diagnostics");
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Entitlement \"com.quillon.whirlex.accessibility-assertion\" required"))
        << output();
    EXPECT_EQ(output().find("system gestures disabled for"), std::string::npos);
    held.reset();
    scene::endAccessibilityAssertionServiceConnection();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
