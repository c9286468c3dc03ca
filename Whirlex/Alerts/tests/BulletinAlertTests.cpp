// Bulletins becoming alerts: the road from the board through the bulletin manager to the alert
// manager's window, admission, section settings, the coalescing window, the pending slot, the
// screen turning off, modification and removal, the notification list's path, the presentation
// locks that keep an alerting bulletin out of the list, and the alert item itself.

#include <gtest/gtest.h>

#include <chrono>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationUseIndicator.h"
#include "kestros/postrel/BehaviorOverrides.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/ui/Surface.h"
#include "kestros/log/Sink.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::PSTSectionInfo;
using kestros::postrel::TidrelClient;
using namespace std::chrono_literals;

// The pointer is to a mutable bulletin without title, date, sound or contexts, so a test adds what
// it needs before delivery. Items share the seed rather than copy it, so a change made later shows
// through an item that already exists. Tests that deliver two bulletins side by side pass a
// different match id for each.
std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section = "com.example.mail",
                                      std::string match = "m-1", int64_t subtype = 0) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->publisherMatchID = std::move(match);
    b->sectionSubtype = subtype;
    b->message = "Lunch at noon?";
    return b;
}

// Names an item's bulletins with the seed first and the merged ones after it, in list order. A
// null item reads as "(none)", so a table row can expect "nothing left" like any other result.
std::vector<std::string> ids(const WLXBulletinAlertItemPtr& item) {
    if (!item) return {"(none)"};
    std::vector<std::string> v{item->seedBulletin()->bulletinID};
    // The list is absent, not empty, while nothing is merged, so it has to be tested before it is
    // walked.
    if (item->additionalBulletins())
        for (auto& b : *item->additionalBulletins()) v.push_back(b->bulletinID);
    return v;
}

// The list model as the manager sees it: what it was told.
struct RecordingModel : WLXBulletinManagerNotificationCenterModel {
    // Only addMissedBulletin records anything. The other updates are dropped and the queries below
    // answer no, so the manager sees a list that holds nothing, and its own locks decide what the
    // tests observe.
    uint64_t observedFeed() const override { return 1; }
    void addBulletin(const PSTBulletinPtr&, uint64_t, bool) override {}
    void modifyBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void removeBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void noteInvalidatedBulletinIDs(const std::set<std::string>&) override {}
    void purgeReferencesToBulletinID(const std::string&) override {}
    // Duplicates are kept on purpose: the tests compare the whole vector, so a bulletin handed
    // over twice would fail them just as one left out would.
    void addMissedBulletin(const PSTBulletinPtr& b) override { missed.push_back(b->bulletinID); }
    bool isBulletinMissed(const PSTBulletinPtr&) const override { return false; }
    bool containsBulletin(const PSTBulletinPtr&) const override { return false; }
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr&) override {}
    void refreshPresentationOfBulletinsWithSectionID(const std::string&) override {}
    // Completes inside the call, so a reset never leaves the manager waiting on the list.
    void resetWithCompletion(std::function<void()> c) override { c(); }
    std::vector<std::string> missed;
};

// A builder whose builds complete when the test says, with a coalescing window per section.
struct ScriptedBuilder : WLXBulletinAlertUIBuilding {
    // One request as the provider made it. canWait tells an alert from the board, which may be
    // built later, from one opened in the notification list, which asks with false. completion is
    // empty once the build has been finished.
    struct Build {
        WLXBulletinAlertItemPtr item;
        bool canWait;
        std::function<void(WLXBulletinPresenterPtr)> completion;
    };
    // The request is recorded before it is finished, so a test can inspect builds even for a build
    // that fails. Unless holds is set, the completion runs inside this call and the provider has
    // its presenter, or null, before the call returns.
    void alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool canWait,
                                            std::function<void(WLXBulletinPresenterPtr)> completion) override {
        builds.push_back({item, canWait, std::move(completion)});
        if (!holds) finish(builds.size() - 1);
    }
    // The window is looked up by section: one in shortSections gathers bulletins for a short while
    // before a build is asked for, while any other section, or a null bulletin, gets no window.
    int64_t coalescingWindowForBulletin(const PSTBulletinPtr& b) override {
        return b && shortSections.count(b->sectionID) ? kWLXBulletinCoalescingWindowShort : kWLXBulletinCoalescingWindowNone;
    }
    // Ends build i with a presenter, or with null when make is false or fail is set. The index
    // must be that of a recorded build.
    void finish(size_t i, bool make = true) {
        // The completion is moved out before it runs. Finishing the same build twice therefore
        // does nothing the second time, and a completion that asks for another build may grow the
        // vector without disturbing the function being run.
        auto c = std::exchange(builds[i].completion, nullptr);
        if (!c) return;
        if (!make || fail) return c(nullptr);
        // Without makeController the result is a bare WLXBulletinPresenter around the item, enough
        // for tests of slots, locks and merging. Tests that depend on the page or its factory
        // supply a real view controller.
        c(makeController ? makeController(builds[i].item) : std::make_shared<WLXBulletinPresenter>(builds[i].item));
    }
    std::function<WLXBulletinPresenterPtr(const WLXBulletinAlertItemPtr&)> makeController;
    std::vector<Build> builds;
    std::set<std::string> shortSections;
    bool holds = false, fail = false;
};

// The fixture joins shared objects (alert manager, provider, distributor client, backlight) to a
// board, list model and bulletin manager made for each test. A bulletin goes from board_ through
// manager_ to provider_, then to the builder and at last to the alert manager's window, while
// model_ records what is let go to the list.
class BulletinAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Many tests tell one outcome from another by a log line, so the whole mask is switched on
        // before the sink starts to capture. TearDown sets it back to zero.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        TidrelClient::shared().reset();
        // The screen starts lit because it changes the outcome: with it on, a second build waits
        // in the pending slot; with it off, the build replaces the active alert or merges with it.
        // Tests of the dark screen turn it off themselves.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        alertManager_ = WLXAlertManager::sharedInstance();
        provider_ = WLXBulletinAlertProvider::sharedInstance();
        builder_ = std::make_shared<ScriptedBuilder>();
        // The manager is given its neighbours when it is created, so the provider must have been
        // fetched by now. The link back from provider to manager can only be set afterwards.
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        n.alertProvider = provider_;
        n.notificationCenterModel = model_;
        manager_ = WLXBulletinManager::create(std::move(n));
        // The provider is shared and may still point at another manager. Without this line it
        // would ask that one for presentation locks, and the lock checks against manager_ would
        // find nothing.
        provider_->setBulletinManager(manager_);
    }
    void TearDown() override {
        log_->uninstall();
        manager_.reset();
        TidrelClient::shared().reset();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Tests that skip this call run with the shell's own builder and its real view controllers.
    // The provider is given the builder held at the moment of the call, so a test that replaces
    // builder_ has to call this again.
    void useScriptedBuilder() { provider_->setUIBuilder(builder_); }
    // Delivered on the alert feeds; the distributor answers, the attachment comes, the
    // de-duplicator fires and the alert manager settles.
    void deliver(const PSTBulletinPtr& b, bool play = true) {
        // The answer is set both as the default and for the next request. With play false the
        // distributor refuses lights and sirens, and the bulletin goes no further towards an
        // alert.
        TidrelClient::shared().setDefaultAnswer(play);
        // 12 is the feed value the provider reports as the one it observes.
        board_->deliverAdd(b, 12);
        TidrelClient::shared().answerNext(play);
        drain();
        // Comes after the drain because the fetch is asked for by queued work. Null means there is
        // no attachment; the bulletin goes on without one.
        board_->answerAttachmentFetch(b->bulletinID, nullptr);
        settle();
    }
    // The first drain lets queued work set its timers, advancing the test clock by a second makes
    // them due, and the second drain runs what they queued. That second is also long enough for a
    // short coalescing window to end.
    void settle() {
        drain();
        advance(1s);
        drain();
    }
    // Reads the alert manager's window, not the provider's state, so the two can be checked
    // against each other. A merged alert counts once, under its seed, and alerts that are not
    // bulletin presenters, such as a battery alert, are left out.
    std::vector<std::string> shownBulletinIDs() const {
        std::vector<std::string> ids;
        for (auto& vc : alertManager_->alertViewController()->alertViewControllers())
            if (auto p = std::dynamic_pointer_cast<WLXBulletinPresenter>(vc)) ids.push_back(p->bulletinAlertItem()->seedBulletin()->bulletinID);
        return ids;
    }
    // False both when the manager has no lock for the bulletin and when it has one that is not
    // held. Tests that care about the difference ask for the lock itself.
    bool locked(const PSTBulletinPtr& b) const {
        auto lock = manager_->existingPresentationLockForBulletin(b);
        return lock && lock->isLocked();
    }

    // The board and the model are made with the fixture object, so both exist before SetUp hands
    // them to the manager.
    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<RecordingModel> model_ = std::make_shared<RecordingModel>();
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<WLXAlertManager> alertManager_;
    std::shared_ptr<WLXBulletinAlertProvider> provider_;
    std::shared_ptr<ScriptedBuilder> builder_;
    std::shared_ptr<kestros::log::CaptureSink> log_;
};

