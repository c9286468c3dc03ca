// The bulletin UI builder: content plug-ins of the system folder bound to sections, synchronous
// and asynchronous builds with their warning, extension and force stop on the manual clock, the
// default factory when a plug-in fails, stopped builds, quick-look headers, coalescing answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
using kestros::postrel::PSTBulletin;
using kestros::postrel::TidrelClient;
using kestros::postrel::TidrelSectionIdentifierMapper;
namespace fs = std::filesystem;

// What the test plug-ins were asked, and how the next one answers.
struct Script {
    std::optional<double> timeout;
    std::optional<double> extension;
    bool async = true;
    bool pageHasController = true;
    std::vector<std::string> calls;
    std::function<void(WUISBulletinPrimaryPagePresentationPtr)> pending;
};
Script& script() {
    static Script s;
    return s;
}

class TestContentFactory : public WUISBulletinClientFactory {
public:
    bool supportsCreatePrimaryPagePresentationAsychronously() const override { return script().async; }
    WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation() override {
        script().calls.push_back("page");
        return page();
    }
    void primaryPagePresentationWithCompletion(std::function<void(WUISBulletinPrimaryPagePresentationPtr)> completion) override {
        script().calls.push_back("asyncPage");
        script().pending = std::move(completion);
    }
    std::optional<double> primaryPagePresentationTimeout() const override { return script().timeout; }
    std::optional<double> extendedPrimaryPagePresentationTimeout() const override { return script().extension; }
    void primaryPagePresentationWillExpire() override { script().calls.push_back("willExpire"); }
    void invalidate() override { script().calls.push_back("invalidate"); }
    void prepareForBulletins() override { script().calls.push_back("prepare"); }
    static WUISBulletinPrimaryPagePresentationPtr page() {
        std::shared_ptr<WUISBulletinClientViewController> vc;
        if (script().pageHasController) vc = std::make_shared<WUISBulletinClientViewController>();
        return WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(vc, {});
    }
};
class TestQuickLookFactory : public TestContentFactory {
public:
    WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation() override {
        auto vc = std::make_shared<WUISBulletinQuickLongLookViewController>();
        vc->setCustomInfo({{WUISBulletinIconStyleKey, int64_t(1)}});
        return WUISBulletinPrimaryPagePresentation::createPresentationWithClientViewController(vc, {});
    }
    bool supportsCreatePrimaryPagePresentationAsychronously() const override { return false; }
};
class TestDynamicFactory : public TestContentFactory, public WUISBulletinClientFactoryExtension {
public:
    std::optional<std::set<std::string>> sectionIDsSupported() const override {
        return std::set<std::string>{"com.example.dynamic"};
    }
};
class TestNotAFactory : public kestros::Object {};

struct Icons : WLXBulletinUIBuilderDelegate {
    void getIconForBulletin(const kestros::postrel::PSTBulletinPtr& b, int64_t shape, double size,
                            std::function<void(kestros::ui::ImagePtr)> completion) override {
        asked.push_back(b->bulletinID + " shape " + std::to_string(shape) + " size " + std::to_string(int(size)));
        completion(icon);
    }
    std::vector<std::string> asked;
    kestros::ui::ImagePtr icon;
};

void registerTestClasses() {
    static bool once = [] {
        auto& r = kestros::ClassRegistry::shared();
        r.registerClass<TestContentFactory>("WLXTestContentFactory");
        r.registerClass<TestQuickLookFactory>("WLXTestQuickLookFactory");
        r.registerClass<TestDynamicFactory>("WLXTestDynamicFactory");
        r.registerClass<TestNotAFactory>("WLXTestNotAFactory");
        return true;
    }();
    (void)once;
}

kestros::postrel::PSTBulletinPtr bulletin(std::string id, std::string section, int64_t subtype = 0) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    b->sectionSubtype = subtype;
    b->publisherMatchID = "match-" + b->bulletinID;
    b->date = 1.8e9;
    b->title = "Lunch at noon";
    b->message = "See you at the corner cafe";
    return b;
}

