// kestrosctl postrel against a host served in this process: what each command asks, what it
// prints, and how a wrong command, a refusal and a missing host are named.
#include <gtest/gtest.h>

#include <iostream>

#include "Commands.h"
#include "PostrelHost.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestrosctl {
// The program's error writer, for the command linked into these tests without its main.
int fail(const std::string& message) {
    std::cerr << "kestrosctl: " << message << "\n";
    return 1;
}
}  // namespace kestrosctl

namespace {

namespace provider = kestros::postrel::provider;
using kestros::plist::Value;

class Section final : public provider::PSTDataProvider {
public:
    std::string sectionIdentifier() override { return "com.example.section"; }
    std::string universalSectionIdentifier() override { return "com.example.Section"; }
};

class PostrelCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{postrelhost::kControlServiceName, Value(true)}})));
    }
    void TearDown() override {
        if (host_) host_->stop();
        host_.reset();
        ThreadedDeviceTest::TearDown();
    }
    void serve() {
        clock_ = std::make_shared<postrelhost::HostClock>();
        host_ = postrelhost::PostrelHost::create({.forwardToBoard = false, .clock = clock_});
        host_->addProvider("Section", section_);
        host_->loadProviders();
        ASSERT_TRUE(host_->serveControl());
    }
    struct Run {
        int status;
        std::string out, err;
    };
    Run run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runPostrel(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
    std::shared_ptr<Section> section_ = std::make_shared<Section>();
    std::shared_ptr<postrelhost::HostClock> clock_;
    std::shared_ptr<postrelhost::PostrelHost> host_;
};

TEST_F(PostrelCommandTest, ListsHoldsTapsAndSleeps) {
    serve();
    auto listed = run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, R"({"class":"Section","sectionID":"com.example.section","universalSectionID":"com.example.Section"})"
                          "\n");
    int taps = 0;
    auto r = provider::PSTBulletinRequest::create();
    r->sectionID = "com.example.section";
    r->publisherBulletinID = "p-1";
    r->recordID = "r-1";
    auto close = provider::PSTAction::actionWithCallblock([&] { ++taps; });
    close->identifier = "Close_action_identifier";
    r->acknowledgeAction = close;
    provider::PSTDataProviderAddBulletinForDestinations(*section_, r, 78);

    auto held = run({"held", "com.example.section"});
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.out.find(R"("publisherBulletinID":"p-1")"), std::string::npos) << held.out;
    EXPECT_EQ(run({"held", "com.example.other"}).out, "");
    for (auto args : {kestrosctl::Args{"tap", "p-1", "Close_action_identifier"},
                      kestrosctl::Args{"tap", "--record", "r-1", "Close_action_identifier"},
                      kestrosctl::Args{"tap", "--latest", "com.example.section", "Close_action_identifier"}}) {
        auto tapped = run(args);
        EXPECT_EQ(tapped.status, 0) << tapped.err;
        EXPECT_EQ(tapped.out, "tapped Close_action_identifier of p-1\n");
    }
    EXPECT_EQ(taps, 3);
    auto settings = run({"settings", "com.example.section"});
    EXPECT_EQ(settings.status, 0) << settings.err;
    EXPECT_NE(settings.out.find(R"("universalSectionID":"com.example.Section")"), std::string::npos) << settings.out;
    auto message = run({"message", "com.example.section", "Hello", R"({"a": 1})"});
    EXPECT_EQ(message.status, 0) << message.err;
    EXPECT_EQ(message.out, "delivered Hello to com.example.section\n");
    auto cleared = run({"clear", "com.example.section", "r-1"});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "cleared 1 bulletin(s) of com.example.section\n");
    auto slept = run({"sleep", "90"});
    EXPECT_EQ(slept.status, 0) << slept.err;
    EXPECT_EQ(slept.out.rfind("clock moved on by 90.000 s", 0), 0u) << slept.out;
    EXPECT_NEAR(clock_->offsetSeconds(), 90, 1e-6);
    auto log = run({"log", "2"});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find(R"("event":"slept")"), std::string::npos) << log.out;
}

TEST_F(PostrelCommandTest, NamesWhatIsWrong) {
    serve();
    struct Case {
        kestrosctl::Args args;
        const char* err;
    } cases[] = {
        {{}, "usage: kestrosctl postrel"},
        {{"reboot"}, "usage: kestrosctl postrel"},
        {{"bulletins"}, "usage: kestrosctl postrel"},
        {{"bulletins", "s", "--max"}, "usage: kestrosctl postrel"},
        {{"bulletins", "s", "--max", "-1"}, "usage: kestrosctl postrel"},
        {{"bulletins", "s", "--max", "5000"}, "kestrosctl: postrel: \"maximumCount\" is not a whole number from 0 to 1000"},
        {{"tap", "p-1"}, "usage: kestrosctl postrel"},
        {{"sleep", "-5"}, "usage: kestrosctl postrel"},
        {{"sleep", "soon"}, "usage: kestrosctl postrel"},
        {{"tap", "p-9", "Close_action_identifier"}, "kestrosctl: postrel: no bulletin p-9 is held"},
        {{"clear"}, "usage: kestrosctl postrel"},
        {{"clear", "com.example.section"}, "kestrosctl: postrel: nothing of com.example.section to clear"},
        {{"message", "com.example.section"}, "usage: kestrosctl postrel"},
        {{"message", "com.example.section", "N", "[1]"}, "no JSON dictionary"},
        {{"settings"}, "usage: kestrosctl postrel"},
        {{"bulletins", "com.example.none"}, "kestrosctl: postrel: no provider of section com.example.none"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(PostrelCommandTest, WithoutAHostItSaysSo) {
    auto r = run({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kestrosctl: postrel:"), std::string::npos) << r.err;
}

}  // namespace