TEST_F(BulletinAlertTest, ABulletinOnTheBoardBecomesTheAlertOnScreenAndGoesToTheListWhenItEnds) {
    auto b = bulletin("b-1");
    deliver(b);
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"b-1"}));
    EXPECT_EQ(alertManager_->currentActiveAlert(), provider_->activeController());
    EXPECT_EQ(provider_->activeController()->alertServiceName(), "com.quillon.whirlex.bulletin.alert");
    EXPECT_EQ(provider_->activeController()->presentingAnimationStyle(), kWLXBulletinPresentingStyleQuickLook);
    // The lock is kept in a local so that its state can still be read after the alert has ended,
    // when it must be invalid and its count back at zero.
    auto lock = manager_->existingPresentationLockForBulletin(b);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->isLocked());
    EXPECT_FALSE(manager_->canPresentBulletinInNotificationCenter(b)) << "held out of the list while it alerts";
    EXPECT_TRUE(model_->missed.empty());

    // The wearer dismisses it: the counts balance, the lock ends and the bulletin is listed as missed.
    provider_->bulletinPresenterRequestDismiss(*provider_->activeController(), false);
    // The request only starts the dismissal; the alert leaves the window and the lock ends in work
    // that settle runs.
    settle();
    EXPECT_FALSE(provider_->activeController());
    EXPECT_TRUE(shownBulletinIDs().empty());
    EXPECT_FALSE(lock->isValid());
    EXPECT_EQ(lock->lockCount(), 0);
    // Being listed as missed follows from the lock ending: while it was held the manager refused
    // the bulletin to the list, and the model had been told nothing.
    EXPECT_EQ(model_->missed, (std::vector<std::string>{"b-1"}));
    EXPECT_EQ(provider_->heldPresentationLockCount(), 0u);
}

TEST_F(BulletinAlertTest, WhatIsAdmittedDependsOnLightsAndSirensAndTheSectionSettings) {
    // The shell's own manager, which the pages reach for app names, is up before the provider is
    // wired to this test's: made in the middle of the cases, it would take the provider over.
    (void)WLXBulletinManager::sharedBulletinManager();
    provider_->setBulletinManager(manager_);
    struct Case {
        const char* name;
        bool play;
        std::vector<PSTSectionInfo> infos;
        std::vector<std::string> subsections;
        bool alerts;
        const char* log;
    };
    // The default settings alert, as the last case shows with plain mail. Each variant below
    // changes only the fields that its case is about.
    PSTSectionInfo mail{"com.example.mail"};
    PSTSectionInfo hidden = mail;
    hidden.showsOnExternalDevices = false;
    PSTSectionInfo silent = mail;
    silent.alertType = 0;
    PSTSectionInfo withSubs = mail;
    // The section itself is hidden here while its "work" subsection keeps the defaults. An alert
    // in the "work" case therefore shows that a matching subsection's settings count instead of
    // the parent's; "home", with alert type 0, is dropped.
    withSubs.showsOnExternalDevices = false;
    PSTSectionInfo work{"", "work"}, home{"", "home"};
    home.alertType = 0;
    withSubs.subsections = {work, home};
    // A null log text means that no line is looked for. The fourth column holds the subsections
    // the bulletin claims, which need not exist in the section's settings: the last case names
    // "work" for a section without any and still alerts.
    const Case cases[] = {
        {"no lights and sirens", false, {}, {}, false, "WLXBulletinAlertProvider dropping bulletin b-1 (match id m-1)"},
        {"no section info", true, {PSTSectionInfo{"com.example.other"}}, {}, true, nullptr},
        {"not shown on this device", true, {hidden}, {}, false, "drops bulletin according to PSTSectionInfo configuration"},
        {"alert type none", true, {silent}, {}, false, "drops bulletin according to PSTSectionInfo configuration"},
        {"an enabled subsection", true, {withSubs}, {"work"}, true, nullptr},
        {"only a silent subsection", true, {withSubs}, {"home"}, false, "drops bulletin according to PSTSectionInfo"},
        {"subsections the section lacks", true, {mail}, {"work"}, true, "Bulletin has subsectionIDs but sectionInfo does not have subsections!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings must be on the board before delivery, since they decide whether this
        // bulletin is admitted.
        board_->setSectionInfos(c.infos);
        auto b = bulletin("b-1");
        b->subsectionIDs = c.subsections;
        deliver(b, c.play);
        EXPECT_EQ(provider_->activeController() != nullptr, c.alerts);
        if (c.log) {
            EXPECT_TRUE(log_->contains(c.log));
        }
        if (!c.alerts) {
            EXPECT_EQ(provider_->heldPresentationLockCount(), 0u) << "a dropped bulletin keeps no lock";
        }
        if (!c.play) {
            EXPECT_FALSE(manager_->existingPresentationLockForBulletin(b)) << "not even taken";
        }
        // Each case reuses the id b-1, so an alert left up would meet the next case's bulletin and
        // hide what that case decides.
        if (auto a = provider_->activeController()) {
            provider_->bulletinPresenterRequestDismiss(*a, false);
            settle();
        }
        // Three cases expect nearly the same text, so a line left over from one would satisfy the
        // next.
        log_->clear();
    }
}

// The first half shows that a lone bulletin is still built once its window ends. The second half
// brings two into one window and expects a single build that holds both.
TEST_F(BulletinAlertTest, BulletinsOfOneSectionWithinTheShortWindowShareOneAlert) {
    useScriptedBuilder();
    builder_->shortSections = {"com.example.chat"};
    auto first = bulletin("c-1", "com.example.chat", "m-1"), second = bulletin("c-2", "com.example.chat", "m-2");
    deliver(first);  // settles 1 s: the window ends before the second arrives
    EXPECT_EQ(builder_->builds.size(), 1u);
    provider_->bulletinPresenterRequestDismiss(*provider_->activeController(), false);
    settle();

    // The build from the first half is forgotten, so the count of one further down can only be the
    // merged build.
    builder_->builds.clear();
    // The steps of deliver are spelled out here because its settle would end the window before the
    // second bulletin came. Requests are answered by the default, so no answerNext is needed.
    TidrelClient::shared().setDefaultAnswer(true);
    board_->deliverAdd(first, 12);
    drain();
    board_->answerAttachmentFetch("c-1", nullptr);
    drain();
    // c-1 has now waited 500 ms and the timer is still running. c-2 arrives at this point, and
    // after 600 ms more, 1100 ms in all, exactly one build has been asked for.
    advance(500ms);
    drain();
    EXPECT_TRUE(provider_->uiUpdateTimerScheduled());
    EXPECT_TRUE(builder_->builds.empty()) << "still gathering";
    board_->deliverAdd(second, 12);
    drain();
    board_->answerAttachmentFetch("c-2", nullptr);
    drain();
    advance(600ms);
    drain();
    ASSERT_EQ(builder_->builds.size(), 1u);
    auto item = builder_->builds[0].item;
    // The bulletin that opened the window is the seed, and the later one is appended to the merged
    // list.
    EXPECT_EQ(item->seedBulletin()->bulletinID, "c-1");
    ASSERT_TRUE(item->additionalBulletins());
    ASSERT_EQ(item->additionalBulletins()->size(), 1u);
    EXPECT_EQ(item->additionalBulletins()->front()->bulletinID, "c-2");
    EXPECT_TRUE(item->shouldPlayLightsAndSirens());
    // One alert is on screen, known by its seed; c-2 shows only inside the item.
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"c-1"}));
}