// Writes a plug-in bundle into the content folder of the device root.
void installBundle(const std::string& folder, const std::string& name, std::vector<std::pair<std::string, Value>> info,
                   bool executable = true) {
    auto dir = kestros::root::path(folder) / name;
    fs::create_directories(dir);
    if (executable) {
        fs::copy_file(WHIRLEX_MARKER_PLUGIN, dir / "Plugin", fs::copy_options::overwrite_existing);
        info.push_back({"CFBundleExecutable", Value("Plugin")});
    }
    info.push_back({"CFBundleIdentifier", Value("com.example." + name)});
    ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist", Value::dictionary(info), kestros::plist::Format::Xml));
}

class BulletinUIBuilderTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        registerTestClasses();
        script() = Script{};
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
        mapper_.addMapping({"com.example.chat", "com.example.mirror.chat", "com.example.universal.chat"});
        mapper_.addMapping({"com.example.maps", "com.example.mirror.maps", "com.example.universal.maps"});
    }
    void TearDown() override {
        log_->uninstall();
        builder_.reset();
        WLXSetBulletinShouldCoalesceAllSectionSubtypes(nullptr);
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    void installStandardBundles() {
        installBundle(kWLXBulletinContentsFolder, "Chat.bundle",
                      {{"NSPrincipalClass", Value("WLXTestContentFactory")},
                       {kWLXBulletinSectionIDKey, Value("com.example.chat")},
                       {kWLXBulletinSectionIDsKey, Value::array({Value("com.example.chat.group")})},
                       {kWLXShouldCoelesceAllSectionSubtypesKey, Value(true)},
                       {kWLXCoalescingWindowLengthKey, Value("wuiscoalescingwindowlengthSHORT")}});
        installBundle(kWLXBulletinContentsFolder, "Universal.bundle",
                      {{"NSPrincipalClass", Value("WLXTestQuickLookFactory")},
                       {kWLXBulletinUniversalSectionIDKey, Value("com.example.universal.chat")},
                       {kWLXBulletinSectionIDKey, Value("com.example.calendar")}});
        installBundle(kWLXBulletinContentsFolder, "UniversalMaps.bundle",
                      {{"NSPrincipalClass", Value("WLXTestQuickLookFactory")},
                       {kWLXBulletinUniversalSectionIDKey, Value("com.example.universal.maps")}});
        installBundle(kWLXBulletinContentsFolder, "Dynamic.bundle", {{"NSPrincipalClass", Value("WLXTestDynamicFactory")}});
    }
    void make() { builder_ = WLXBulletinUIBuilder::create({&tidrel_, &mapper_, {}}); }
    // Builds and records what the completion got: "-" for none, else the factory's class.
    void build(const WLXBulletinAlertItemPtr& item, bool canWait = true) {
        builder_->alertViewControllerForBulletinItem(item, canWait, [this](WLXBulletinAlertViewControllerPtr vc) {
            results_.push_back(vc);
        });
        drain();
    }
    std::string factoryOf(const WLXBulletinAlertViewControllerPtr& vc) {
        if (!vc) return "-";
        if (auto d = std::dynamic_pointer_cast<WLXBulletinDefaultFactory>(vc->clientFactory()))
            return std::string("default") + (d->shouldPresentActionMenu() ? " menu" : "") +
                   (d->shouldClearBulletinsAfterDismissal() ? " clears" : "");
        return vc->clientFactory()->className();
    }
    void answer(bool withPage = true) {
        ASSERT_TRUE(script().pending);
        auto pending = std::move(script().pending);
        pending(withPage ? TestContentFactory::page() : nullptr);
        drain();
    }

    TidrelSectionIdentifierMapper mapper_;
    TidrelClient tidrel_;
    std::shared_ptr<WLXBulletinUIBuilder> builder_;
    std::shared_ptr<kestros::log::CaptureSink> log_;
    std::vector<WLXBulletinAlertViewControllerPtr> results_;
};

