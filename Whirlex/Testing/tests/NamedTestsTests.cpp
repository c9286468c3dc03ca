// The named-test dispatch: first row wins, overlapping prefixes in their order, internal installs only.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXNamedTests.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
using T = WLXNamedTest;

class NamedTestsTest : public kestros::testing::DeviceTest {};

TEST_F(NamedTestsTest, DispatchOrder) {
    struct Case {
        const char* name;
        T test;
        const char* subject;
    };
    const Case cases[] = {
        {"unlock", T::Unlock, ""},
        {"unlockAgain", T::Unknown, ""},
        {"zoomOutAndInToFaceWithPausesUtility", T::ZoomOutAndInWithPauses, "Utility"},
        {"zoomOutAndInToFaceCurrent", T::ZoomOutAndInCurrent, ""},
        {"zoomOutAndInToFaceCurrentX", T::ZoomOutAndIn, "CurrentX"},
        {"createFaceModular", T::CreateFace, "Modular"},
        {"createComplicationsOnFaceModular", T::CreateComplications, "Modular"},
        {"scrollGlancesWithDummiesDetailed", T::ScrollGlances, "WithDummiesDetailed"},
        {"offsetThenCenterZoomInToFaceX", T::OffsetThenCenterZoomInToFace, "X"},
        {"nothing", T::Unknown, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLXClassifyNamedTest(c.name, Value::dictionary({})), c.test) << c.name;
        EXPECT_EQ(WLXNamedTestSubject(c.name, c.test), c.subject) << c.name;
    }
    EXPECT_EQ(WLXClassifyNamedTest("unlock", Value::dictionary({{"resume", Value(true)}})), T::Application);
}

TEST_F(NamedTestsTest, RunsOnlyOnInternalInstalls) {
    std::vector<std::string> reports;
    auto report = [&](const std::string& r) { reports.push_back(r); };
    EXPECT_FALSE(WLXRunNamedTest("unlock", Value::dictionary({}), false, report));
    EXPECT_FALSE(WLXNextActivationIsForTesting());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(WLXRunNamedTest("unlock", Value::dictionary({}), true, report));
    EXPECT_TRUE(WLXNextActivationIsForTesting());
    EXPECT_EQ(reports, (std::vector<std::string>{"started unlock", "failed unlock"}));
    EXPECT_FALSE(WLXRunNamedTest("nothing", Value::dictionary({}), true, report));
}

}  // namespace
}  // namespace whirlex
