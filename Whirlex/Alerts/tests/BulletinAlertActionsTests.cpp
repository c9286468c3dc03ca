// What the wearer does with a bulletin alert (open, acknowledge, snooze, dismiss, open another app),
// the warm-up of the bulletin's app, the alert's sound and haptic, and the re-alerts of alerts that
// went away unseen, on the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/base/Singleton.h"
#include "kestros/audio/MediaPlayer.h"
#include "kestros/audio/Tones.h"
#include "kestros/root/Root.h"
#include "kestros/log/Sink.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using kestros::postrel::PSTAction;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::PSTResponse;
using kestros::postrel::PSTSound;
using kestros::postrel::TidrelClient;
using namespace std::chrono_literals;

// Three of these are installed by SetUp: mail, companion and maps. The chat identifier serves just
// as a second section, so its bulletins are of another kind than the mail ones.
constexpr const char* kMail = "com.example.mail";
constexpr const char* kChat = "com.example.chat";
constexpr const char* kCompanion = "com.example.mailwatch";
constexpr const char* kMaps = "com.example.maps";

// Section and subtype together make the key of the re-alert timers: the defaults give
// com.example.mail.0, and subtype 3 gives com.example.mail.3. Tests that need separate series
// change one of the two.
std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section = kMail, std::string match = "m-1",
                                      int64_t subtype = 0) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->publisherMatchID = std::move(match);
    b->sectionSubtype = subtype;
    b->message = "Dinner at eight?";
    b->clearable = true;
    return b;
}

// Without a launch identifier the action names no app, and the provider has to look further for
// one to open.
PSTAction action(std::string identifier, std::optional<std::string> launchBundleID = std::nullopt) {
    PSTAction a;
    a.identifier = std::move(identifier);
    a.launchBundleID = std::move(launchBundleID);
    return a;
}

std::vector<std::string> ids(const WLXBulletinAlertItemPtr& item) {
    // A missing item becomes a readable entry, so a failed comparison prints it instead of reading
    // through a null pointer. Otherwise the seed comes first and the merged bulletins follow in
    // their order, which the tests compare too.
    if (!item) return {"(none)"};
    std::vector<std::string> v{item->seedBulletin()->bulletinID};
    if (item->additionalBulletins())
        for (auto& b : *item->additionalBulletins()) v.push_back(b->bulletinID);
    return v;
}

// A presenter whose content plug-in may sound by itself, that may keep its bulletins after a
// dismissal, and whose dismissal animation ends when the test says.
class TestPresenter : public WLXBulletinPresenter {
public:
    using WLXBulletinPresenter::WLXBulletinPresenter;
    // When this is true the sound step must leave the platform silent and still report success,
    // because the content takes over the sound.
    bool playClientFactorySound() override { return pluginSounds; }
    bool shouldClearBulletinsAfterDismissal() const override { return clearsAfterDismissal; }
    void bulletinWillBeDismissedWithCompletion(std::function<void()> completion) override {
        ++dismissals;
        // Keeping the completion holds the dismissal open: the alert stays the active one until
        // the test calls held. Without the flag the completion runs inside the request.
        if (holdDismissal) held = std::move(completion);
        else if (completion) completion();
    }
    bool pluginSounds = false, clearsAfterDismissal = true, holdDismissal = false;
    int dismissals = 0;
    std::function<void()> held;
};

// Builds at once a TestPresenter for each item, configured by the test.
struct PresenterBuilder : WLXBulletinAlertUIBuilding {
    void alertViewControllerForBulletinItem(const WLXBulletinAlertItemPtr& item, bool,
                                            std::function<void(WLXBulletinPresenterPtr)> completion) override {
        auto p = std::make_shared<TestPresenter>(item);
        // Configured before the provider gets to see the presenter, so settings that are read
        // during the first display already apply.
        if (configure) configure(*p);
        // Besides keeping the presenters alive, the list serves as a count: a test that expects no
        // further re-alert compares its size before and after a long wait.
        built.push_back(p);
        completion(p);
    }
    std::function<void(TestPresenter&)> configure;
    std::vector<std::shared_ptr<TestPresenter>> built;
};

// Takes every bulletin and keeps none, and says of each that it is neither held nor missed. What
// the tests see therefore comes from the manager and the provider.
struct NullModel : WLXBulletinManagerNotificationCenterModel {
    uint64_t observedFeed() const override { return 1; }
    void addBulletin(const PSTBulletinPtr&, uint64_t, bool) override {}
    void modifyBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void removeBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void noteInvalidatedBulletinIDs(const std::set<std::string>&) override {}
    void purgeReferencesToBulletinID(const std::string&) override {}
    void addMissedBulletin(const PSTBulletinPtr&) override {}
    bool isBulletinMissed(const PSTBulletinPtr&) const override { return false; }
    bool containsBulletin(const PSTBulletinPtr&) const override { return false; }
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr&) override {}
    void refreshPresentationOfBulletinsWithSectionID(const std::string&) override {}
    // Runs the completion at once, so a reset that waits for it goes on without help from the
    // test.
    void resetWithCompletion(std::function<void()> c) override { c(); }
};

// The sound notifications the provider posts, as another observer of the process hears them.
struct SoundListener {
    // Copies each notification's information, so the order and the content of the announcements
    // can be read after the drain.
    void received(const kestros::notify::Notification& n) { heard.push_back(n.userInfo); }
    std::vector<kestros::notify::UserInfo> heard;
};

class BulletinAlertActionsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Installed before the shell's registry of apps first looks.
        installApp(kMail);
        installApp(kCompanion);
        installApp(kMaps);
        // Sets all bits, so every category is logged. Tests set the mask to 0 where they want to
        // show that a line appears regardless of the categories.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        // Sounds, tones, metrics and the client are shared by the whole process; cleared here, the
        // first entry a test reads is its own.
        kestros::audio::clearRecordedSounds();
        kestros::audio::clearRecordedTones();
        kestros::metrics::recorder().clear();
        TidrelClient::shared().reset();
        // The wearer keeps looking: re-alerts that overlap need the screen to stay on between them.
        kestros::prefs::UserDefaults("com.quillon.system.prefs").setBool(true, "DisableAutoDim");
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        alertManager_ = WLXAlertManager::sharedInstance();
        provider_ = WLXBulletinAlertProvider::sharedInstance();
        // Manager and provider need each other. The manager is created with the provider as its
        // neighbour, and the provider is given the manager afterwards, before any bulletin is
        // delivered.
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        n.alertProvider = provider_;
        n.notificationCenterModel = model_;
        manager_ = WLXBulletinManager::create(std::move(n));
        provider_->setBulletinManager(manager_);
        // From here on the provider's alerts are TestPresenters, which is what lets the tests cast
        // the active and pending controllers.
        provider_->setUIBuilder(builder_);
        listenerToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<SoundListener>(
            listener_, kWLXBulletinAlertProviderDidPlaySoundAndHapticNotification,
            [](SoundListener& l, const kestros::notify::Notification& n) { l.received(n); });
    }
    void TearDown() override {
        // Undoes what SetUp put into shared objects, namely the listener, the capturing sink, the
        // client's answers and the log mask, before the base class takes the device down.
        kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(listenerToken_);
        log_->uninstall();
        manager_.reset();
        TidrelClient::shared().reset();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    static void installApp(const std::string& id) {
        namespace fs = std::filesystem;
        // Lies under the test's own root folder, not in the real file system. The bundle gets just
        // what names an app: its identifier and an executable, which is empty.
        fs::path dir = kestros::root::path("/var/containers/Bundle/Application/" + id + "/App.app");
        fs::create_directories(dir);
        // The stream is a temporary and closes at the end of the statement, so the property list
        // is complete on disk when the function returns.
        std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
                                          << "<key>CFBundleExecutable</key><string>App</string></dict></plist>";
        std::ofstream(dir / "App") << "";
    }
    static HDRSHLApplicationPtr app(const std::string& id) {
        return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    }
    // The reason under which an app was last asked to start, or nothing if no start was asked for.
    // The app must be one of the installed ones, as the lookup result is used without a check.
    static std::optional<int64_t> reasonOf(const std::string& id) {
        auto v = app(id)->objectForActivationSetting(kHDRSHLActivationSettingReason);
        return v ? std::optional<int64_t>(v->asInt64()) : std::nullopt;
    }
    void deliver(const PSTBulletinPtr& b, bool play = true) {
        // A bulletin passes two outside answers on its way to the screen. The client says whether
        // it may play, first as the default and then for the question now waiting, and after the
        // drain the attachment fetch returns nothing. Settling then gives the alert a second to
        // come up.
        TidrelClient::shared().setDefaultAnswer(play);
        board_->deliverAdd(b, 12);
        TidrelClient::shared().answerNext(play);
        drain();
        board_->answerAttachmentFetch(b->bulletinID, nullptr);
        settle();
    }
    void settle() {
        // Work that is queued runs first, then a second passes, then whatever that second set off
        // runs as well. The second counts: tests of the re-alert times have to include it in their
        // sums.
        drain();
        advance(1s);
        drain();
    }
    // Null both when no alert is active and when the active one is not a TestPresenter, so callers
    // assert on it before use.
    std::shared_ptr<TestPresenter> active() const { return std::dynamic_pointer_cast<TestPresenter>(provider_->activeController()); }
    std::shared_ptr<TestPresenter> show(const PSTBulletinPtr& b) {
        deliver(b);
        return active();
    }
    // Asks the alert manager which controllers it shows, while active() asks the provider.
    // Checking both makes sure an alert that one side has dropped is not left up by the other.
    std::vector<std::string> shownBulletinIDs() const {
        std::vector<std::string> v;
        for (auto& vc : alertManager_->alertViewController()->alertViewControllers())
            if (auto p = std::dynamic_pointer_cast<WLXBulletinPresenter>(vc)) v.push_back(p->bulletinAlertItem()->seedBulletin()->bulletinID);
        return v;
    }
    std::vector<PSTObserver::Call> clears() const {
        std::vector<PSTObserver::Call> v;
        // Other board calls are recorded in the same list, so the clears are picked out by their
        // operation name.
        for (auto& c : board_->calls())
            if (c.operation == "clear") v.push_back(c);
        return v;
    }
    bool seen(const PSTBulletinPtr& b) const {
        // No lock means not seen. A lock alone is not enough either; it has to be in the seen
        // state.
        auto lock = manager_->existingPresentationLockForBulletin(b);
        return lock && lock->presentationState() == WLXBulletinPresentationLock::kPresentationStateSeen;
    }
    // The re-alert timers under a key, by service identifier.
    std::vector<std::shared_ptr<WLXUserInfoTimer>> timers(const std::string& key) const {
        auto it = provider_->realertTimers().find(key);
        return it == provider_->realertTimers().end() ? std::vector<std::shared_ptr<WLXUserInfoTimer>>{} : it->second;
    }
    // timers() gives an empty list both for a missing key and for a key whose timers have all
    // fired. The difference matters, because a completed series leaves its empty set behind as a
    // mark.
    bool hasKey(const std::string& key) const { return provider_->realertTimers().count(key) != 0; }

    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<NullModel> model_ = std::make_shared<NullModel>();
    std::shared_ptr<PresenterBuilder> builder_ = std::make_shared<PresenterBuilder>();
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<WLXAlertManager> alertManager_;
    std::shared_ptr<WLXBulletinAlertProvider> provider_;
    std::shared_ptr<kestros::log::CaptureSink> log_;
    std::shared_ptr<SoundListener> listener_ = std::make_shared<SoundListener>();
    kestros::notify::ObserverToken listenerToken_;
};

// --- actions

TEST_F(BulletinAlertActionsTest, UnknownActionTypesGoToTheSystemLogAndOnlyMarkTheItem) {
    auto b = bulletin("b-1");
    auto shown = show(b);
    ASSERT_TRUE(shown);
    // The types 1, 3, 6 and 8 are the ones the provider handles in the tests below; these are
    // others, a negative one among them.
    for (int64_t type : {0, 2, 4, 5, 7, 9, -1}) {
        // Reset for each type, as the mark left by the type before would make the check below pass
        // on its own.
        shown->bulletinAlertItem()->setActionTaken(false);
        provider_->bulletinPresenterRequestHandleActionType(*shown, type);
        settle();
        EXPECT_TRUE(log_->contains(fmt::format("WLXBulletinAlertProvider requested to handle unknown action type: {}", type)));
        EXPECT_TRUE(shown->bulletinAlertItem()->actionTaken()) << type;
    }
    kestros::wlx::WLXLoggingSetMaskForTests(0);
    log_->clear();
    // Repeated with all categories off and an emptied log, so the line found is the one written by
    // this request.
    provider_->bulletinPresenterRequestHandleActionType(*shown, 4);
    EXPECT_TRUE(log_->contains("unknown action type: 4")) << "the system log, whatever the shell's categories";
    EXPECT_TRUE(board_->responses().empty());
    EXPECT_TRUE(clears().empty());
    EXPECT_EQ(shown->dismissals, 0);
    EXPECT_EQ(provider_->activeController(), shown);
}