TEST_F(BulletinAlertTest, ABuildThatEndsWhileAnAlertIsUpWaitsAndTakesItsPlaceWhenTheProviderTakesItDown) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b");
    deliver(a);
    // The build for b-1 ends at once, but the screen is lit and a-1 is up, so its controller goes
    // to the pending slot and not to the window.
    deliver(b);
    auto active = provider_->activeController();
    ASSERT_TRUE(active);
    ASSERT_TRUE(provider_->pendingController());
    EXPECT_EQ(active->bulletinAlertItem()->seedBulletin()->bulletinID, "a-1");
    EXPECT_EQ(provider_->pendingController()->bulletinAlertItem()->seedBulletin()->bulletinID, "b-1");
    EXPECT_TRUE(locked(b)) << "a pending bulletin stays locked";

    // An action on the active alert takes it down and the pending one is shown.
    provider_->didPerformActionWithBulletinPresenter(*active);
    settle();
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(provider_->activeController()->bulletinAlertItem()->seedBulletin()->bulletinID, "b-1");
    EXPECT_FALSE(provider_->pendingController());
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"b-1"}));
    // Only a-1 has lost its lock. b-1 kept its own while it moved from the pending slot to the
    // screen, so it must not be listed.
    EXPECT_EQ(model_->missed, (std::vector<std::string>{"a-1"}));
}

// The chat section has no coalescing window here, so the merge happens in the pending slot: the
// waiting alert is rebuilt with both bulletins while a-1 stays up.
TEST_F(BulletinAlertTest, ABulletinOfThePendingAlertsSectionJoinsItAndStaysLocked) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b"),
         c = bulletin("b-2", "com.example.chat", "m-c");
    deliver(a);
    deliver(b);
    // Kept for comparison: joining must make a new controller, since the waiting one was built for
    // b-1 alone.
    auto firstPending = provider_->pendingController();
    ASSERT_TRUE(firstPending);
    deliver(c);
    ASSERT_TRUE(provider_->pendingController());
    EXPECT_NE(provider_->pendingController(), firstPending) << "rebuilt";
    auto item = provider_->pendingController()->bulletinAlertItem();
    EXPECT_EQ(ids(item), (std::vector<std::string>{"b-1", "b-2"}));
    EXPECT_TRUE(log_->contains("Updating UI with coalesced item"));
    EXPECT_TRUE(locked(b));
    EXPECT_TRUE(locked(c));
    // While the old pending controller gives way to the new one, b-1 must stay locked throughout.
    // A gap between release and relock would send it to the list, and it would show here.
    EXPECT_TRUE(model_->missed.empty()) << "nothing pending is let go";
}

TEST_F(BulletinAlertTest, LaunchingFromTheAlertCountsTheLaunchAndShowsThePendingOne) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b");
    deliver(a);
    deliver(b);
    // The launch is counted under the bundle id passed here. The alert then comes down as it does
    // after any action, which frees the screen for the pending one.
    provider_->deactivateBulletinAlertAndLaunchApp(provider_->activeController(), "com.example.mail", std::nullopt,
                                                   std::nullopt, false);
    settle();
    EXPECT_EQ(TidrelClient::shared().launchesFromNotifications(), (std::vector<std::string>{"com.example.mail"}));
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(ids(provider_->activeController()->bulletinAlertItem()), (std::vector<std::string>{"b-1"}));
}

// Two gates must both open: the item must have been granted lights and sirens, and Do Not Disturb
// must be off or overridden by a critical section. The rows run from no grant, through a grant
// alone and a grant silenced by Do Not Disturb, to a critical bulletin that sounds anyway.
TEST_F(BulletinAlertTest, AnAlertMaySoundOnlyWithLightsAndSirensAndWhatTheSoundPolicyAllows) {
    auto dnd = WLXDNDController::sharedInstance();
    auto critical = bulletin("x-1");
    critical->sectionDisplaysCriticalBulletins = true;
    struct Case {
        PSTBulletinPtr seed;
        bool lightsAndSirens, doNotDisturb;
        unsigned allowed;
    } cases[] = {
        {bulletin("x-2"), false, false, kestros::ui::WUISAlertAudioFeedbackNone},
        {bulletin("x-2"), true, false, kestros::ui::WUISAlertAudioFeedbackAll},
        {bulletin("x-2"), true, true, kestros::ui::WUISAlertAudioFeedbackNone},
        {critical, true, true, kestros::ui::WUISAlertAudioFeedbackAll},
    };
    for (auto& c : cases) {
        // Nothing is delivered: the item is made by hand, so the answer rests only on its flag,
        // its seed and the Do Not Disturb state.
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(c.seed, std::nullopt, nullptr);
        item->setShouldPlayLightsAndSirens(c.lightsAndSirens);
        dnd->setDoNotDisturbActive(c.doNotDisturb);
        WLXBulletinPresenter presenter(item);
        EXPECT_EQ(provider_->audioFeedbackAllowedForBulletinPresenter(presenter), c.allowed) << c.seed->bulletinID;
        // The two questions must agree: a sound may play exactly when some audio feedback is
        // allowed.
        EXPECT_EQ(provider_->shouldPlaySoundForAlertItem(*item), c.allowed != 0);
    }
    // The controller is shared, so the state is put back for whatever runs after this test.
    dnd->setDoNotDisturbActive(false);
}