TEST_F(BulletinUIBuilderTest, PluginsBindBySectionUniversalIDOrRunTimeAndOthersGetTheDefaultFactory) {
    installStandardBundles();
    make();
    ASSERT_TRUE(builder_->bundleBySectionID());
    EXPECT_EQ(builder_->dynamicBundles()->size(), 1u);
    struct Case {
        std::string section;
        std::string bundle;   // "" none
        std::string factory;  // class made for it
    } cases[] = {
        // Bound by section identifier and (through the mapper) by universal identifier: the section wins.
        {"com.example.chat", "Chat.bundle", "WLXTestContentFactory"},
        {"com.example.chat.group", "Chat.bundle", "WLXTestContentFactory"},
        // The mirrored section reaches the universal binding through its mirrored mapping.
        {"com.example.mirror.chat", "Universal.bundle", "WLXTestQuickLookFactory"},
        {"com.example.maps", "UniversalMaps.bundle", "WLXTestQuickLookFactory"},
        {"com.example.dynamic", "", "WLXTestDynamicFactory"},
        {"com.example.weather", "", "default"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.section);
        auto b = bulletin("b1", c.section);
        auto bundle = builder_->bundleForBulletin(*b);
        EXPECT_EQ(bundle ? bundle->bundlePath().filename().string() : "", c.bundle);
        auto f = builder_->createClientFactoryForBulletin(WLXBulletinAlertItem::itemWithSeedBulletin(b, std::nullopt, nullptr));
        ASSERT_TRUE(f);
        auto isDefault = std::dynamic_pointer_cast<WLXBulletinDefaultFactory>(f) != nullptr;
        EXPECT_EQ(isDefault ? "default" : f->className(), c.factory);
        if (!isDefault) {
            EXPECT_EQ(f->bulletins().size(), 1u);
        }
    }
    EXPECT_TRUE(log_->contains("bulletin bundles loaded by section ID: {com.example.calendar = Universal.bundle"));
    EXPECT_TRUE(log_->contains("bulletin bundles loaded by universal section ID: {com.example.universal.chat = Universal.bundle"));
    EXPECT_TRUE(log_->contains("dynamic bundles loaded: (Dynamic.bundle)"));
}