TEST_F(BulletinAlertActionsTest, AcknowledgeSnoozeAndDismissAnswerTheBoardClearAndTakeTheAlertDown) {
    // The type is what the presenter asks for, the response type what the board is told. They are
    // equal for acknowledge and snooze, but a dismissal asked for as 8 is answered as 0 with the
    // identifier of the dismiss action. With merged bulletins nothing is cleared, and of the three
    // only snooze is still answered.
    struct Case {
        const char* name;
        int64_t type;
        bool merged, clearable, clearsAfterDismissal;
        std::optional<int64_t> responseType;  // none: nothing is answered
        std::string responseAction;
        bool cleared;
        const char* log;
    } cases[] = {
        {"acknowledge", 3, false, true, true, 3, "", true, "Sending acknowledgeAction for bulletin item:"},
        {"acknowledge merged", 3, true, true, true, std::nullopt, "", false, "handling PSTBulletinActionTypeAcknowledge"},
        {"acknowledge unclearable", 3, false, false, true, 3, "", false, "Sending acknowledgeAction"},
        {"snooze", 6, false, true, true, 6, "", true, "handling PSTBulletinActionTypeSnooze"},
        {"snooze merged", 6, true, true, true, 6, "", false, "handling PSTBulletinActionTypeSnooze"},
        {"dismiss", 8, false, true, true, 0, "dismiss-id", true, "Sending dismissAction for bulletin item:"},
        {"dismiss merged", 8, true, true, true, std::nullopt, "", false, "handling PSTBulletinActionTypeDismiss"},
        {"dismiss kept", 8, false, true, false, 0, "dismiss-id", false, "Sending dismissAction"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        board_->clearRecordedCalls();
        log_->clear();
        // Set before the bulletin is shown, because the presenter is configured when it is built.
        builder_->configure = [&](TestPresenter& p) { p.clearsAfterDismissal = c.clearsAfterDismissal; };
        // Each row has a section and match identifier of its own, so its bulletin is not taken for
        // more of the kind shown in the row before.
        std::string section = "com.example.s" + std::to_string(n);
        auto seed = bulletin("seed-" + std::to_string(n), section, "m-" + std::to_string(n));
        seed->clearable = c.clearable;
        seed->dismissAction = action("dismiss-id");
        // Responses are measured against this count, so the answers of earlier rows do not matter.
        auto before = board_->responses().size();
        auto shown = show(seed);
        ASSERT_TRUE(shown);
        // Added after the alert has come up, so one alert on screen stands for two bulletins and
        // an answer to the seed would not speak for both.
        if (c.merged) shown->bulletinAlertItem()->addAdditionalBulletins({bulletin("extra-" + std::to_string(n), section)});
        provider_->bulletinPresenterRequestHandleActionType(*shown, c.type);
        settle();
        EXPECT_TRUE(log_->contains(c.log));
        auto responses = board_->responses();
        if (c.responseType) {
            ASSERT_EQ(responses.size(), before + 1);
            EXPECT_EQ(responses.back().bulletinID, seed->bulletinID);
            EXPECT_EQ(responses.back().actionType, *c.responseType);
            EXPECT_EQ(responses.back().actionID, c.responseAction);
            EXPECT_FALSE(responses.back().activated);
        } else {
            EXPECT_EQ(responses.size(), before);
        }
        auto cleared = clears();
        if (c.cleared) {
            // The board may hear it twice: from the action and when the seen bulletin's lock ends.
            ASSERT_FALSE(cleared.empty());
            for (auto& call : cleared) {
                EXPECT_EQ(call.bulletinIDs, std::set<std::string>{seed->bulletinID});
                EXPECT_EQ(call.sectionID, section);
            }
        } else {
            EXPECT_TRUE(cleared.empty());
        }
        EXPECT_EQ(shown->dismissals, 1);
        EXPECT_FALSE(provider_->activeController()) << "the alert goes away in every case";
        EXPECT_TRUE(shownBulletinIDs().empty());
        EXPECT_TRUE(shown->bulletinAlertItem()->actionTaken());
    }
}

TEST_F(BulletinAlertActionsTest, AnActionOfANonActiveControllerIsWarnedAbout) {
    // Acknowledge and snooze from the waiting alert also end the active one, while a dismissal
    // takes down just the alert that asked. That is what activeGoes tells apart.
    struct Case {
        int64_t type;
        const char* warning;
        bool activeGoes;  // else only the one that asked is taken down
    } cases[] = {
        {3, "WLXBulletinAlertProvider Warning: AcknowledgeAction is requested by non active controller", true},
        {6, "WLXBulletinAlertProvider Warning: SnoozeAction is requested by non active controller", true},
        {8, "WLXBulletinAlertProvider Warning: DismissAction is requested by non active controller", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto a = bulletin("a-" + std::to_string(c.type), kMail, "m-a");
        auto b = bulletin("b-" + std::to_string(c.type), kChat, "m-b");
        auto first = show(a);
        // From another section, so it does not join the first alert but waits behind it as the
        // pending one.
        deliver(b);
        auto pending = std::dynamic_pointer_cast<TestPresenter>(provider_->pendingController());
        ASSERT_TRUE(first && pending);
        provider_->bulletinPresenterRequestHandleActionType(*pending, c.type);
        settle();
        EXPECT_TRUE(log_->contains(c.warning));
        EXPECT_EQ(provider_->activeController() != first, c.activeGoes);
        // Whichever alert is active now, the first or the one that waited, is taken down, so that
        // the next row's first bulletin becomes active again.
        if (auto now = provider_->activeController()) provider_->bulletinPresenterRequestDismiss(*now, false);
        settle();
    }
}

TEST_F(BulletinAlertActionsTest, TheDismissalTakesDownTheAlertThatAskedWhenItsAnimationEnds) {
    // The completion is kept in the presenter, so the dismissal stays half done until the test
    // ends it.
    builder_->configure = [](TestPresenter& p) { p.holdDismissal = true; };
    auto shown = show(bulletin("b-1"));
    ASSERT_TRUE(shown);
    provider_->bulletinPresenterRequestHandleActionType(*shown, 8);
    settle();
    EXPECT_EQ(provider_->activeController(), shown) << "still up while it animates out";
    ASSERT_TRUE(shown->held);
    // Plays the end of the animation. Only after it do provider and alert manager let the alert
    // go, so it is not pulled away while it still animates.
    shown->held();
    settle();
    EXPECT_FALSE(provider_->activeController());
    EXPECT_TRUE(shownBulletinIDs().empty());
}

TEST_F(BulletinAlertActionsTest, TheDefaultActionOpensTheBulletinsAppAnswersActivatedAndClears) {
    // The app is looked for in the order companion, app of the action, app of the section. The
    // first row offers all three and the companion wins; each later row leaves out the candidate
    // that won before it.
    struct Case {
        const char* name;
        std::optional<std::string> companion, launchBundleID;
        std::string section;
        std::optional<std::string> launched;  // none: no app to open
    } cases[] = {
        {"the companion app first", kCompanion, kMaps, kMail, kCompanion},
        {"then the action's app", std::nullopt, kMaps, kMail, kMaps},
        {"then the section's app", std::nullopt, std::nullopt, kMail, kMail},
        {"an app that is not installed", std::nullopt, std::nullopt, "com.example.absent", std::nullopt},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        TidrelClient::shared().reset();
        board_->clearRecordedCalls();
        auto b = bulletin("d-" + std::to_string(n), c.section, "m-" + std::to_string(n), n);
        // The companion is named in the bulletin's context and not in its action, so it can win
        // over an action that names an app itself.
        if (c.companion) b->context[kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey] = *c.companion;
        auto open = action("open-id", c.launchBundleID);
        open.launchURL = "https://www.example.com/inbox/" + std::to_string(n);
        b->defaultAction = open;
        auto before = board_->responses().size();
        auto shown = show(b);
        ASSERT_TRUE(shown);
        provider_->bulletinPresenterRequestHandleActionType(*shown, 1);
        settle();
        EXPECT_TRUE(log_->contains("WLXBulletinAlertProvider handling PSTBulletinActionTypeDefault for bulletin"));
        auto responses = board_->responses();
        // With no app to open, the action must have no effect at all: an answer or a clear would
        // make the bulletin disappear although nothing was opened for the wearer.
        if (!c.launched) {
            EXPECT_EQ(responses.size(), before) << "nothing is answered";
            EXPECT_TRUE(clears().empty());
            EXPECT_EQ(provider_->activeController(), shown) << "the alert stays";
            EXPECT_TRUE(TidrelClient::shared().launchesFromNotifications().empty());
            // The alert stayed up, so the test takes it down itself before going on.
            provider_->bulletinPresenterRequestDismiss(*shown, false);
            settle();
            continue;
        }
        ASSERT_EQ(responses.size(), before + 1);
        EXPECT_EQ(responses.back().actionType, 1);
        EXPECT_EQ(responses.back().actionID, "open-id");
        EXPECT_TRUE(responses.back().activated);
        EXPECT_EQ(clears().size(), 1u);
        EXPECT_TRUE(seen(b)) << "an alert that was opened is not missed";
        EXPECT_EQ(reasonOf(*c.launched), 7);
        EXPECT_FALSE(provider_->activeController());
        // The client hears the bulletin's section, not the app that was opened: in the first row
        // mailwatch starts, but the launch is recorded for com.example.mail.
        EXPECT_EQ(TidrelClient::shared().launchesFromNotifications(), (std::vector<std::string>{c.section}));
        EXPECT_TRUE(log_->contains(fmt::format("and launch app:{}", *c.launched)));
    }
}

TEST_F(BulletinAlertActionsTest, ALocalNotificationIsHandedToItsAppInsteadOfOpeningIt) {
    // Processes are simulated here, so handing the notification over needs no real app.
    kestros::scene::ProcessManager::sharedInstance().setSimulated(true);
    auto b = bulletin("ln-1");
    b->context["notificationType"] = std::string("AppNotificationLocal");
    b->defaultAction = action("open-id");
    // A precondition: this way is for apps that take local notifications through a data provider,
    // and the property list written by the fixture must yield such an app.
    ASSERT_TRUE(app(kMail)->requiresRLNDataProvider());
    auto before = board_->responses().size();
    auto shown = show(b);
    ASSERT_TRUE(shown);
    provider_->bulletinPresenterRequestHandleActionType(*shown, 1);
    settle();
    EXPECT_EQ(TidrelClient::shared().launchesFromNotifications(), (std::vector<std::string>{kMail}));
    // That line belongs to the ordinary launch. Its absence, together with the recorded launch
    // from a notification, shows which of the two ways was taken.
    EXPECT_FALSE(log_->contains("and launch app:")) << "not through the navigation's app launch";
    EXPECT_FALSE(provider_->activeController());
    ASSERT_EQ(board_->responses().size(), before + 1);
    EXPECT_TRUE(board_->responses().back().activated);

    log_->clear();
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr);
    // Built directly on the item and never displayed; warming up an app reads just the bulletin
    // behind the presenter.
    WLXBulletinPresenter presenter(item);
    provider_->requestLaunchAppSuspendedWithBulletinPresenter(presenter);
    EXPECT_TRUE(log_->contains("Prewarming app com.example.mail for local notification: PSTBulletin:"));
}

TEST_F(BulletinAlertActionsTest, ALaunchRequestOpensAnInstalledAppAndClearsTheAlertElseDoesNothing) {
    auto shown = show(bulletin("l-1"));
    ASSERT_TRUE(shown);
    // An app that is not installed leaves the alert up and the bulletin uncleared, so the second
    // request below works on the same alert.
    provider_->bulletinPresenterRequestLaunchApp(*shown, "com.example.absent", "https://www.example.com/x", std::nullopt);
    settle();
    EXPECT_EQ(provider_->activeController(), shown);
    EXPECT_TRUE(clears().empty());
    provider_->bulletinPresenterRequestLaunchApp(*shown, kMaps, "https://www.example.com/route", "from-alert");
    settle();
    EXPECT_EQ(reasonOf(kMaps), 7);
    EXPECT_FALSE(provider_->activeController());
    EXPECT_EQ(clears().size(), 1u);
    EXPECT_TRUE(log_->contains(fmt::format("and launch app:{}", kMaps)));
}

TEST_F(BulletinAlertActionsTest, ThePrewarmTakesTheDefaultActionsAppThenTheBulletinsOwn) {
    // The order differs from that of opening: here the default action's app is tried before the
    // companion. If it is not installed, as in the second row, the search goes on to the
    // companion, then to the section's app.
    struct Case {
        const char* name;
        std::optional<std::string> companion, defaultApp;
        std::string section;
        std::optional<std::string> warmed;
        const char* log;
    } cases[] = {
        {"default action's app", kCompanion, kMaps, kMail, kMaps, "Prewarming app com.example.maps (default action) for PSTBulletin:"},
        {"the companion app", kCompanion, "com.example.absent", kMail, kCompanion, "Prewarming app com.example.mailwatch for PSTBulletin:"},
        {"the section's app", std::nullopt, std::nullopt, kMail, kMail, "Prewarming app com.example.mail for PSTBulletin:"},
        {"nothing to warm", std::nullopt, std::nullopt, "com.example.absent", std::nullopt, "No app to prewarm for PSTBulletin:"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // The activation settings stay with the app, so the reason left by one row would look like
        // a second warmed app in the next.
        for (auto id : {kMail, kCompanion, kMaps}) app(id)->clearActivationSettings();
        log_->clear();
        auto b = bulletin("w-" + std::to_string(n), c.section);
        if (c.companion) b->context[kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey] = *c.companion;
        if (c.defaultApp) {
            b->defaultAction = action("open", c.defaultApp);
        }
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr);
        WLXBulletinPresenter presenter(item);
        provider_->requestLaunchAppSuspendedWithBulletinPresenter(presenter);
        EXPECT_TRUE(log_->contains(c.log));
        EXPECT_TRUE(log_->contains("bulletinID:" + b->bulletinID));
        // All three apps are looked at, so the test also fails if one too many is warmed. The
        // warmed one must be marked suspended and without animation, or it would come to the front
        // over the alert.
        for (auto id : {kMail, kCompanion, kMaps}) {
            bool warmed = c.warmed && *c.warmed == id;
            EXPECT_EQ(reasonOf(id), warmed ? std::optional<int64_t>(1005) : std::nullopt) << id;
            EXPECT_EQ(app(id)->boolForActivationSetting(kHDRSHLActivationSettingSuspended), warmed) << id;
            EXPECT_EQ(app(id)->boolForActivationSetting(kHDRSHLActivationSettingNoAnimate), warmed) << id;
        }
    }
    log_->clear();
    // Goes straight to the prelauncher, which reports failure and logs it instead of starting
    // anything.
    EXPECT_FALSE(WLXAppPrelauncher().prelaunchAppWithBundleID("com.example.absent", 1005));
    EXPECT_TRUE(log_->contains("Not launching com.example.absent because already running or invalid bundle ID"));
}

TEST_F(BulletinAlertActionsTest, APerformedActionClearsASingleBulletinAndTakesTheAlertDown) {
    // Merged, the alert still goes away, but the board is not told to clear: the action was
    // performed for one bulletin, and the others in the alert would be lost with it.
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "single");
        board_->clearRecordedCalls();
        auto seed = bulletin(merged ? "pa-2" : "pa-1", kMail, merged ? "m-2" : "m-1");
        auto shown = show(seed);
        ASSERT_TRUE(shown);
        if (merged) shown->bulletinAlertItem()->addAdditionalBulletins({bulletin("pa-3")});
        provider_->didPerformActionWithBulletinPresenter(*shown);
        settle();
        EXPECT_EQ(clears().empty(), merged);
        EXPECT_EQ(shown->dismissals, 1);
        EXPECT_FALSE(provider_->activeController());
    }
}