TEST_F(BulletinAlertTest, TheScreenTurningOffDropsThePendingAlertAndReleasesItsLock) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b");
    deliver(a);
    deliver(b);
    ASSERT_TRUE(provider_->pendingController());
    // Set first, so that finding it false afterwards shows the screen turning off cleared it and
    // not that it was never set.
    provider_->activeController()->setLightsAndSirensPlayed(true);
    // The notification is posted directly, without touching the backlight, so only the provider's
    // reaction to it is tested.
    kestros::notify::NotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    drain();
    EXPECT_FALSE(provider_->pendingController());
    EXPECT_FALSE(provider_->activeController()->lightsAndSirensPlayed());
    // Dropping the pending alert ends b-1's lock and so lists it. a-1 is still the active alert,
    // keeps its lock and is not listed.
    EXPECT_EQ(model_->missed, (std::vector<std::string>{"b-1"}));
    EXPECT_TRUE(locked(a));
}

// A content factory that may build its page asynchronously.
struct AsyncFactory : WUISBulletinClientFactory {
    // The answer is fixed for each instance, so the test below can run the same steps with a
    // factory of either kind.
    explicit AsyncFactory(bool async) : async(async) {}
    bool supportsCreatePrimaryPagePresentationAsychronously() const override { return async; }
    bool async;
};

TEST_F(BulletinAlertTest, WithTheScreenOffOnlyAnAlertWhoseFactoryBuildsAtOnceTakesAMergedBulletin) {
    struct Case {
        // Both bulletins are of one section. A factory that builds at once gives one alert with
        // a-1 and a-2; one that may build later gives up the merge, and a-2 alone takes the active
        // place.
        bool async;
        std::vector<std::string> active;
    } cases[] = {{false, {"a-1", "a-2"}}, {true, {"a-2"}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.async);
        // Each pass gets a fresh builder whose controllers carry that pass's factory. The flag is
        // copied into the closure, so the closure does not refer to the loop variable.
        builder_ = std::make_shared<ScriptedBuilder>();
        builder_->makeController = [async = c.async](const WLXBulletinAlertItemPtr& item) -> WLXBulletinPresenterPtr {
            return WLXBulletinAlertViewController::create(
                item, std::make_shared<AsyncFactory>(async), nullptr, WLXBulletinAlertViewController::kAnimationStyleQuickLook);
        };
        useScriptedBuilder();
        // The previous pass left the screen off. The first bulletin has to arrive with it lit and
        // only the second with it dark.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("a-2", "com.example.mail", "m-b");
        deliver(a);
        HDRSHLBacklight::sharedInstance()->offForReason(0);
        deliver(b);
        ASSERT_TRUE(provider_->activeController());
        EXPECT_EQ(ids(provider_->activeController()->bulletinAlertItem()), c.active);
        provider_->bulletinPresenterRequestDismiss(*provider_->activeController(), false);
        settle();
    }
}

TEST_F(BulletinAlertTest, TheShellsUIBuilderMakesTheAlertOnScreenAndTakesItsIconsFromTheProvider) {
    auto builder = WLXBulletinUIBuilder::sharedInstance();
    EXPECT_EQ(builder->delegate().get(), static_cast<WLXBulletinUIBuilderDelegate*>(provider_.get()));
    // The icon comes later, on the main queue, from an icon grabber: an app the board does not
    // know gets the shell's generic icon.
    bool answered = false;
    provider_->getIconForBulletin(bulletin("i-1"), 1, 0, [&](kestros::ui::ImagePtr icon) {
        answered = true;
        EXPECT_TRUE(kestros::dispatch::Queue::main()->isCurrent());
        EXPECT_TRUE(icon);
    });
    // Checked before the drain: the callback must not run inside the call, even when the icon is
    // only the generic one.
    EXPECT_FALSE(answered);
    drain();
    EXPECT_TRUE(answered);

    auto b = bulletin("u-1");
    deliver(b);
    // No scripted builder was installed, so this cast succeeds only if the shell's own builder
    // made the controller.
    auto vc = std::dynamic_pointer_cast<WLXBulletinAlertViewController>(provider_->activeController());
    ASSERT_TRUE(vc) << "the alert is the UI builder's view controller";
    EXPECT_EQ(vc->bulletin()->seedBulletin(), b);
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXBulletinDefaultFactory>(vc->clientFactory())) << "no plug-in: the shell's own page";
    EXPECT_EQ(vc->presenterDelegate().get(), static_cast<WLXBulletinPresenterDelegate*>(provider_.get()));
    // The default page is built at once, which is the condition under which a dark screen lets
    // another bulletin join the alert.
    EXPECT_FALSE(vc->factorySupportsAsync());
}

// The alert's header shows the bulletin's own section icon, made by an icon grabber in the large
// size: square for an app that is not on the watch.
TEST_F(BulletinAlertTest, TheAlertsHeaderShowsTheIconTheGrabberMadeOfTheSectionIcon) {
    // The section belongs to an app that was not installed in this test, so the icon has to come
    // from the bulletin's own picture.
    auto b = bulletin("s-1", "com.example.far");
    auto icon = std::make_shared<kestros::postrel::PSTSectionIcon>();
    // One flat colour survives scaling unchanged, so a 12 pixel source can be recognised by a
    // single pixel in the larger result.
    auto bytes = kestros::ui::encodePNG(kestros::ui::Surface::make(12, 12, 0xFF2080F0));
    icon->variants.push_back({.format = 5, .imageData = *bytes});
    b->sectionIcon = icon;
    deliver(b);
    auto vc = std::dynamic_pointer_cast<WLXBulletinAlertViewController>(provider_->activeController());
    ASSERT_TRUE(vc);
    auto page = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(vc->primaryPagePresentation()->viewController);
    ASSERT_TRUE(page);
    auto it = page->customInfo().find(WUISBulletinQuickLookIconKey);
    ASSERT_NE(it, page->customInfo().end());
    // The page's info holds values as std::any, and the cast throws unless exactly an ImagePtr was
    // stored.
    auto image = std::any_cast<kestros::ui::ImagePtr>(it->second);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->surface().width, 196) << "variant 46: 98 points at scale 2";
    // (98, 98) is the middle of a 196 pixel square, away from whatever is done at the edges.
    EXPECT_EQ(image->surface().at(98, 98), 0xFF2080F0u);
}

TEST_F(BulletinAlertTest, ABuildEndingWithTheScreenOffReplacesTheActiveAlertAtOnce) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b");
    deliver(a);
    // Turned off between the deliveries, and this alone changes the outcome: with the screen lit,
    // the same two bulletins leave b-1 pending behind a-1.
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    deliver(b);
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(provider_->activeController()->bulletinAlertItem()->seedBulletin()->bulletinID, "b-1");
    EXPECT_FALSE(provider_->pendingController());
    // The replaced alert is taken down for good, so a-1's lock ends and it goes to the list
    // although the wearer did not dismiss it.
    EXPECT_EQ(model_->missed, (std::vector<std::string>{"a-1"}));
}