TEST_F(BulletinUIBuilderTest, TheDefaultFactoryOfAMirroredSectionNeitherClearsNorOffersAMenu) {
    make();
    auto local = builder_->createClientFactoryForBulletin(WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.weather"), std::nullopt, nullptr));
    auto mirrored =
        builder_->createClientFactoryForBulletin(WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b2", "com.example.mirror.chat"), std::nullopt, nullptr));
    auto l = std::dynamic_pointer_cast<WLXBulletinDefaultFactory>(local);
    auto m = std::dynamic_pointer_cast<WLXBulletinDefaultFactory>(mirrored);
    ASSERT_TRUE(l && m);
    EXPECT_TRUE(l->shouldClearBulletinsAfterDismissal());
    EXPECT_TRUE(l->shouldPresentActionMenu());
    EXPECT_FALSE(m->shouldClearBulletinsAfterDismissal());
    EXPECT_FALSE(m->shouldPresentActionMenu());
    EXPECT_FALSE(builder_->createClientFactoryForBulletin(nullptr));
}

TEST_F(BulletinUIBuilderTest, BundlesThatCannotServeAreSkippedAndAMissingFolderLoadsNothing) {
    make();
    EXPECT_FALSE(builder_->bundleBySectionID());
    EXPECT_FALSE(builder_->bundleByUniversalSectionID());
    EXPECT_FALSE(builder_->dynamicBundles());

    installBundle(kWLXBulletinContentsFolder, "NoClass.bundle", {{kWLXBulletinSectionIDKey, Value("s.noclass")}});
    installBundle(kWLXBulletinContentsFolder, "Other.bundle",
                  {{"NSPrincipalClass", Value("WLXTestNotAFactory")}, {kWLXBulletinSectionIDKey, Value("s.other")}});
    installBundle(kWLXBulletinContentsFolder, "Unknown.bundle",
                  {{"NSPrincipalClass", Value("WLXTestNoSuchClass")}, {kWLXBulletinSectionIDKey, Value("s.unknown")}});
    installBundle(kWLXBulletinContentsFolder, "NoCode.bundle",
                  {{"NSPrincipalClass", Value("WLXTestContentFactory")}, {kWLXBulletinSectionIDKey, Value("s.nocode")}}, false);
    installBundle(kWLXBulletinContentsFolder, "Chat.plugin",
                  {{"NSPrincipalClass", Value("WLXTestContentFactory")}, {kWLXBulletinSectionIDKey, Value("s.suffix")}});
    // A link out of the system folder is not followed, even to a good bundle.
    installBundle("/var/mobile/Library/Plugins", "Elsewhere.bundle",
                  {{"NSPrincipalClass", Value("WLXTestContentFactory")}, {kWLXBulletinSectionIDKey, Value("s.elsewhere")}});
    fs::create_directory_symlink(kestros::root::path("/var/mobile/Library/Plugins/Elsewhere.bundle"),
                                 kestros::root::path(kWLXBulletinContentsFolder) / "Link.bundle");
    installBundle(kWLXBulletinContentsFolder, "Good.bundle",
                  {{"NSPrincipalClass", Value("WLXTestContentFactory")}, {kWLXBulletinSectionIDKey, Value("s.good")}});
    make();
    ASSERT_TRUE(builder_->bundleBySectionID());
    std::vector<std::string> bound;
    for (auto& [id, b] : *builder_->bundleBySectionID()) bound.push_back(id);
    EXPECT_EQ(bound, std::vector<std::string>{"s.good"});
    EXPECT_TRUE(builder_->dynamicBundles()->empty());
}

TEST_F(BulletinUIBuilderTest, CoalescingAnswersComeFromTheBulletinsBundle) {
    installStandardBundles();
    make();
    EXPECT_TRUE(builder_->bulletinShouldCoelesceAllSectionSubtypes(*bulletin("b", "com.example.chat")));
    EXPECT_FALSE(builder_->bulletinShouldCoelesceAllSectionSubtypes(*bulletin("b", "com.example.maps")));
    EXPECT_FALSE(builder_->bulletinShouldCoelesceAllSectionSubtypes(*bulletin("b", "com.example.weather")));
    EXPECT_EQ(builder_->coalescingWindowForBulletin(*bulletin("b", "com.example.chat")), kWLXBulletinCoalescingWindowShort);
    EXPECT_EQ(builder_->coalescingWindowForBulletin(*bulletin("b", "com.example.maps")), kWLXBulletinCoalescingWindowNone);
    EXPECT_EQ(builder_->coalescingWindowForBulletin(*bulletin("b", "com.example.weather")), kWLXBulletinCoalescingWindowNone);

    struct Case {
        std::optional<Value> value;
        int64_t window;
    } cases[] = {{Value("WUISCoalescingWindowLengthShort"), 1}, {Value("wuiscoalescingwindowlengthshort"), 1},
                 {Value("WUISCoalescingWindowLengthShort "), 0}, {Value("Short"), 0}, {Value(int64_t(1)), 0},
                 {std::nullopt, 0}};
    for (auto& c : cases) EXPECT_EQ(WLXBulletinUIBuilder::coalescingWindowForString(c.value ? &*c.value : nullptr), c.window);

    // The alert queue's coalescing rule asks the builder: two subtypes of the chat section join.
    EXPECT_TRUE(WLXBulletinShouldCoalesceWithBulletin(*bulletin("a", "com.example.chat", 1), *bulletin("b", "com.example.chat", 2)));
    EXPECT_FALSE(WLXBulletinShouldCoalesceWithBulletin(*bulletin("a", "com.example.maps", 1), *bulletin("b", "com.example.maps", 2)));
}

TEST_F(BulletinUIBuilderTest, TheShellsBulletinManagerBringsTheBuilderUp) {
    installStandardBundles();
    WLXBulletinManager::sharedBulletinManager();
    drain();
    EXPECT_TRUE(WLXBulletinUIBuilder::exists());
    EXPECT_TRUE(WLXBulletinShouldCoalesceWithBulletin(*bulletin("a", "com.example.chat", 1), *bulletin("b", "com.example.chat", 2)));
}

TEST_F(BulletinUIBuilderTest, ASynchronousPageBecomesTheAlertAndAMissingControllerGetsTheDefaultPage) {
    installStandardBundles();
    make();
    script().async = false;
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
    build(item);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(factoryOf(results_[0]), "WLXTestContentFactory");
    EXPECT_EQ(results_[0]->animationStyle(), 1);
    EXPECT_EQ(results_[0]->bulletin(), item);
    EXPECT_FALSE(std::dynamic_pointer_cast<WUISBulletinDefaultClientViewController>(results_[0]->primaryPagePresentation()->viewController));

    script().pageHasController = false;
    build(item);
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_EQ(factoryOf(results_[1]), "WLXTestContentFactory");
    auto page = std::dynamic_pointer_cast<WUISBulletinDefaultClientViewController>(results_[1]->primaryPagePresentation()->viewController);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "Lunch at noon");
    EXPECT_FALSE(page->imageAttachment());

    // Attempts and completions reach the distributor's counters.
    auto reports = tidrel_.uiBuildReports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_FALSE(reports[0].completed);
    EXPECT_TRUE(reports[1].completed);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].sectionID, "com.example.chat");
    EXPECT_EQ(reports[1].publisherMatchID, "match-b1");
    EXPECT_EQ(reports[1].publishDate, 1.8e9);
}