// --- sounds

TEST_F(BulletinAlertActionsTest, EachKindOfBulletinSoundPlaysThroughThePlatformAndIsAnnounced) {
    // The sound type decides the way to the speaker: 0 plays a system sound, 1 a ringtone file and
    // 2 an alert tone. Each lands in its own recorder, so a sound sent the wrong way shows up as a
    // missing entry.
    PSTSound system;
    system.soundType = 0;
    system.systemSoundID = 1007;
    system.soundBehavior = 2;
    PSTSound ringtone;
    ringtone.soundType = 1;
    ringtone.ringtoneName = "ringtone.example.marimba";
    PSTSound tone;
    tone.soundType = 2;
    tone.alertType = 4;
    tone.accountIdentifier = "account-555";
    tone.toneIdentifier = "tone.example.chime";
    tone.vibrationIdentifier = "vibe.example.pulse";
    auto a = bulletin("s-1");
    a->sound = system;
    auto b = bulletin("s-2");
    b->sound = ringtone;
    auto c = bulletin("s-3", kChat, "m-3");
    c->sound = tone;
    // Taken as a starting point because the haptic log is not cleared by SetUp.
    auto hapticsBefore = WLXHapticEventLog::sharedInstance()->entries().size();

    WLXBulletinAlertProvider::playPSTSoundForBulletin(a);
    auto sounds = kestros::audio::recordedSounds();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].id, 1007u);
    auto haptics = WLXHapticEventLog::sharedInstance()->entries();
    ASSERT_EQ(haptics.size(), hapticsBefore + 1);
    EXPECT_EQ(haptics.back().event, 1000);

    {
        // The ringtone's file in the ringtone folder.
        std::filesystem::create_directories(kestros::root::path("/Library/Ringtones"));
        std::vector<int16_t> samples(2000, 1000);
        auto wav = kestros::audio::encodeWAV16(1, 1000, samples);
        // The bulletin names the ringtone without an ending; the file carries .wav, and the
        // recorded path below does too, given as the device sees it and without the test's root
        // folder.
        std::ofstream(kestros::root::path("/Library/Ringtones/ringtone.example.marimba.wav"), std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    }
    kestros::audio::clearRecordedMediaPlays();
    WLXBulletinAlertProvider::playPSTSoundForBulletin(b);
    WLXBulletinAlertProvider::playPSTSoundForBulletin(c);
    auto rings = kestros::audio::recordedMediaPlays();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].path, "/Library/Ringtones/ringtone.example.marimba.wav");
    EXPECT_FALSE(rings[0].repeats);
    auto tones = kestros::audio::recordedTones();
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].kind, kestros::audio::ToneKind::ToneAlert);
    EXPECT_EQ(tones[0].alertType, 4);
    EXPECT_EQ(tones[0].accountIdentifier, "account-555");
    // An account's alert sounds what the tone library holds for the account (here the type's tone).
    EXPECT_EQ(tones[0].toneIdentifier, "default.4");
    EXPECT_EQ(tones[0].vibrationIdentifier, std::nullopt);
    EXPECT_EQ(WLXHapticEventLog::sharedInstance()->entries().size(), hapticsBefore + 1) << "only a system sound logs a haptic";

    drain();
    // One announcement for each of the three sounds, in the order they were played, so index 2
    // belongs to the chat bulletin.
    ASSERT_EQ(listener_->heard.size(), 3u);
    EXPECT_EQ(listener_->heard[2].getString(kWLXBulletinAlertProviderNotificationBulletinSectionIDKey), kChat);
    EXPECT_EQ(listener_->heard[2].getString(kWLXBulletinAlertProviderNotificationBulletinPublisherMatchIDKey), "m-3");
    EXPECT_TRUE(log_->contains("did play for bulletin with sectionID com.example.chat matchID m-3"));
    EXPECT_TRUE(provider_->lastAlertSoundDate());
}