TEST_F(BulletinAlertTest, WithTheScreenOffABulletinOfTheActiveAlertsSectionJoinsIt) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("a-2", "com.example.mail", "m-b");
    // The same steps as for a bulletin of another section, but a-2 shares a-1's section, so the
    // active alert grows and nothing is replaced.
    deliver(a);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    deliver(b);
    ASSERT_TRUE(provider_->activeController());
    auto item = provider_->activeController()->bulletinAlertItem();
    EXPECT_EQ(item->seedBulletin()->bulletinID, "a-1");
    ASSERT_TRUE(item->additionalBulletins());
    EXPECT_EQ(item->additionalBulletins()->front()->bulletinID, "a-2");
    EXPECT_TRUE(log_->contains("bulletin will coalesce with active:a-2 (match id m-b)"));
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"a-1"}));
    EXPECT_TRUE(model_->missed.empty()) << "both stay locked in the merged alert";
}

TEST_F(BulletinAlertTest, FailedBuildsAndRoutedBulletinsReleaseTheirLocks) {
    useScriptedBuilder();
    // The builder now answers with null. The provider must treat that as the end of the road: no
    // alert, the lock given back and the bulletin listed, or it would be neither on screen nor in
    // the list.
    builder_->fail = true;
    auto b = bulletin("b-1");
    deliver(b);
    EXPECT_FALSE(provider_->activeController());
    EXPECT_TRUE(log_->contains("Did not create bulletin UI in time for bulletin"));
    EXPECT_EQ(model_->missed, (std::vector<std::string>{"b-1"}));
    EXPECT_EQ(provider_->heldPresentationLockCount(), 0u);
}

// What an alert keeps back is what its content page says: here a page that keeps back the
// contexts its bulletin names, as a plug-in's page may.
struct ContextsPage : WUISBulletinQuickLongLookViewController {
    std::set<std::string> contexts;
    // The result is optional, so a page can give no answer at all, which is not the same as naming
    // an empty set.
    std::optional<std::set<std::string>> alertSuppressionContexts() const override { return contexts; }
};

// Only prepares the builder; the provider uses it after useScriptedBuilder. The contexts are read
// from the seed when the controller is built, so a test must set them before it delivers the
// bulletin.
void useAlertsWhosePagesKeepBackTheirContexts(ScriptedBuilder& builder) {
    builder.makeController = [](const WLXBulletinAlertItemPtr& item) -> WLXBulletinPresenterPtr {
        auto page = std::make_shared<ContextsPage>();
        const auto& c = item->seedBulletin()->alertSuppressionContexts;
        page->contexts = {c.begin(), c.end()};
        return WLXBulletinAlertViewController::create(
            item, nullptr, WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(page, {}),
            WLXBulletinAlertViewController::kAnimationStyleQuickLook);
    };
}

// Both bulletins name "thread-7" and the screen is on: the second is dropped before it gets an
// alert or a place in the active one.
TEST_F(BulletinAlertTest, ABulletinSharingTheActiveAlertsSuppressionContextIsSuppressed) {
    useAlertsWhosePagesKeepBackTheirContexts(*builder_);
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a");
    a->alertSuppressionContexts = {"thread-7"};
    deliver(a);
    auto b = bulletin("a-2", "com.example.mail", "m-b");
    b->alertSuppressionContexts = {"thread-7"};
    b->sound = kestros::postrel::PSTSound{};
    deliver(b);
    EXPECT_TRUE(log_->contains("Bulletin a-2 (match id m-b) is suppressed due to top alert's suppression context"));
    EXPECT_TRUE(log_->contains("suppressing bulletin a-2 (match id m-b)"));
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"a-1"}));
    // With no lock, nothing keeps a-2 out of the notification list.
    EXPECT_FALSE(manager_->existingPresentationLockForBulletin(b));
}

// The shell's default page has no say: its alert keeps no bulletin back, whatever the contexts
// of its own bulletin.
TEST_F(BulletinAlertTest, AnAlertWhosePageHasNoSayKeepsNoContextBack) {
    auto a = bulletin("a-1", "com.example.mail", "m-a");
    a->alertSuppressionContexts = {"thread-7"};
    deliver(a);
    ASSERT_TRUE(provider_->activeController());
    EXPECT_TRUE(provider_->activeController()->alertSuppressionContexts().empty());
    auto b = bulletin("a-2", "com.example.mail", "m-b");
    b->alertSuppressionContexts = {"thread-7"};
    deliver(b);
    EXPECT_FALSE(log_->contains("suppression context"));
    EXPECT_FALSE(log_->contains("suppressing bulletin a-2"));
    // a-2 may have joined the active alert or be waiting in the pending slot; either counts as
    // alerting, so the ids of both controllers are gathered and an empty slot is skipped.
    std::vector<std::string> alerting;
    for (auto& c : {provider_->activeController(), provider_->pendingController()})
        if (c) for (auto& id : ids(c->bulletinAlertItem())) alerting.push_back(id);
    EXPECT_NE(std::find(alerting.begin(), alerting.end(), "a-2"), alerting.end()) << "it goes on to alert";
}

// With the screen lit, the same pair ends in plain suppression. In the dark the active alert is
// marked as updated and its sound plays again, while a-2 still gets no alert of its own.
TEST_F(BulletinAlertTest, WithTheScreenOffASuppressedBulletinOfTheActiveAlertsSectionRefreshesItAndSoundsAgain) {
    useAlertsWhosePagesKeepBackTheirContexts(*builder_);
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a");
    a->alertSuppressionContexts = {"thread-7"};
    deliver(a);
    auto active = provider_->activeController();
    ASSERT_TRUE(active);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    // Cleared by hand so that finding it true later proves a new sound and not the one from a-1's
    // arrival.
    active->setLightsAndSirensPlayed(false);
    int sounds = 0;
    // The observer counts through a reference to a local, so it has to be removed before the test
    // returns; that is done right after the delivery.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXBulletinAlertProviderDidPlaySoundAndHapticNotification, nullptr,
        [&](const kestros::notify::Notification&) { ++sounds; });
    auto b = bulletin("a-2", "com.example.mail", "m-b");
    b->alertSuppressionContexts = {"thread-7"};
    b->sound = kestros::postrel::PSTSound{};
    deliver(b);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(active->lastUpdated().has_value());
    EXPECT_TRUE(active->lightsAndSirensPlayed());
    EXPECT_EQ(sounds, 1);
    EXPECT_FALSE(log_->contains("suppressing bulletin a-2")) << "refreshed, not merely suppressed";
    // A refresh keeps the same controller, unlike a merge or a modification, which build a new
    // one.
    EXPECT_EQ(provider_->activeController(), active);
}

TEST_F(BulletinAlertTest, RemovingAPendingBulletinRebuildsWithoutItAndRemovingTheActiveOneMarksIt) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a"), b = bulletin("b-1", "com.example.chat", "m-b");
    deliver(a);
    deliver(b);
    ASSERT_TRUE(provider_->pendingController());
    // Called on the provider directly, not through the board. b-1 was the only bulletin of the
    // pending alert, so taking it out leaves no item and the slot is emptied.
    provider_->removeBulletin(b, 12);
    drain();
    EXPECT_FALSE(provider_->pendingController()) << "nothing left to rebuild";
    // The one lock left is a-1's, whose alert is still up.
    EXPECT_EQ(provider_->heldPresentationLockCount(), 1u);
    provider_->removeBulletin(a, 12);
    // Removing the bulletin on screen does not take its alert down; the item is only flagged, and
    // this happens within the call.
    EXPECT_TRUE(provider_->activeController()->bulletinAlertItem()->bulletinRemoved());
}