TEST_F(BulletinUIBuilderTest, AnAsynchronousBuildIsWarnedExtendedAndForceStoppedThenTheDefaultFactoryTakesOver) {
    installStandardBundles();
    make();
    struct Case {
        std::optional<double> timeout;
        std::optional<double> extension;
        double buildTimeout;
        double warning;      // when willExpire is told
        bool secondWarning;  // an extension ran
    } cases[] = {
        {std::nullopt, std::nullopt, 0, 9, false},  {120.0, std::nullopt, 0, 59, false}, {-5.0, 0.0, 0, 0, false},
        {30.0, std::nullopt, 2.5, 2.5, false},      {std::nullopt, 5.0, 0, 14, true},    {std::nullopt, 1e-8, 0, 9, false},
        {std::nullopt, 100.0, 0, 68, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.warning);
        script() = Script{};
        script().timeout = c.timeout;
        script().extension = c.extension;
        results_.clear();
        log_->clear();
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
        item->setBuildTimeout(c.buildTimeout);
        build(item);
        ASSERT_EQ(builder_->activeAsyncBuildItems().size(), 1u);
        auto running = builder_->activeAsyncBuildItems()[0];
        if (c.warning > 0) {
            ASSERT_TRUE(running->warningTimer());
            EXPECT_EQ(running->warningTimer()->serviceIdentifier, kWLXFirstWarningTimerIdentifier);
            EXPECT_EQ(running->warningTimer()->leeway, 0.5);
            EXPECT_EQ(running->warningTimer()->timer->serviceIdentifier(), kWLXFirstWarningTimerIdentifier);
            EXPECT_EQ(running->warningTimer()->timer->leeway(), 0.5);
            EXPECT_FALSE(running->forceStopTimer());
        }
        EXPECT_EQ(builder_->buildingBulletinItemWithID("b1"), item);
        EXPECT_EQ(builder_->buildingCoalescableBulletinItemWithBulletin(*bulletin("b9", "com.example.chat", 3)), item);
        EXPECT_FALSE(builder_->buildingCoalescableBulletinItemWithBulletin(*bulletin("b9", "com.example.maps")));
        if (c.warning > 0) {
            advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(c.warning - 0.5)));
            EXPECT_EQ(script().calls, (std::vector<std::string>{"asyncPage"}));
            EXPECT_NEAR(builder_->timeRemainingForBulletin(*item->seedBulletin()), 0.5, 1e-6);
            advance(500ms);
        }
        EXPECT_EQ(script().calls, (std::vector<std::string>{"asyncPage", "willExpire"}));
        EXPECT_EQ(log_->contains("Extended primaryPagePresentationWillExpire warning timeout an additional"), c.secondWarning);
        EXPECT_TRUE(results_.empty());
        ASSERT_TRUE(running->forceStopTimer());
        EXPECT_EQ(running->forceStopTimer()->serviceIdentifier, kWLXForceStopTimerIdentifier);
        EXPECT_EQ(running->forceStopTimer()->timer->serviceIdentifier(), kWLXForceStopTimerIdentifier);
        EXPECT_EQ(running->forceStopTimer()->timer->leeway(), 0.5);
        EXPECT_EQ(running->warningTimer()->timer->serviceIdentifier(),
                  c.secondWarning ? kWLXSecondWarningTimerIdentifier : kWLXFirstWarningTimerIdentifier);
        EXPECT_EQ(running->warningTimer()->serviceIdentifier,
                  c.secondWarning ? kWLXSecondWarningTimerIdentifier : kWLXFirstWarningTimerIdentifier);
        advance(900ms);
        EXPECT_TRUE(results_.empty());
        advance(100ms);
        EXPECT_EQ(script().calls, (std::vector<std::string>{"asyncPage", "willExpire", "invalidate"}));
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_EQ(factoryOf(results_[0]), "default");
        EXPECT_TRUE(builder_->activeAsyncBuildItems().empty());
        EXPECT_TRUE(log_->contains("Force stop of UI plugin factory building fired for bulletin"));
        EXPECT_TRUE(log_->contains("Unable to create custom bulletin UI in time for bulletin"));
        EXPECT_FALSE(log_->contains("Lunch at noon") || log_->contains("corner cafe"));
        // A page that comes after the force stop changes nothing.
        answer();
        EXPECT_EQ(results_.size(), 1u);
        EXPECT_EQ(builder_->timeRemainingForBulletin(*item->seedBulletin()), -1.0);
    }
}