TEST_F(BulletinAlertActionsTest, ABulletinWithoutAPlayableSoundOrSectionIsLogged) {
    auto silent = bulletin("q-1");
    PSTSound odd;
    // None of the three types that can be played. It must end like a bulletin without a sound:
    // logged, with nothing announced.
    odd.soundType = 7;
    auto oddly = bulletin("q-2");
    oddly->sound = odd;
    for (auto& b : {silent, oddly}) {
        log_->clear();
        WLXBulletinAlertProvider::playPSTSoundForBulletin(b);
        EXPECT_TRUE(log_->contains("Would play but no uiSound for bulletin <PSTBulletin bulletinID=" + b->bulletinID));
    }
    drain();
    EXPECT_TRUE(listener_->heard.empty()) << "nothing played, nothing announced";
    EXPECT_TRUE(kestros::audio::recordedSounds().empty());

    auto nameless = bulletin("q-3", "");
    PSTSound system;
    system.systemSoundID = 1005;
    nameless->sound = system;
    // The warning about the section is looked for with all categories off, so it has to reach the
    // log without them. The sound is announced all the same, just without a dictionary to describe
    // it.
    kestros::wlx::WLXLoggingSetMaskForTests(0);
    WLXBulletinAlertProvider::playPSTSoundForBulletin(nameless);
    drain();
    EXPECT_TRUE(log_->contains("WLXBulletinAlertProvider nil sectionID in bulletin"));
    ASSERT_EQ(listener_->heard.size(), 1u);
    EXPECT_FALSE(listener_->heard[0].isDictionary()) << "announced without user information";
}