TEST_F(BulletinAlertTest, AModifiedBulletinOnScreenIsTornDownAndShownAgain) {
    useScriptedBuilder();
    auto a = bulletin("a-1", "com.example.mail", "m-a");
    deliver(a);
    auto first = provider_->activeController();
    // A separate object with the same id, as a board would send it: the provider has to find the
    // active alert by bulletin id and not by pointer.
    auto modified = bulletin("a-1", "com.example.mail", "m-a");
    modified->message = "Lunch at one?";
    provider_->modifyBulletin(modified, 12);
    settle();
    ASSERT_TRUE(provider_->activeController());
    // The texts on screen belong to the old build, so the change is shown by a new controller and
    // not by editing the one that is up.
    EXPECT_NE(provider_->activeController(), first);
    EXPECT_EQ(provider_->activeController()->bulletinAlertItem()->message(), "Lunch at one?");
    EXPECT_FALSE(provider_->activeController()->bulletinAlertItem()->shouldPlayLightsAndSirens())
        << "a modification sounds again only when the bulletin asks";
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"a-1"}));
}

// Covers the list's own way in: the alert is built without waiting, opens as a long look, takes no
// lock, and the callback says whether it ended up on top.
TEST_F(BulletinAlertTest, TheNotificationListOpensALongLookOnTopOrReportsFailure) {
    auto b = bulletin("n-1");
    bool opened = false;
    provider_->notificationCenterActivateAlertForBulletin(b, [&](bool ok) { opened = ok; });
    settle();
    EXPECT_TRUE(opened);
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(provider_->activeController()->presentingAnimationStyle(), kWLXBulletinPresentingStyleLongLook);
    EXPECT_FALSE(manager_->existingPresentationLockForBulletin(b)) << "this path takes no locks";
    // A second one replaces the first, which is taken down rather than left without an owner.
    auto first = provider_->activeController();
    provider_->notificationCenterActivateAlertForBulletin(bulletin("n-2", "com.example.chat", "m-2"), [&](bool ok) { opened = ok; });
    settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"n-2"}));

    // Under a system alert it would not be on top: it is taken away again.
    auto battery = std::make_shared<kestros::ui::WUISAlertViewController>("com.quillon.whirlex.battery.alert", 200);
    auto other = std::make_shared<testing::TestProvider>();
    alertManager_->registerAlertProvider(other);
    alertManager_->alertProviderRequestActivate(other.get(), battery, false);
    settle();
    // Set to true first, so finding false afterwards proves that the callback ran and reported the
    // failure.
    opened = true;
    provider_->notificationCenterActivateAlertForBulletin(bulletin("n-4", "com.example.news", "m-4"), [&](bool ok) { opened = ok; });
    settle();
    EXPECT_FALSE(opened);
    // n-4 was taken away again while n-2, which was up before, stays. The battery alert is in the
    // window too but is not counted, as it is not a bulletin presenter.
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"n-2"}));

    useScriptedBuilder();
    builder_->fail = true;
    provider_->notificationCenterActivateAlertForBulletin(bulletin("n-3"), [&](bool ok) { opened = ok; });
    // There is no settle before this: a build that may not wait succeeds or fails inside the call.
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log_->contains("Serious error: Unable to create bulletin UI synchronously for bulletin"));
    EXPECT_FALSE(builder_->builds.back().canWait);
}

TEST_F(BulletinAlertTest, TheListOpensItsTappedBulletinThroughTheProviderAsItsAlertDelegate) {
    // The list knows the provider only through this interface, so the test calls it the same way
    // the list does.
    std::shared_ptr<WLXNotificationCenterViewControllerAlertDelegate> delegate = provider_;
    auto list = WLXNotificationCenterViewController::create();
    bool opened = false;
    delegate->notificationCenterViewControllerActivateAlertForBulletin(*list, bulletin("n-9"), [&](bool ok) { opened = ok; });
    settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"n-9"}));
}

// The bulletin is caught inside its window, queued and with the timer running. Clearing must undo
// both: a timer left alone would fire later, and a queued bulletin left alone could alert after
// the wearer cleared everything.
TEST_F(BulletinAlertTest, ClearedAlertsPurgeTheQueueAndStopTheWindow) {
    useScriptedBuilder();
    builder_->shortSections = {"com.example.chat"};
    TidrelClient::shared().setDefaultAnswer(true);
    auto b = bulletin("c-1", "com.example.chat");
    board_->deliverAdd(b, 12);
    drain();
    board_->answerAttachmentFetch("c-1", nullptr);
    drain();
    EXPECT_TRUE(provider_->uiUpdateTimerScheduled());
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXAlertManagerDidClearPendingAlertsNotification);
    drain();
    EXPECT_FALSE(provider_->uiUpdateTimerScheduled());
    EXPECT_TRUE(provider_->queue()->isEmpty());
    // Two seconds reach well past the short window, so a timer that had survived would have asked
    // for a build by now.
    advance(2s);
    drain();
    EXPECT_TRUE(builder_->builds.empty());
}

TEST_F(BulletinAlertTest, TheProviderIsRegisteredWithTheAlertManagerAndAnsweresTheDoNotDisturbQuestion) {
    auto names = alertManager_->providerNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "WLXBulletinAlertProvider"), names.end());
    EXPECT_EQ(provider_->alertProviderDelegate().get(), alertManager_.get());
    EXPECT_EQ(provider_->observedFeed(), 12u);

    auto dnd = WLXDNDController::sharedInstance();
    dnd->setDoNotDisturbActive(true);
    auto critical = bulletin("x-1");
    critical->sectionDisplaysCriticalBulletins = true;
    auto loud = WLXBulletinAlertItem::itemWithSeedBulletin(critical, std::nullopt, nullptr);
    auto quiet = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("x-2"), std::nullopt, nullptr);
    // Do Not Disturb is asked by alert service name, with the item passed as a plain pointer. The
    // critical item may sound and the ordinary one may not, which matches what the provider
    // answers for its own presenters.
    EXPECT_EQ(dnd->allowedAudioFeedbackForAlertName(kWLXBulletinAlertServiceName, loud.get()),
              kestros::ui::WUISAlertAudioFeedbackAll);
    EXPECT_EQ(dnd->allowedAudioFeedbackForAlertName(kWLXBulletinAlertServiceName, quiet.get()),
              kestros::ui::WUISAlertAudioFeedbackNone);
    dnd->setDoNotDisturbActive(false);
}

TEST_F(BulletinAlertTest, TheShellsOwnBulletinManagerHandsAlertFeedBulletinsToTheSharedProvider) {
    // Making the shared manager takes the provider away from the manager that SetUp wired in. From
    // here on bulletins go through the shared manager's own board, so deliver, which uses board_,
    // would not reach it.
    auto shared = WLXBulletinManager::sharedInstance();
    EXPECT_EQ(provider_->bulletinManager(), shared) << "the manager wires the provider to itself when it is made";
    auto board = shared->bulletinObserver();
    TidrelClient::shared().setDefaultAnswer(true);
    auto b = bulletin("s-1");
    board->deliverAdd(b, 8);
    TidrelClient::shared().answerNext(true);
    drain();
    board->answerAttachmentFetch("s-1", nullptr);
    settle();
    EXPECT_EQ(shownBulletinIDs(), (std::vector<std::string>{"s-1"}));
    // The lock belongs to the manager that handled the bulletin, so it is looked up in the shared
    // one and not in manager_.
    EXPECT_TRUE(shared->existingPresentationLockForBulletin(b));
}