TEST_F(BulletinUIBuilderTest, APageInTimeIsTheAlertAndNoPageFallsBackToTheDefault) {
    installStandardBundles();
    make();
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
    build(item);
    advance(3s);
    // The plug-in answers from its own thread; the build hops to the main queue.
    std::thread([] { script().pending(TestContentFactory::page()); }).join();
    EXPECT_TRUE(results_.empty());
    drain();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(factoryOf(results_[0]), "WLXTestContentFactory");
    advance(20s);
    EXPECT_EQ(script().calls, (std::vector<std::string>{"asyncPage"}));
    EXPECT_TRUE(log_->contains("Primary page presentation completed for"));

    // No page, and a page without a controller, both give the default factory's alert.
    script().pageHasController = false;
    for (bool withPage : {false, true}) {
        results_.clear();
        build(item);
        answer(withPage);
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_EQ(factoryOf(results_[0]), "default");
        auto page = std::dynamic_pointer_cast<WUISBulletinDefaultClientViewController>(
            results_[0]->primaryPagePresentation()->viewController);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->message(), "See you at the corner cafe");
        script().pending = nullptr;
    }
    // A build the caller cannot wait for is made at once.
    results_.clear();
    script().calls.clear();
    build(item, false);
    EXPECT_EQ(script().calls, (std::vector<std::string>{"page"}));
    ASSERT_EQ(results_.size(), 1u);
}

