// Which bulletins the app in front keeps from alerting: the one that silences itself while its
// app is active, and those whose suppression contexts the app named for its own section.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "kestros/log/Sink.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTBulletin;

class BulletinAlertRoutingTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        installApp("com.example.workout");
        installApp("com.example.mail");
        startShell(true);
        provider_ = WLXBulletinAlertProvider::sharedInstance();
    }
    void TearDown() override {
        log_->uninstall();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        WorkspaceTest::TearDown();
    }
    std::shared_ptr<kestros::log::CaptureSink> log_;
    std::shared_ptr<WLXBulletinAlertProvider> provider_;
};

TEST_F(BulletinAlertRoutingTest, TheAppInFrontSuppressesTheBulletinsOfItsOwnSuppressionContexts) {
    auto workout = app("com.example.workout");
    ASSERT_EQ(activate(workout), 0);
    ASSERT_EQ(workspace->topActiveApplication(), workout);
    workout->setAlertSuppressionContextsBySectionIdentifier({{"com.example.workout", {"interval", "cooldown"}}});
    const char* kSuppressed = "is suppressed due to top app's suppression context";
    struct Case {
        const char* name;
        std::string section;
        std::vector<std::string> contexts;
        bool silencesItselfWhileActive;
        bool suppressed;
    } cases[] = {
        {"a context the app named", "com.example.workout", {"lap", "cooldown"}, false, true},
        {"no context the app named", "com.example.workout", {"lap"}, false, false},
        {"no contexts at all", "com.example.workout", {}, false, false},
        // Such a bulletin is kept back only while the app shows; its contexts are not asked.
        {"one that silences itself while its app is active", "com.example.workout", {"interval"}, true, false},
        {"another app's bulletin", "com.example.mail", {"interval"}, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = "r-" + std::to_string(++n);
        b->sectionID = c.section;
        b->publisherMatchID = "m-" + std::to_string(n);
        b->alertSuppressionContexts = c.contexts;
        b->suppressesAlertsWhenAppIsActive = c.silencesItselfWhileActive;
        log_->clear();
        provider_->addBulletin(b, 12, true);
        const std::string line = "Bulletin " + b->bulletinID + " (match id " + b->publisherMatchID.value() + ") " + kSuppressed;
        EXPECT_EQ(log_->contains(line), c.suppressed);
        // A suppressed bulletin takes no presentation lock; one that goes on is checked further.
        EXPECT_EQ(provider_->existingPresentationLockForBulletin(b) == nullptr, c.suppressed);
        drain();
    }
}

}  // namespace
}  // namespace whirlex