// --- the item ---

TEST(BulletinAlertItemTest, ShrinkingAnItemPromotesTheFirstMergedBulletinOrLeavesNothing) {
    auto a = bulletin("A"), b = bulletin("B"), c = bulletin("C");
    // The item gets an attachment and its lights and sirens flag so that the loop below can show
    // that a shrunk item keeps neither.
    auto abc = WLXBulletinAlertItem::itemWithSeedBulletin(a, WLXBulletinAlertItem::Bulletins{b, c}, std::make_shared<const std::vector<uint8_t>>(1, uint8_t(7)));
    abc->setShouldPlayLightsAndSirens(true);
    auto alone = WLXBulletinAlertItem::itemWithSeedBulletin(a, WLXBulletinAlertItem::Bulletins{}, nullptr);
    EXPECT_FALSE(alone->additionalBulletins()) << "an empty array leaves no list";
    struct Case {
        WLXBulletinAlertItemPtr result;
        std::vector<std::string> expected;
    } cases[] = {
        {WLXBulletinAlertItem::itemWithItem(*abc, a), {"B", "C"}},
        {WLXBulletinAlertItem::itemWithItem(*abc, b), {"A", "C"}},
        {WLXBulletinAlertItem::itemWithItem(*abc, bulletin("Z")), {"A", "B", "C"}},
        {WLXBulletinAlertItem::itemWithItem(*alone, a), {"(none)"}},
        {WLXBulletinAlertItem::itemWithItem(*abc, std::set<std::string>{"A", "B"}), {"C"}},
        {WLXBulletinAlertItem::itemWithItem(*abc, std::set<std::string>{"A", "B", "C"}), {"(none)"}},
    };
    // Removing the seed A promotes B and leaves C merged; removing B keeps A; an unknown id
    // changes nothing in the list. When no bulletin is left the result is null, so the checks on
    // the item itself are skipped.
    for (auto& c : cases) {
        EXPECT_EQ(ids(c.result), c.expected);
        if (c.result) {
            EXPECT_FALSE(c.result->attachment());
            EXPECT_FALSE(c.result->shouldPlayLightsAndSirens());
        }
    }
    auto onlyC = WLXBulletinAlertItem::itemWithItem(*abc, std::set<std::string>{"A", "B"});
    EXPECT_FALSE(onlyC->additionalBulletins()) << "no list once nothing is merged";
}

TEST(BulletinAlertItemTest, ACopyKeepsTheFlagsButNotTheBuildTimeout) {
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("A"), WLXBulletinAlertItem::Bulletins{bulletin("B")}, nullptr);
    item->setShouldPlayLightsAndSirens(true);
    item->setActionTaken(true);
    item->setBulletinRemoved(true);
    // Given a value other than zero so that the zero in the copy shows it was not carried over.
    item->setBuildTimeout(4);
    auto copy = item->copy();
    EXPECT_TRUE(copy->shouldPlayLightsAndSirens() && copy->actionTaken() && copy->bulletinRemoved());
    EXPECT_EQ(copy->buildTimeout(), 0);
    // Added to the copy only: the original still has just B, so the two do not share one list.
    copy->addAdditionalBulletins({bulletin("C")});
    EXPECT_EQ(item->additionalBulletins()->size(), 1u) << "the copy has its own list";
}

TEST(BulletinAlertItemTest, TextsComeFromTheModalContentOrTheCountOfAMergedAlert) {
    auto seed = bulletin("A");
    seed->title = "Robin";
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr);
    EXPECT_EQ(item->title(), "Robin");
    EXPECT_EQ(item->message(), "Lunch at noon?");
    // The seed is changed after the item was made and the texts follow, so they are worked out on
    // each call and not stored. Modal content goes ahead of the bulletin's own title and message.
    seed->modalAlertContent = PSTBulletin::ModalAlertContent{"Alarm", "Kitchen", "Smoke detected"};
    EXPECT_EQ(item->title(), "Alarm");
    EXPECT_EQ(item->subtitle(), "Kitchen");
    EXPECT_EQ(item->message(), "Smoke detected");
    // With bulletins merged, the format decides the message, even ahead of the modal text. The
    // count includes the seed: one and two added make 3.
    seed->missedBannerDescriptionFormat = "%@ new messages";
    item->addAdditionalBulletins({bulletin("B"), bulletin("C")});
    EXPECT_EQ(item->message(), "3 new messages");
}

TEST(BulletinAlertItemTest, DoNotDisturbIsOverriddenByCriticalSectionsOrSendersThePlatformLetsThrough) {
    // Records each question as its type followed by the sender, so a row checks not only the
    // answer but also who was asked about and in what order.
    std::vector<std::string> asked;
    WLXBulletinAlertItem::setNotificationBehaviorQuery(
        [&](int64_t type, const std::string& sender, std::function<void(bool)> done) {
            asked.push_back(std::to_string(type) + " " + sender);
            // Answers inside the call, so the item does not have to wait for its timeout.
            done(sender == "robin@example.com");
        });
    auto plain = bulletin("A"), critical = bulletin("B"), friendly = bulletin("C"), stranger = bulletin("D");
    critical->sectionDisplaysCriticalBulletins = true;
    friendly->context[kestros::postrel::kPSTBulletinContextContactInfoKey] = std::string("robin@example.com");
    stranger->context[kestros::postrel::kPSTBulletinContextContactInfoKey] = std::string("kim@example.com");
    struct Case {
        PSTBulletinPtr seed;
        WLXBulletinAlertItem::Bulletins additional;
        bool overrides;
        std::vector<std::string> asked;
    } cases[] = {
        {plain, {}, false, {}},
        {critical, {}, true, {}},
        {friendly, {}, true, {"1 robin@example.com"}},
        {stranger, {}, false, {"1 kim@example.com"}},
        {stranger, {friendly}, true, {"1 kim@example.com", "1 robin@example.com"}},
    };
    // A critical seed settles the matter without a question, and a bulletin without contact
    // details has nobody to ask about. In the last row the seed's sender is refused, so the merged
    // bulletin's sender is asked about next and lets the alert through.
    for (auto& c : cases) {
        asked.clear();
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(c.seed, c.additional, nullptr);
        EXPECT_EQ(item->bulletinAlertShouldOverrideDoNotDisturb(), c.overrides) << c.seed->bulletinID;
        EXPECT_EQ(asked, c.asked);
    }
    // A platform that never answers does not hold the caller forever.
    WLXBulletinAlertItem::setNotificationBehaviorQuery([](int64_t, const std::string&, std::function<void(bool)>) {});
    // With no time to wait, the missing answer counts as a no at once, so Do Not Disturb stays in
    // force.
    WLXBulletinAlertItem::setNotificationBehaviorTimeout(0);
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(friendly, std::nullopt, nullptr);
    EXPECT_FALSE(item->bulletinAlertShouldOverrideDoNotDisturb());
    WLXBulletinAlertItem::setNotificationBehaviorTimeout(1.0);
    // The query is static and the first one captured a local of this test by reference, so it must
    // not stay installed after the test ends.
    WLXBulletinAlertItem::setNotificationBehaviorQuery(nullptr);
}