TEST_F(BulletinUIBuilderTest, AStoppedBuildEndsCancelledWithoutAlertOrFallBack) {
    installStandardBundles();
    make();
    for (bool byID : {false, true}) {
        SCOPED_TRACE(byID);
        results_.clear();
        script().calls.clear();
        auto other = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b2", "com.example.chat"), std::nullopt, nullptr);
        auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
        item->addAdditionalBulletins({bulletin("b3", "com.example.chat")});
        build(other);
        build(item);
        tidrel_.reset();
        if (byID)
            builder_->invalidateBulletinsOfIDs({"b3", "b7"});
        else
            builder_->invalidateBulletin(*bulletin("b3", "com.example.chat"));
        drain();
        ASSERT_EQ(results_.size(), 1u);
        EXPECT_FALSE(results_[0]);
        EXPECT_EQ(builder_->activeAsyncBuildItems().size(), 1u);
        EXPECT_EQ(builder_->buildingBulletinItemWithID("b2"), other);
        EXPECT_TRUE(log_->contains("Cancelled create custom bulletin UI for bulletin"));
        EXPECT_TRUE(tidrel_.uiBuildReports().empty());
        advance(20s);
        EXPECT_EQ(results_.size(), 2u);  // only the other build, force-stopped into the default
        EXPECT_EQ(std::count(script().calls.begin(), script().calls.end(), "invalidate"), 2);
    }
}

TEST_F(BulletinUIBuilderTest, QuickLookHeadersTakeTheDelegatesIconInTheFactorysShape) {
    make();
    auto icons = std::make_shared<Icons>();
    icons->icon = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(4, 4), 2);
    builder_->setDelegate(icons);
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
    struct Case {
        std::optional<int64_t> style;
        bool hasIcon;
        std::string asked;
    } cases[] = {{std::nullopt, false, "b1 shape 0 size 0"}, {0, false, "b1 shape 1 size 0"}, {7, false, "b1 shape 2 size 0"},
                 {std::nullopt, true, ""}};
    for (auto& c : cases) {
        icons->asked.clear();
        auto page = std::make_shared<WUISBulletinQuickLongLookViewController>();
        WUISCustomInfo info;
        if (c.style) info[WUISBulletinIconStyleKey] = *c.style;
        auto own = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(2, 2), 2);
        if (c.hasIcon) info[WUISBulletinQuickLookIconKey] = own;
        page->setCustomInfo(info);
        bool done = false;
        builder_->setupHeaderInQuickLongLook(page, item, [&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(icons->asked, c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked});
        ASSERT_TRUE(page->headerInfo());
        EXPECT_EQ(page->headerInfo()->bulletin(), item);
        EXPECT_EQ(page->headerInfo()->icon(), c.hasIcon ? own : icons->icon);
    }
    // Without an icon from the delegate the header keeps the old information.
    icons->icon = nullptr;
    auto page = std::make_shared<WUISBulletinQuickLongLookViewController>();
    builder_->setupHeaderInQuickLongLook(page, item, nullptr);
    ASSERT_TRUE(page->headerInfo());
    EXPECT_FALSE(page->headerInfo()->icon());
    EXPECT_FALSE(page->customInfo().count(WUISBulletinQuickLookIconKey));

    // A quick-look page of a plug-in gets its header before the alert is made.
    icons->icon = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(4, 4), 2);
    installStandardBundles();
    make();
    builder_->setDelegate(icons);
    icons->asked.clear();
    build(WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b5", "com.example.maps"), std::nullopt, nullptr));
    ASSERT_EQ(results_.size(), 1u);
    auto quick = std::dynamic_pointer_cast<WUISBulletinQuickLongLookViewController>(results_[0]->primaryPagePresentation()->viewController);
    ASSERT_TRUE(quick && quick->headerInfo());
    EXPECT_EQ(icons->asked, std::vector<std::string>{"b5 shape 2 size 0"});
}

TEST_F(BulletinUIBuilderTest, PrimingAsksOnlyTheBoundSectionsPluginsOnTheBackgroundQueue) {
    installStandardBundles();
    make();
    builder_->primeFactoriesForSectionIDs({"com.example.weather", "com.example.chat", "com.example.dynamic"});
    EXPECT_TRUE(script().calls.empty());
    drain();
    EXPECT_EQ(script().calls, std::vector<std::string>{"prepare"});
}

}  // namespace
}  // namespace whirlex