TEST_F(BulletinAlertActionsTest, TheSoundStepPicksTheSoundingBulletinAndAnswersTrueWheneverAllowed) {
    // The sound type is left at its default, which plays as a system sound, so the identifiers
    // 1100 and 1200 tell which bulletin was picked.
    PSTSound first, second;
    first.systemSoundID = 1100;
    second.systemSoundID = 1200;
    // The answer says whether the alert was allowed to sound, not whether anything was heard: with
    // no sound in any bulletin, or with content that plays its own, the step still answers true.
    // Just the last row, where lights and sirens are off, answers false.
    struct Case {
        const char* name;
        std::optional<PSTSound> seedSound, extraSound;
        bool merged, pluginSounds, lightsAndSirens;
        bool answer;
        std::vector<uint32_t> played;
    } cases[] = {
        {"the seed's own", first, second, true, false, true, true, {1100}},
        {"the first merged one that sounds", std::nullopt, second, true, false, true, true, {1200}},
        {"none sounds", std::nullopt, std::nullopt, true, false, true, true, {}},
        {"the plug-in sounds by itself", first, std::nullopt, false, true, true, true, {}},
        {"no lights and sirens", first, std::nullopt, false, false, false, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::audio::clearRecordedSounds();
        kestros::metrics::recorder().clear();
        auto seed = bulletin("p-1");
        seed->sound = c.seedSound;
        // Has no sound and stands before the one that does. In the second row the search has to
        // pass over both the seed and this one to reach 1200.
        auto quiet = bulletin("p-2");
        auto extra = bulletin("p-3");
        extra->sound = c.extraSound;
        std::optional<WLXBulletinAlertItem::Bulletins> more;
        if (c.merged) more = WLXBulletinAlertItem::Bulletins{quiet, extra};
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, more, nullptr);
        item->setShouldPlayLightsAndSirens(c.lightsAndSirens);
        auto presenter = std::make_shared<TestPresenter>(item);
        presenter->pluginSounds = c.pluginSounds;
        EXPECT_EQ(provider_->playSoundIfPossibleForAlertItem(item, presenter), c.answer);
        std::vector<uint32_t> played;
        for (auto& e : kestros::audio::recordedSounds())
            if (e.start) played.push_back(e.id);
        EXPECT_EQ(played, c.played);
        auto power = kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog);
        // The metrics are cleared for each row, so this is one entry per call, also in the rows
        // where nothing sounds.
        ASSERT_EQ(power.size(), 1u) << "every presentation is in the power log, sound or not";
        EXPECT_EQ(power[0].category, "42");
        EXPECT_EQ(power[0].name, "BulletinNotification");
        EXPECT_EQ(power[0].payload.getString("sectionID"), kMail);
    }
    // A power log that does not want the event hears nothing of it; the sound step goes on.
    kestros::audio::clearRecordedSounds();
    kestros::metrics::recorder().clear();
    // Refusing the event must silence the power log alone. The sound below still starts once, and
    // the setting is put back afterwards because it is shared.
    kestros::metrics::setPowerLogAcceptsRegisteredEvents(42, "BulletinNotification", false);
    auto seed = bulletin("p-4");
    seed->sound = first;
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr);
    item->setShouldPlayLightsAndSirens(true);
    EXPECT_TRUE(provider_->playSoundIfPossibleForAlertItem(item, std::make_shared<TestPresenter>(item)));
    EXPECT_TRUE(kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog).empty());
    size_t started = 0;
    for (auto& e : kestros::audio::recordedSounds()) started += e.start ? 1 : 0;
    EXPECT_EQ(started, 1u);
    kestros::metrics::setPowerLogAcceptsRegisteredEvents(42, "BulletinNotification", true);
    // The log was not cleared between the rows, so these lines may come from different ones: the
    // NO for lights and sirens belongs to the last row of the table.
    EXPECT_TRUE(log_->contains("Sound policy allows:YES"));
    EXPECT_TRUE(log_->contains("Should play lights and sirens: NO"));
    EXPECT_TRUE(log_->contains("Current state indicates alert will play sound: NO"));
}

TEST_F(BulletinAlertActionsTest, TheCoverGestureMaySilenceASoundForFiveSecondsAfterIt) {
    EXPECT_FALSE(provider_->shouldDNDGestureRecognize()) << "before any sound";
    PSTSound system;
    system.systemSoundID = 1007;
    auto b = bulletin("g-1");
    b->sound = system;
    WLXBulletinAlertProvider::playPSTSoundForBulletin(b);
    drain();
    // The limit is included: 5000 ms after the sound the gesture still counts, and at 5100 ms it
    // no longer does.
    advance(5000ms);
    EXPECT_TRUE(provider_->shouldDNDGestureRecognize());
    advance(100ms);
    EXPECT_FALSE(provider_->shouldDNDGestureRecognize());
}

TEST_F(BulletinAlertActionsTest, AnAlertOnScreenPlaysItsBulletinsSound) {
    PSTSound system;
    system.systemSoundID = 1322;
    auto b = bulletin("o-1");
    b->sound = system;
    // The whole way from delivery to sound, without setting any flag on the item: show() lets the
    // client answer that the bulletin may play, and that is enough.
    auto shown = show(b);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->lightsAndSirensPlayed());
    ASSERT_FALSE(kestros::audio::recordedSounds().empty());
    EXPECT_EQ(kestros::audio::recordedSounds()[0].id, 1322u);
    EXPECT_TRUE(provider_->shouldDNDGestureRecognize());
}

TEST_F(BulletinAlertActionsTest, TheSoundControllerCutsOffAnEarlierPlayOfTheSameSoundAndStopsTones) {
    auto controller = WLXSoundController::sharedInstance();
    int firstDone = 0, toneDone = 0;
    auto first = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    // Another object with the same identifier. The controller compares what would sound and not
    // the objects, so playing this one ends the first.
    auto again = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    auto vibrate = WLXUISound::initWithSystemSoundID(0, 0, std::vector<double>{0.2, 0.1});
    EXPECT_TRUE(controller->playSound(first, [&] { ++firstDone; }));
    EXPECT_TRUE(controller->isPlaying(first));
    EXPECT_TRUE(controller->playSound(again, nullptr));
    // The first completion runs inside the second playSound, so whoever waits for the earlier play
    // is not left waiting.
    EXPECT_EQ(firstDone, 1) << "the earlier play of the same sound ends";
    EXPECT_FALSE(controller->isPlaying(first));
    EXPECT_TRUE(controller->playSound(vibrate, nullptr));
    std::vector<std::pair<uint32_t, bool>> events;
    for (auto& e : kestros::audio::recordedSounds()) events.push_back({e.id, e.start});
    // The first play starts, is stopped and starts anew. A sound with identifier 0 but a vibration
    // pattern is recorded as 4095 and does not disturb the one before it.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, bool>>{{1016, true}, {1016, false}, {1016, true}, {4095, true}}));

    auto tone = WLXUISound::initWithToneAlert(3, std::nullopt, "tone.example.bell", std::nullopt);
    EXPECT_TRUE(controller->playSound(tone, [&] { ++toneDone; }));
    EXPECT_TRUE(controller->stopSound(tone));
    // Nothing is left to stop, so the answer is false and the completion does not run a second
    // time.
    EXPECT_FALSE(controller->stopSound(tone));
    EXPECT_EQ(toneDone, 1);
    auto tones = kestros::audio::recordedTones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_FALSE(tones[1].start);
    auto ringtone = WLXUISound::initWithRingtone("ringtone.example.harp", std::nullopt, true, {{"audioCategory", "Ringtone"}});
    // The attributes given by the caller replace the defaults one by one: the category is the
    // caller's, while the priority it did not mention keeps its default.
    EXPECT_EQ(ringtone->controllerAttributes().at("audioCategory"), "Ringtone") << "the caller's attributes win";
    EXPECT_EQ(ringtone->controllerAttributes().at("clientPriority"), "0");
    EXPECT_FALSE(controller->playSound(nullptr, nullptr));
}

// --- re-alerts