// Runs without a fixture and creates no alert. The key has to be in the table already, as app
// information read without it would lack the colour.
TEST(BulletinAlertItemTest, TheAppColourKeyIsReadFromAppsBeforeAnyAlertIsMade) {
    auto* keys = HDRSHLApplicationsManagerGetAdditionalKeys();
    ASSERT_TRUE(keys);
    auto it = keys->find(kVUKApplicationPrimaryColorKey);
    ASSERT_NE(it, keys->end());
    EXPECT_EQ(it->second, HDRSHLInfoValueClass::String);
}

TEST(BulletinAlertItemTest, WithoutAStandInTheBulletinBoardSaysWhichSendersBreakThrough) {
    WLXBulletinAlertItem::setNotificationBehaviorQuery(nullptr);
    auto& board = kestros::postrel::PSTBehaviorOverrideBoard::shared();
    // Senders are listed per type. Items ask with type 1, so the sender listed only under type 2
    // does not break through, and neither does one who is not listed at all.
    board.setPresentedSenders(1, {"robin@example.com"});
    board.setPresentedSenders(2, {"kim@example.com"});
    struct Case {
        const char* sender;
        bool overrides;
    } cases[] = {{"robin@example.com", true}, {"kim@example.com", false}, {"lee@example.com", false}};
    for (auto& c : cases) {
        auto b = bulletin("A");
        b->context[kestros::postrel::kPSTBulletinContextContactInfoKey] = std::string(c.sender);
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr);
        EXPECT_EQ(item->bulletinAlertShouldOverrideDoNotDisturb(), c.overrides) << c.sender;
    }
    // The board is shared, so both lists are emptied again for later tests.
    board.setPresentedSenders(1, {});
    board.setPresentedSenders(2, {});
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

// The app in front gets a bulletin's notification as one action to its process's workspace; a
// payload that is not an encoded dictionary, or an app without a process, gets nothing.
class SendToAppTest : public kestros::testing::DeviceTest {};

TEST_F(SendToAppTest, TheNotificationGoesAsOneActionToTheWorkspaceOfTheAppsProcess) {
    namespace scene = kestros::scene;
    auto& pm = scene::ProcessManager::sharedInstance();
    pm.setSimulated(true);
    auto info = std::make_shared<scene::ApplicationInfo>();
    info->bundleIdentifier = "com.example.kitapp";
    info->type = 2;
    info->infoDictionary = kestros::plist::Value::dictionary({{"VNKVantleKitApp", kestros::plist::Value(true)}});
    info->pluginProtocols = {"com.quillon.vantlekit"};
    auto app = ::HDRSHLApplication::create(info);
    auto bulletin = std::make_shared<kestros::postrel::PSTBulletin>();
    bulletin->bulletinID = "b-1";
    bulletin->sectionID = "com.example.kitapp";
    // Asked before the app has a process: there is no workspace to send to, so the call reports
    // false.
    EXPECT_FALSE(WLXSendNotificationActionToAppProcess(app, bulletin, true)) << "no process";
    auto process = pm.createApplicationProcess("com.example.kitapp", {});
    // Creating the process is not enough; the app object has to be told of it before a
    // notification can find the workspace.
    app->processWillLaunch(process);
    // key says where the payload is put and remote says which kind is asked for. Both JSON and an
    // XML property list are accepted as encodings. For rows that send nothing, kind is left empty
    // and is not checked.
    struct Case {
        const char* name;
        const char* key;
        std::string payload;
        bool remote, sent;
        scene::SceneAction::Kind kind;
        bool locationArrow = false;  // the status bar shows the app used the location
    } cases[] = {
        {"a remote payload", kestros::postrel::kPSTBulletinContextRemoteNotificationKey,
         R"({"aps": {"alert": "Tea at 4 in room 555"}})", true, true, scene::SceneAction::Kind::RemoteNotification},
        {"a local notification", kestros::postrel::kPSTBulletinContextLocalNotificationKey,
         "<plist version=\"1.0\"><dict><key>alertBody</key><string>Stretch</string></dict></plist>", false, true,
         scene::SceneAction::Kind::LocalNotification},
        {"a local notification that fired for a region", kestros::postrel::kPSTBulletinContextLocalNotificationKey,
         "<plist version=\"1.0\"><dict><key>alertBody</key><string>At the greenhouse</string><key>region</key><dict>"
         "<key>latitude</key><real>47.25</real><key>longitude</key><real>8.5</real><key>radius</key><real>120</real>"
         "</dict></dict></plist>",
         false, true, scene::SceneAction::Kind::LocalNotification, true},
        {"a local notification with a broken region", kestros::postrel::kPSTBulletinContextLocalNotificationKey,
         R"({"alertBody": "Nowhere", "region": {"latitude": 400, "longitude": 0, "radius": 1}})", false, false, {}},
        {"a payload that is no dictionary", kestros::postrel::kPSTBulletinContextRemoteNotificationKey, "[1, 2]", true,
         false, {}},
        {"a broken payload", kestros::postrel::kPSTBulletinContextRemoteNotificationKey, "{\"aps\": ", true, false, {}},
        {"no payload of the kind asked for", kestros::postrel::kPSTBulletinContextLocalNotificationKey, "", true, false, {}},
    };
    auto workspace = scene::ProcessWorkspace::forProcess(process);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one bulletin, so the payload of the row before must go; otherwise the
        // last row, which has none, would find an old one.
        bulletin->context.clear();
        if (!c.payload.empty()) bulletin->context[c.key] = c.payload;
        // The workspace keeps its actions across the rows, so each row is measured by growth: one
        // more if sent, none if refused.
        const size_t before = workspace->sentActions().size();
        // Hidden again before each send, so a shown arrow can only come from this row. Of all the
        // rows, only the local notification with a valid region brings it up.
        kestros::location::resetLocationUseIndicatorForTests();
        EXPECT_EQ(WLXSendNotificationActionToAppProcess(app, bulletin, c.remote), c.sent);
        EXPECT_EQ(kestros::location::isLocationUseIndicatorShown("com.example.kitapp"), c.locationArrow);
        // This stops the test on a mismatch because back() below needs at least one action.
        ASSERT_EQ(workspace->sentActions().size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            auto& action = workspace->sentActions().back();
            EXPECT_EQ(action->kind, c.kind);
            EXPECT_TRUE(action->info.isDictionary());
        }
    }
    // Only the first three rows sent something, so index 0 is the remote payload, 1 the plain
    // local one and 2 the one with the region.
    EXPECT_EQ(workspace->sentActions()[0]->info["aps"]["alert"].stringValue(), "Tea at 4 in room 555");
    EXPECT_EQ(workspace->sentActions()[2]->info["region"]["radius"].asDouble(), 120) << "the region goes to the app";
    kestros::location::resetLocationUseIndicatorForTests();
    // The running shell's provider sends through this path.
    EXPECT_TRUE(WLXBulletinAlertProvider::sharedInstance()->sendsNotificationsToApps());
}

}  // namespace
}  // namespace whirlex
