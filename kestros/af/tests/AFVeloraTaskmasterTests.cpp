#include <gtest/gtest.h>

#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

struct RecordingDelegate : AFVeloraTaskmasterDelegate {
    void taskmasterDidReceivePunchoutOutcome(AFVeloraTaskmaster&, const std::optional<plist::Value>& outcome) override {
        outcomes.push_back(outcome);
    }
    void taskmasterDidLaunchApplicationForRequestWithId(AFVeloraTaskmaster&, const std::string& id) override {
        launched.push_back(id);
    }
    std::vector<std::optional<plist::Value>> outcomes;
    std::vector<std::string> launched;
};

class AFVeloraTaskmasterTest : public kestros::testing::DeviceTest {};

TEST_F(AFVeloraTaskmasterTest, ARequestOpensItsApplicationWithTheRequestAndOnlyAnOpenedOneCountsAsLaunched) {
    auto master = AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.quillon.PeltoMail");
    EXPECT_EQ(master, AFVeloraTaskmaster::taskmasterForUIApplicationWithBundleIdentifier("com.quillon.PeltoMail"));
    auto delegate = std::make_shared<RecordingDelegate>();
    master->setDelegate(delegate);
    bool opens = true;
    std::vector<plist::Value> options;
    AFVeloraTaskmaster::setLauncher([&](const std::string& bundle, const plist::Value& o, std::function<void(std::optional<Error>)> done) {
        EXPECT_EQ(bundle, "com.quillon.PeltoMail");
        options.push_back(o);
        done(opens ? std::nullopt : std::optional<Error>(Error("test", 1)));
    });
    struct Answer {
        std::optional<plist::Value> response;
        std::optional<Error> error;
    };
    std::vector<Answer> answers;
    auto request = plist::Value::dictionary({{"class", plist::Value("EmailSend")}});
    master->handleRequest(request, "R-1", [&](auto r, auto e) { answers.push_back({r, e}); });
    opens = false;
    master->handleRequest(request, "R-2", [&](auto r, auto e) { answers.push_back({r, e}); });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].response->getBool("launched"), true);
    EXPECT_FALSE(answers[0].error);
    ASSERT_TRUE(answers[1].error);
    EXPECT_EQ(answers[1].error->domain(), kAFVeloraTaskmasterErrorDomain);
    EXPECT_EQ(delegate->launched, std::vector<std::string>{"R-1"});
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].getString("AFVeloraRequestId"), "R-1");
    EXPECT_EQ(*options[0].get("AFVeloraRequest"), request);

    master->applicationDidReportPunchoutOutcome(request);
    master->applicationDidReportPunchoutOutcome(std::nullopt);
    ASSERT_EQ(delegate->outcomes.size(), 2u);
    EXPECT_FALSE(delegate->outcomes[1]);
}

}  // namespace