TEST_F(BulletinAlertActionsTest, AnAlertThatWentAwayUnseenComesBackAfter110And230Seconds) {
    auto seed = bulletin("r-1", kMail, "m-r", 3);
    // The count gives the number of timers: two re-alerts, 110 and 230 seconds after the alert
    // went away, so 120 seconds apart.
    seed->realertCount = 2;
    auto shown = show(seed);
    ASSERT_TRUE(shown);
    // Merged while the alert is up. Both timers must carry it along, so the alert comes back whole
    // and not with its seed alone.
    shown->bulletinAlertItem()->addAdditionalBulletins({bulletin("r-2", kMail, "m-r2", 3)});
    // The second argument says whether the alert was seen. False is what starts the re-alerts.
    provider_->bulletinPresenterDidAutoDismiss(*shown, false);
    settle();
    EXPECT_FALSE(provider_->activeController());
    const std::string key = "com.example.mail.3";
    EXPECT_EQ(WLXBulletinAlertProvider::realertTimerKeyForBulletin(*seed), key);
    auto series = timers(key);
    ASSERT_EQ(series.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(series[i]->serviceIdentifier(), fmt::format("com.quillon.whirlex.bulletin.realert-{}", i + 1));
        EXPECT_DOUBLE_EQ(series[i]->fireInterval(), i == 0 ? 110 : 230);
        EXPECT_DOUBLE_EQ(series[i]->leewayInterval(), 20);
        EXPECT_EQ(ids(series[i]->userInfoObject<WLXBulletinAlertItem>()), (std::vector<std::string>{"r-1", "r-2"}));
    }
    advance(107s);  // 108 s since the dismissal
    drain();
    EXPECT_FALSE(provider_->activeController());
    // 108 s plus 2 s reaches the first interval of 110 s exactly; the check before it showed that
    // the leeway does not let the timer fire early.
    advance(2s);
    settle();
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(ids(provider_->activeController()->bulletinAlertItem()), (std::vector<std::string>{"r-1", "r-2"}));
    EXPECT_TRUE(log_->contains("Realert timer fired for bulletin item:"));
    EXPECT_EQ(timers(key).size(), 1u);
    provider_->bulletinPresenterDidAutoDismiss(*provider_->activeController(), false);
    settle();
    // The alert went away unseen again while the second timer still waits. Starting over at this
    // point would push the later re-alert back each time.
    EXPECT_EQ(timers(key).size(), 1u) << "a series under way is not restarted";
    // By now 112 s have passed since the first dismissal, so this leads to 232 s, just beyond the
    // second interval.
    advance(120s);
    settle();
    ASSERT_TRUE(provider_->activeController());
    EXPECT_TRUE(hasKey(key));
    EXPECT_TRUE(timers(key).empty()) << "the set of a completed series stays";
}

TEST_F(BulletinAlertActionsTest, ACompletedSeriesEndsTheReAlertsAndOnlyTheRequestAfterStartsANewOne) {
    auto seed = bulletin("e-1");
    seed->realertCount = 1;
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr);
    const std::string key = "com.example.mail.0";
    // Scheduled directly, without an alert on screen, so the 110 s count from this line.
    provider_->scheduleRealerts(item);
    ASSERT_EQ(timers(key).size(), 1u);
    advance(110s);
    settle();
    auto back = provider_->activeController();
    ASSERT_TRUE(back);
    // Unseen again: the series has run, so this only clears its mark.
    provider_->bulletinPresenterDidAutoDismiss(*back, false);
    settle();
    EXPECT_FALSE(hasKey(key));
    advance(600s);
    settle();
    EXPECT_FALSE(provider_->activeController()) << "re-alerts have an end";
    auto later = bulletin("e-2", kMail, "m-e2");
    later->realertCount = 1;
    // The key is gone, so a later bulletin of the same section and subtype gets its full number of
    // re-alerts.
    provider_->scheduleRealerts(WLXBulletinAlertItem::itemWithSeedBulletin(later, std::nullopt, nullptr));
    EXPECT_EQ(timers(key).size(), 1u) << "a later unseen alert starts a full series";
}

TEST_F(BulletinAlertActionsTest, AnotherBulletinsUnseenAlertIsNotLostToTheSeriesOfItsKind) {
    const std::string key = "com.example.mail.0";
    auto unseen = [](const char* id) {
        // The match identifier comes from the bulletin's own, so the items count as different
        // bulletins of one kind and share one key.
        auto b = bulletin(id, kMail, std::string("m-") + id);
        b->realertCount = 1;
        return WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr);
    };
    // While a series of the kind waits, the other bulletin joins its item.
    provider_->scheduleRealerts(unseen("k-1"));
    // The count of timers stays at 1: the second bulletin is added to the waiting item and returns
    // with it, at the time set for the first.
    provider_->scheduleRealerts(unseen("k-2"));
    auto series = timers(key);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(ids(series[0]->userInfoObject<WLXBulletinAlertItem>()), (std::vector<std::string>{"k-1", "k-2"}));
    advance(110s);
    settle();
    auto back = [&](const char* id) {
        // Looks through all presenters built so far, as the test does not care whether the two
        // come back in one alert or in several.
        for (auto& p : builder_->built)
            if (p->bulletinAlertItem() && p->bulletinAlertItem()->containsBulletinIDs({id})) return true;
        return false;
    };
    EXPECT_TRUE(back("k-1"));
    EXPECT_TRUE(back("k-2")) << "k-2 comes back too";
    EXPECT_TRUE(hasKey(key));
    EXPECT_TRUE(timers(key).empty());
    // The mark the series left does not swallow a third bulletin's series.
    provider_->scheduleRealerts(unseen("k-3"));
    ASSERT_EQ(timers(key).size(), 1u);
    EXPECT_EQ(ids(timers(key)[0]->userInfoObject<WLXBulletinAlertItem>()), (std::vector<std::string>{"k-3"}));
    // What the first series brought back neither joins the new one nor starts its own.
    provider_->scheduleRealerts(unseen("k-1"));
    provider_->scheduleRealerts(unseen("k-2"));
    EXPECT_EQ(ids(timers(key)[0]->userInfoObject<WLXBulletinAlertItem>()), (std::vector<std::string>{"k-3"}));
}

TEST_F(BulletinAlertActionsTest, ReAlertsThatOverlapDoNotStartTheSeriesAgain) {
    auto seed = bulletin("ov-1");
    seed->realertCount = 2;
    const std::string key = "com.example.mail.0";
    provider_->scheduleRealerts(WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, nullptr));
    advance(110s);
    settle();
    auto first = provider_->activeController();
    ASSERT_TRUE(first);
    // 110 s and the second spent settling make 111 s, so this reaches the second interval of 230 s
    // while the first re-alert is still on screen.
    advance(119s);  // the first re-alert is still up when the second comes
    settle();
    auto second = provider_->pendingController();
    ASSERT_TRUE(second);
    EXPECT_TRUE(timers(key).empty());
    // Removes the mark of the finished series. The second re-alert is still up then, and when it
    // goes away unseen too, no key is left to hold it back; the provider has to know by other
    // means that its bulletin has had its series.
    provider_->bulletinPresenterDidAutoDismiss(*first, false);
    settle();
    EXPECT_FALSE(hasKey(key));
    ASSERT_EQ(provider_->activeController(), second);
    provider_->bulletinPresenterDidAutoDismiss(*second, false);
    settle();
    EXPECT_FALSE(hasKey(key)) << "the series does not start over";
    EXPECT_TRUE(log_->contains("Not scheduling realerts again for bulletin item:"));
    // No presenter built in the next 1000 s means that no timer fired, whatever the state of the
    // map.
    auto built = builder_->built.size();
    advance(1000s);
    settle();
    EXPECT_EQ(builder_->built.size(), built);
}

TEST_F(BulletinAlertActionsTest, NoReAlertsForASeenOrRemovedAlertOrWithoutACount) {
    // Each row breaks one condition: no count, a bulletin removed while its alert was up, or an
    // alert that was seen. The subtype differs per row, so each has its own key.
    struct Case {
        const char* name;
        int64_t count;
        bool removed, displayed;
    } cases[] = {
        {"no count", 0, false, false},
        {"removed", 2, true, false},
        {"seen", 2, false, true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        auto seed = bulletin("n-" + std::to_string(n), kMail, "m-n" + std::to_string(n), n);
        seed->realertCount = c.count;
        auto shown = show(seed);
        ASSERT_TRUE(shown);
        shown->bulletinAlertItem()->setBulletinRemoved(c.removed);
        provider_->bulletinPresenterDidAutoDismiss(*shown, c.displayed);
        settle();
        EXPECT_FALSE(provider_->activeController());
        EXPECT_FALSE(hasKey(WLXBulletinAlertProvider::realertTimerKeyForBulletin(*seed)));
    }
}

TEST_F(BulletinAlertActionsTest, ANewBulletinOfTheSameKindBringsTheWaitingItemBackFirst) {
    auto old = bulletin("c-1", kMail, "m-c1");
    old->realertCount = 3;
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(old, std::nullopt, nullptr);
    item->setShouldPlayLightsAndSirens(true);
    provider_->scheduleRealerts(item);
    // Copies of the timers, kept so that their validity can still be checked after the provider
    // has emptied its map.
    auto series = timers("com.example.mail.0");
    ASSERT_EQ(series.size(), 3u);
    auto other = bulletin("x-1", kChat, "m-x");
    deliver(other);
    EXPECT_EQ(timers("com.example.mail.0").size(), 3u) << "another section leaves the series alone";
    // Passed as seen, so it clears the screen without leaving a series for the chat section.
    provider_->bulletinPresenterDidAutoDismiss(*provider_->activeController(), true);
    settle();

    deliver(bulletin("c-2", kMail, "m-c2"));
    // The new bulletin ends the series, and the item that waited takes it in: the alert opens with
    // c-1 as its seed and c-2 behind it, instead of showing c-2 now and c-1 later.
    EXPECT_FALSE(hasKey("com.example.mail.0"));
    for (auto& t : series) EXPECT_FALSE(t->isValid());
    ASSERT_TRUE(provider_->activeController());
    EXPECT_EQ(ids(provider_->activeController()->bulletinAlertItem()), (std::vector<std::string>{"c-1", "c-2"}));
    advance(400s);
    settle();
    // One presenter for the chat bulletin and one for the joined alert. The 400 s go well past the
    // intervals of 110 and 230 s, so a timer left alive would have added another.
    EXPECT_EQ(builder_->built.size(), 2u) << "the cancelled series never fires";
}

TEST_F(BulletinAlertActionsTest, InvalidatingSomeBulletinsShrinksTheReAlertAndAllOfThemEndsIt) {
    auto seed = bulletin("i-1");
    seed->realertCount = 2;
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, WLXBulletinAlertItem::Bulletins{bulletin("i-2"), bulletin("i-3")},
                                                           nullptr);
    const std::string key = "com.example.mail.0";
    provider_->scheduleRealerts(item);
    // The seed is among those removed, so the item has to carry on with i-2 in its place. Both
    // timers remain and both show the smaller item.
    provider_->noteInvalidatedBulletinIDs({"i-1", "i-3"});
    auto series = timers(key);
    ASSERT_EQ(series.size(), 2u);
    for (auto& t : series) EXPECT_EQ(ids(t->userInfoObject<WLXBulletinAlertItem>()), (std::vector<std::string>{"i-2"}));
    // An identifier that no waiting item holds changes nothing; the last call then empties the
    // item, and an empty item must not keep its timers.
    provider_->noteInvalidatedBulletinIDs({"elsewhere"});
    EXPECT_EQ(timers(key).size(), 2u);
    provider_->noteInvalidatedBulletinIDs({"i-2"});
    EXPECT_FALSE(hasKey(key));
    for (auto& t : series) EXPECT_FALSE(t->isValid());
}

TEST_F(BulletinAlertActionsTest, ModifyingOrRemovingABulletinOfAWaitingItemCancelsItsReAlerts) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "modified");
        auto seed = bulletin(remove ? "k-1" : "k-2");
        seed->realertCount = 2;
        // The change below concerns this merged bulletin and not the seed, yet the whole series
        // ends. That is stricter than invalidation, which only takes the bulletin out.
        auto extra = bulletin(remove ? "k-3" : "k-4");
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, WLXBulletinAlertItem::Bulletins{extra}, nullptr);
        provider_->scheduleRealerts(item);
        auto series = timers("com.example.mail.0");
        ASSERT_EQ(series.size(), 2u);
        // Shares section and subtype with the waiting item but is not part of it, so belonging is
        // decided by the bulletin and not by the key.
        provider_->removeBulletin(bulletin("not-in-it"), 12);
        EXPECT_EQ(timers("com.example.mail.0").size(), 2u);
        if (remove) provider_->removeBulletin(extra, 12);
        else provider_->modifyBulletin(extra, 12);
        EXPECT_FALSE(hasKey("com.example.mail.0"));
        for (auto& t : series) EXPECT_FALSE(t->isValid());
        advance(300s);
        settle();
        EXPECT_FALSE(provider_->activeController());
    }
}

TEST_F(BulletinAlertActionsTest, TheProviderGoingAwayCancelsEveryReAlert) {
    auto a = bulletin("z-1");
    a->realertCount = 2;
    auto b = bulletin("z-2", kChat, "m-z2");
    b->realertCount = 1;
    provider_->scheduleRealerts(WLXBulletinAlertItem::itemWithSeedBulletin(a, std::nullopt, nullptr));
    provider_->scheduleRealerts(WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr));
    auto series = timers("com.example.mail.0");
    auto other = timers("com.example.chat.0");
    series.insert(series.end(), other.begin(), other.end());
    ASSERT_EQ(series.size(), 3u);
    // A weak pointer, so the test can see the provider end without keeping it alive.
    std::weak_ptr<WLXBulletinAlertProvider> gone = provider_;
    manager_.reset();
    provider_.reset();
    alertManager_.reset();
    // The fixture's own references go first, then the singletons. The provider can end only if no
    // timer holds on to it, and its end has to cancel the timers of both sections: two for mail
    // and one for chat.
    kestros::resetSingletonsForTests();
    ASSERT_TRUE(gone.expired());
    for (auto& t : series) EXPECT_FALSE(t->isValid());
}

}  // namespace
}  // namespace whirlex
