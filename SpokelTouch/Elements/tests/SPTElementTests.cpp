/*
 * Checks SPTElement against an application built from JSON and registered in this process, so that
 * each expected answer can be read off the fixture. Wrappers are made by id or by hit test;
 * changeAttribute() then alters what the application says while a wrapper may still hold what it
 * read before. Many tests work in that gap: they read once to fill a cache, change the
 * application, and check which calls still give the old answer and which give the new one. The
 * system application element, the pre-unlock flag and the screen metrics are shared by the whole
 * process, so TearDown puts them back after each test.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTElementSnapshot.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// Must equal the pid in kFixture: element() builds its references from this number and an id, and
// a different number would lead to no registered application.
constexpr int32_t kPid = 4301;

// A small application: a button, a labelled toggle, a field with no label, a math element.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.elementtests", "name": "Element Tests", "pid": 4301,
  "elements": [
    {"id": 1, "label": "Play", "traits": ["button"], "frame": [10, 20, 100, 40]},
    {"id": 2, "label": "Wi-Fi", "value": "1", "traits": ["toggle"], "frame": [10, 80, 100, 40]},
    {"id": 3, "label": "", "value": "draft", "traits": ["textEntry"], "frame": [10, 140, 200, 40]},
    {"id": 4, "label": "Mixed", "value": "2", "traits": ["toggle", "webContent"], "frame": [10, 200, 100, 40]},
    {"id": 5, "label": "Volume", "value": "50", "traits": ["adjustable"], "frame": [10, 260, 200, 40]},
    {"id": 6, "label": "Off", "value": "0", "traits": ["toggle", "webContent"], "frame": [10, 320, 100, 40]},
    {"id": 7, "label": "Gone", "traits": ["button", "notEnabled"], "frame": [10, 380, 100, 40]},
    {"id": 8, "label": "Ticker", "value": "1", "traits": ["updatesFrequently"], "frame": [10, 440, 100, 40],
     "attributes": {"2123": 3, "2027": {"AXValueType": 4, "location": 2, "length": 1}}}
  ]})";

// Each test gets its own copy of the application in app_, so attributes changed or elements
// removed by one test cannot reach the next.
class SPTElementTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR);
        SPTSetScreenMetricsForTests(400, 800, 2);
        auto app = ax::AXFixtureApplication::fromJSON(kFixture);
        // A failed parse returns from SetUp here with app_ still null. The test body is then
        // skipped, but TearDown still runs.
        ASSERT_TRUE(app.ok()) << app.error().description();
        app_ = app.value();
        app_->registerInProcess();
    }
    // app_ may be null here, after a failed parse or in a test that dropped it. The system
    // application and the pre-unlock flag are reset even though most tests leave them alone,
    // because a test that stops at a failed assertion skips its own clean-up.
    void TearDown() override {
        if (app_) app_->unregisterInProcess();
        SPTElement::resetSystemAppElement();
        SPTWorkspace::setPreUnlockEnvironmentForTests(false);
        SPTSetScreenMetricsForTests(0, 0, 0);
        DeviceTest::TearDown();
    }
    // Tests call this again after changeAttribute() to read the application's present answer; a
    // wrapper kept in a variable may go on answering from its cache.
    SPTElementPtr element(uint64_t id) { return SPTElement::elementWithAXUIElementRef(ax::AXElementRef{kPid, id}); }

    std::shared_ptr<ax::AXFixtureApplication> app_;
};

TEST_F(SPTElementTest, NoProxyGivesNoElement) {
    EXPECT_EQ(SPTElement::elementWithUIElement(nullptr), nullptr);
    EXPECT_EQ(SPTElement::initWithUIElement(nullptr), nullptr);
}

// Both points lie in the Play button's frame, which spans x 10 to 110 and y 20 to 60.
TEST_F(SPTElementTest, TwoHitTestsOfOneButtonGiveEqualElementsWithOneHash) {
    auto a = SPTElement::initWithPosition(SPTPoint{50, 30});
    auto b = SPTElement::initWithPosition(SPTPoint{60, 45});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The wrappers must be two objects, or the equality and hash checks below would hold for any
    // implementation.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(a->label(), "Play");
    // The set's hash and equality look at the element behind the pointer. With plain pointer
    // comparison it would hold 2 entries.
    std::unordered_set<SPTElementPtr, SPTElementHash, SPTElementEqual> set{a, b};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_FALSE(a->isEqual(*element(2)));
}

// The point is on the 400 by 800 screen but outside every frame: the fixture's elements end at x
// 210 and y 480.
TEST_F(SPTElementTest, AHitTestOfEmptySpaceFindsNothing) { EXPECT_EQ(SPTElement::initWithPosition(SPTPoint{390, 790}), nullptr); }

// Device orientations 4, 3 and 2 map to 1, 2 and 3. Orientation 1 and the values tried outside 1
// to 4, which are 0 and 5, all give 0.
TEST_F(SPTElementTest, HitTestOrientationFollowsTheDevice) {
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(4), 1);
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(3), 2);
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(2), 3);
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(1), 0);
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(0), 0);
    EXPECT_EQ(SPTElement::hitTestOrientationForDeviceOrientation(5), 0);
}

TEST_F(SPTElementTest, CopyWithCacheAnswersFromTheCacheAndCopyStartsEmpty) {
    auto e = element(1);
    // This read has to come before the change: it puts "Play" in the cache that copyWithCache() is
    // to carry over.
    ASSERT_EQ(e->label(), "Play");
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value("Pause"));
    auto cached = e->copyWithCache();
    auto fresh = e->copy();
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(cached->isEqual(*e));
    EXPECT_TRUE(fresh->isEqual(*e));
    // The copy has a proxy of its own, so a later refresh of one wrapper does not have to show in
    // the other.
    EXPECT_NE(cached->uiElement().get(), e->uiElement().get());
    // The cached copy has not asked the application; the fresh one has.
    EXPECT_EQ(cached->label(), "Play");
    EXPECT_EQ(fresh->label(), "Pause");
    EXPECT_EQ(e->label(), "Play");
    // Asking for labels through the copies left the original's cache alone; it takes an update on
    // the original itself to see "Pause".
    e->updateLabel();
    EXPECT_EQ(e->label(), "Pause");
}

// These values are set on the wrapper and do not come from the application. Even copyWithCache()
// leaves them behind, and the aspect mask goes back to all aspects instead of keeping 4.
TEST_F(SPTElementTest, CopiesStartWithoutThePerWrapperValues) {
    auto e = element(1);
    e->setIsFirstItemInList(true);
    e->setAspectMask(4);
    e->setShouldSkipValidateElement(true);
    auto c = e->copyWithCache();
    EXPECT_FALSE(c->isFirstItemInList());
    EXPECT_EQ(c->aspectMask(), kSPTElementAspectAll);
    EXPECT_FALSE(c->shouldSkipValidateElement());
}

// originalLabel() passes on the empty text as the application gave it, while label() turns it into
// none, so users of label() have one case to test for nothing to speak.
TEST_F(SPTElementTest, AnEmptyOwnLabelReadsAsNone) {
    auto field = element(3);
    EXPECT_EQ(field->originalLabel(), std::optional<std::string>(""));
    EXPECT_EQ(field->label(), std::nullopt);
}

// The label holds two kinds of command, one opened by the escape character and one by "[[". Only
// the absence of those openings is checked, so the exact spacing of what remains is left free.
TEST_F(SPTElementTest, LabelsAndValuesLoseTheSynthesizersCommands) {
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value("Play\x1b\\rate=900\\ [[slnc 1000]]now"));
    auto e = element(1);
    const auto text = e->label();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\x1b'), std::string::npos);
    EXPECT_EQ(text->find("[["), std::string::npos);
}

TEST_F(SPTElementTest, ValueOfAFrequentlyUpdatingElementIsReadAfresh) {
    auto ticker = element(8);
    auto play = element(1);
    EXPECT_EQ(ticker->value(), "1");
    app_->changeAttribute(8, ax::kAXValueAttribute, Value("2"));
    EXPECT_EQ(ticker->value(), "2");
    // A plain element answers its cached value until refreshed.
    EXPECT_EQ(play->value(), std::nullopt);
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("x"));
    // Having no value is a cached answer too: the earlier read found none, and "x" stays unseen
    // until updateValue().
    EXPECT_EQ(play->value(), std::nullopt);
    play->updateValue();
    EXPECT_EQ(play->value(), "x");
}

// The traits whose value is read afresh each time, and one whose value is not.
struct ValueRefreshCase {
    // Becomes part of the test's name through the generator below, so it must be unique in the
    // list and free of spaces and punctuation.
    const char* name;
    // Replaces all of element 1's traits, so the button trait is present only in the case that
    // names it.
    uint64_t traits;
    // True when the second read must give the new value 4, false when it must still give the
    // cached 3.
    bool readAfresh;
};

// WithParamInterface only adds GetParam(). The fixture already derives from ::testing::Test, and
// TestWithParam would bring in that base a second time.
class SPTElementValueRefreshTest : public SPTElementTest, public ::testing::WithParamInterface<ValueRefreshCase> {};

TEST_P(SPTElementValueRefreshTest, TheValueIsReadAfreshOnlyForItsTraits) {
    const ValueRefreshCase& c = GetParam();
    // The traits are changed before the wrapper exists, so no cached traits can hide them.
    app_->changeAttribute(1, ax::kAXTraitsAttribute, Value(c.traits));
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("3"));
    auto e = element(1);
    // This read fills the cache with 3. Without it the next read would be the first and would give
    // 4 in every case.
    EXPECT_EQ(e->value(), "3");
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("4"));
    EXPECT_EQ(e->value(), c.readAfresh ? "4" : "3");
}

// The two text entry cases belong together: the value is read afresh with isEditing set and kept
// without it, so being a text field is not enough.
INSTANTIATE_TEST_SUITE_P(
    Traits, SPTElementValueRefreshTest,
    ::testing::Values(ValueRefreshCase{"updatesFrequently", ax::kAXTraitUpdatesFrequently, true},
                      ValueRefreshCase{"isEditing", ax::kAXTraitTextEntry | ax::kAXTraitIsEditing, true},
                      ValueRefreshCase{"adjustable", ax::kAXTraitAdjustable, true},
                      ValueRefreshCase{"button", ax::kAXTraitButton, false},
                      ValueRefreshCase{"textEntry", ax::kAXTraitTextEntry, false}),
    [](const ::testing::TestParamInfo<ValueRefreshCase>& info) { return std::string(info.param.name); });

// The dictionary form applications give attributed text in.
Value attributedText(const char* text, int64_t length) {
    // The single run starts at 0 and covers the length the caller gives, which need not be the
    // whole text: "Quoted" passes its full 6, while the label with a speech command passes 4, just
    // "Play".
    return Value::dictionary(
        {{"string", Value(text)},
         {"runs", Value::array({Value::dictionary({{"location", Value(0)},
                                                    {"length", Value(length)},
                                                    {"attributes", Value::dictionary({{"AXBlockquoteLevel", Value(1)}})}})})}});
}

// Each reader takes the dictionary's string and leaves the runs out, so joined text and snapshots
// come out as they would for plain strings.
TEST_F(SPTElementTest, AnAttributedLabelOrValueReadsAsItsPlainText) {
    app_->changeAttribute(1, ax::kAXLabelAttribute, attributedText("Quoted", 6));
    app_->changeAttribute(1, ax::kAXValueAttribute, attributedText("12 items", 8));
    auto e = element(1);
    EXPECT_EQ(e->originalLabel(), "Quoted");
    EXPECT_EQ(e->label(), "Quoted");
    EXPECT_EQ(e->value(), "12 items");
    EXPECT_EQ(e->staticTextString(), "Quoted, 12 items");
    EXPECT_EQ(e->snapshot()->label(), "Quoted");
}

TEST_F(SPTElementTest, AnAttributedLabelLosesTheSynthesizersCommandsToo) {
    // The run covers indexes 0 to 3 and the command starts at 4, so the command must go even where
    // no run covers it.
    app_->changeAttribute(1, ax::kAXLabelAttribute, attributedText("Play\x1b\\rate=900\\ now", 4));
    const auto text = element(1)->label();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\x1b'), std::string::npos);
}

TEST_F(SPTElementTest, AMalformedAttributedLabelReadsAsNone) {
    // No text, or runs that are not a list: not an attributed string.
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value::dictionary({{"runs", Value::array({})}}));
    EXPECT_EQ(element(1)->originalLabel(), std::nullopt);
    app_->changeAttribute(1, ax::kAXLabelAttribute,
                          Value::dictionary({{"string", Value("Play")}, {"runs", Value("bold")}}));
    // A new wrapper is made for the second shape, so this none cannot be a leftover of the first.
    EXPECT_EQ(element(1)->originalLabel(), std::nullopt);
}

TEST_F(SPTElementTest, UpdateCacheRefreshesTheGroupInOneCall) {
    auto e = element(1);
    EXPECT_EQ(e->label(), "Play");
    // Reading label and traits here puts both in the cache, which gives the single updateCache()
    // below two old answers to replace.
    EXPECT_TRUE(e->doesHaveTraits(ax::kAXTraitButton));
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value("Stop"));
    app_->changeAttribute(1, ax::kAXTraitsAttribute, Value(uint64_t(ax::kAXTraitHeader)));
    EXPECT_EQ(e->label(), "Play");
    e->updateCache();
    EXPECT_EQ(e->label(), "Stop");
    EXPECT_TRUE(e->isHeader());
}

TEST_F(SPTElementTest, TraitTests) {
    auto toggle = element(2);
    const uint64_t t = toggle->traits();
    EXPECT_EQ(t, ax::kAXTraitToggle);
    // doesHaveTraits() is true for one shared bit, doesHaveAllTraits() needs every bit of the
    // mask. For a toggle against toggle and button the first holds and the second does not.
    EXPECT_TRUE(toggle->doesHaveTraits(ax::kAXTraitToggle | ax::kAXTraitButton));
    EXPECT_FALSE(toggle->doesHaveAllTraits(ax::kAXTraitToggle | ax::kAXTraitButton));
    // A mask covering all the element's traits, with extra bits, is "only".
    EXPECT_TRUE(toggle->onlyHasTraits(ax::kAXTraitToggle | ax::kAXTraitButton | ax::kAXTraitHeader));
    EXPECT_FALSE(toggle->onlyHasTraits(ax::kAXTraitButton));
    // Element 7 is a button too, only not enabled, and that bit does not make it another kind.
    // Button against toggle and toggle against text entry do differ.
    EXPECT_FALSE(SPTElementTraitKindsDiffer(element(1), element(7)));
    EXPECT_TRUE(SPTElementTraitKindsDiffer(element(1), element(2)));
    EXPECT_TRUE(SPTElementTraitKindsDiffer(element(2), element(3)));
}

TEST_F(SPTElementTest, ToggleTexts) {
    // The webContent trait picks the wording: element 2, without it and with value 1, is "on";
    // element 6, with it and with value 0, is "unchecked".
    EXPECT_EQ(element(2)->toggleStatusLabel(), "on");
    EXPECT_EQ(element(6)->toggleStatusLabel(), "unchecked");
    // Mixed is the same text whatever the content kind.
    EXPECT_EQ(element(4)->toggleStatusLabel(), "mixed");
    app_->changeAttribute(2, ax::kAXValueAttribute, Value("2"));
    auto nonWeb = element(2);
    EXPECT_EQ(nonWeb->toggleStatusLabel(), "mixed");
    // A button is no toggle, so it gets none instead of an empty text.
    EXPECT_EQ(element(1)->toggleStatusLabel(), std::nullopt);
}

TEST_F(SPTElementTest, StaticTextJoinsLabelAndValueWithOneComma) {
    EXPECT_EQ(element(5)->staticTextString(), "Volume, 50");
    // For a toggle the status text takes the place of the raw value "1". The last two lines show
    // that a missing value or an empty label leaves no stray comma.
    EXPECT_EQ(element(2)->staticTextString(), "Wi-Fi, on");
    EXPECT_EQ(element(1)->staticTextString(), "Play");
    EXPECT_EQ(element(3)->staticTextString(), "draft");
}

TEST_F(SPTElementTest, InstructionsByElementKind) {
    EXPECT_EQ(element(2)->instructions(), "Double-tap to toggle setting.");
    EXPECT_EQ(element(3)->instructions(), "Double-tap to edit.");
    EXPECT_EQ(element(5)->instructions(), "Swipe up or down with one finger to adjust the value.");
    // An enabled element of a kind without a hint gives the same none as the disabled toggle
    // below, so a caller cannot tell the two apart by this answer.
    EXPECT_EQ(element(1)->instructions(), std::nullopt);
    // Not enabled: no instructions.
    app_->changeAttribute(7, ax::kAXTraitsAttribute, Value(uint64_t(ax::kAXTraitToggle | ax::kAXTraitNotEnabled)));
    EXPECT_EQ(element(7)->instructions(), std::nullopt);
    // A toggle that is a radio button is no switch.
    app_->changeAttribute(2, ax::kAXTraitsAttribute, Value(uint64_t(ax::kAXTraitToggle | ax::kAXTraitRadioButton)));
    EXPECT_EQ(element(2)->instructions(), std::nullopt);
}

TEST_F(SPTElementTest, AspectDifference) {
    auto e = element(1);
    EXPECT_EQ(e->differenceAspectMask(e), 0);
    // A missing counterpart counts as different in all aspects. The null has to be typed here and
    // on the next line, because a bare nullptr would fit both overloads.
    EXPECT_EQ(e->differenceAspectMask(SPTElementPtr()), kSPTElementAspectAll);
    EXPECT_EQ(e->differenceAspectMask(SPTElementSnapshotPtr()), kSPTElementAspectAll);
    // The snapshot is taken before the changes and does not follow the element; that is why its
    // label is still "Play" after the refresh.
    auto snap = e->snapshot();
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value("Pause"));
    app_->changeAttribute(1, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{10, 20, 100, 44}));
    e->updateCache();
    // The height alone changed, from 40 to 44, and that is enough for the frame bit. The exact
    // comparison also demands that no other bit is set.
    EXPECT_EQ(e->differenceAspectMask(snap), kSPTElementAspectLabel | kSPTElementAspectFrame);
    EXPECT_EQ(snap->label(), "Play");
    e->setAspectMask(2);
    EXPECT_EQ(e->aspectMask(), 2);
    e->resetAspectMask();
    EXPECT_EQ(e->aspectMask(), kSPTElementAspectAll);
}

TEST_F(SPTElementTest, RowRangeTakesPartInTheAspects) {
    auto ticker = element(8);
    auto snap = ticker->snapshot();
    EXPECT_EQ(snap->rowRange(), (SPTRange{2, 1}));
    app_->changeAttribute(8, 2027, ax::AXValueCreate(ax::AXRange{3, 1}));
    ticker->updateCache();
    // Refreshes 2027 on the proxy directly, so the test does not rest on the wrapper's
    // updateCache() covering that attribute.
    ticker->uiElement()->updateCache(2027);
    EXPECT_EQ(ticker->differenceAspectMask(snap), kSPTElementAspectRowRange);
}

TEST_F(SPTElementTest, DisplayIdIsReadOnceAndKept) {
    auto ticker = element(8);
    EXPECT_EQ(ticker->displayId(), 3u);
    app_->changeAttribute(8, 2123, Value(9));
    // Even with the proxy refreshed to 9 the wrapper answers 3, so the number is kept in the
    // wrapper itself. copy() starts without it and reads 9.
    ticker->uiElement()->updateCache(2123);
    EXPECT_EQ(ticker->displayId(), 3u);
    EXPECT_EQ(ticker->copy()->displayId(), 9u);
}

TEST_F(SPTElementTest, IdentityOfApplicationsAndElements) {
    auto app = SPTElement::elementWithUIElement(ax::AXUIElement::application(kPid));
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->isApplication());
    EXPECT_FALSE(element(1)->isApplication());
    EXPECT_EQ(element(1)->pid(), kPid);
    EXPECT_TRUE(element(1)->isValid());
    EXPECT_TRUE(element(1)->isAlive());
    EXPECT_TRUE(element(1)->isValidForApplication(app));
    // The pair is the pid and the element's id, here 4301 and 1, so it tells apart equal ids in
    // different applications.
    const auto id = element(1)->nonPersistentUniqueId();
    EXPECT_EQ(id[0], uint64_t(kPid));
    EXPECT_EQ(id[1], 1u);
    EXPECT_EQ(element(1)->bundleIdentifier(), "com.kestros.elementtests");
    EXPECT_NE(element(1)->description().find("com.kestros.elementtests"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(element(1)->description().rfind("SPTElement 0x", 0), 0u);
    // The application goes on running; the element alone is gone, and both checks must notice
    // that.
    app_->removeElement(1);
    EXPECT_FALSE(element(1)->isValid());
    EXPECT_FALSE(element(1)->isAlive());
}

TEST_F(SPTElementTest, BundleTestsAreLiteral) {
    auto e = element(1);
    EXPECT_FALSE(e->isSetupAssistant());
    EXPECT_FALSE(e->isLeapdeck());
    // Each step takes the application out, renames it and registers it again, then asks through a
    // new wrapper so that no identifier read earlier can answer.
    app_->unregisterInProcess();
    app_->setBundleIdentifier(kSPTSetupAssistantBundleIdentifier);
    app_->registerInProcess();
    EXPECT_TRUE(element(1)->isSetupAssistant());
    EXPECT_FALSE(element(1)->isSystemWideApp());
    app_->unregisterInProcess();
    app_->setBundleIdentifier(kSPTSystemShellBundleIdentifier);
    app_->registerInProcess();
    EXPECT_TRUE(element(1)->isSystemWideApp());
    app_->unregisterInProcess();
    app_->setBundleIdentifier(kSPTLeapdeckBundleIdentifier);
    app_->registerInProcess();
    EXPECT_TRUE(element(1)->isLeapdeck());
}

TEST_F(SPTElementTest, TheSystemWideElementIsOneWrapper) {
    auto a = SPTElement::systemWideElement();
    auto b = SPTElement::systemWideElement();
    ASSERT_NE(a, nullptr);
    // The same object, not merely an equal one: its cache is therefore shared by all who ask for
    // it.
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(SPTElementTest, TheSystemApplicationIsTheLastListedAndIsDroppedWhenItDies) {
    auto shell = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell", "pid": 4302, "elements": []})");
    ASSERT_TRUE(shell.ok());
    // Registered first, so listed after the test application.
    app_->unregisterInProcess();
    shell.value()->registerInProcess();
    app_->registerInProcess();
    auto sys = SPTElement::systemAppApplication();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->pid(), 4302);
    EXPECT_TRUE(sys->isSystemWideApp());
    // While the shell lives, a second ask gives the wrapper found first.
    EXPECT_EQ(SPTElement::systemAppApplication().get(), sys.get());
    shell.value()->unregisterInProcess();
    drain();
    // The application left last in the list is not the shell, so there is no system application.
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
}

TEST_F(SPTElementTest, AnOrdinaryApplicationListedLastIsNotTheSystemApplication) {
    // Only the test application is on screen: it is the last entry of 1001.
    // Read afresh: the system-wide proxy is shared by every test and keeps what it read before.
    const auto& systemWide = SPTElement::systemWideElement()->uiElement();
    systemWide->updateCache(ax::kAXApplicationsAttribute);
    auto applications = systemWide->uiElementsWithAttribute(ax::kAXApplicationsAttribute);
    ASSERT_FALSE(applications.empty());
    // Without this the test would prove little: a null answer shows that the bundle is checked
    // only if an ordinary application really is last in the list.
    ASSERT_EQ(applications.back()->pid(), kPid);
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
    // Its exit therefore cannot pass for the system application dying.
    app_->unregisterInProcess();
    app_.reset();
    drain();
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
}

TEST_F(SPTElementTest, NoSystemApplicationBeforeUnlock) {
    auto shell = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.quillon.Whirlex", "name": "Shell", "pid": 4302, "elements": []})");
    ASSERT_TRUE(shell.ok());
    shell.value()->registerInProcess();
    SPTWorkspace::setPreUnlockEnvironmentForTests(true);
    // Null before unlock is not remembered: the same call finds the shell as soon as the flag is
    // off.
    EXPECT_EQ(SPTElement::systemAppApplication(), nullptr);
    SPTWorkspace::setPreUnlockEnvironmentForTests(false);
    auto sys = SPTElement::systemAppApplication();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->pid(), 4302);
    // Dropped before the shell leaves, so its exit is not that of a remembered system application.
    SPTElement::resetSystemAppElement();
    shell.value()->unregisterInProcess();
}

TEST_F(SPTElementTest, BlockquoteLevelComesFromAnAttributedLabel) {
    // A plain label has no runs to carry a level, and the answer is 0, not none.
    EXPECT_EQ(element(1)->blockquoteLevel(), 0);
    app_->changeAttribute(1, ax::kAXLabelAttribute,
                          Value::dictionary({{"string", Value("Quoted")},
                                             {"runs", Value::array({Value::dictionary(
                                                          {{"location", Value(0)},
                                                           {"length", Value(6)},
                                                           {"attributes", Value::dictionary({{"AXBlockquoteLevel", Value(2)}})}})})}}));
    EXPECT_EQ(element(1)->blockquoteLevel(), 2);
}

// Each reader checks the kind of value it gets and falls back to its own form of absent: 0 for
// traits and display id, none for the label, null for the element, an empty dictionary, an empty
// frame and a range that is not found.
TEST_F(SPTElementTest, WrongTypedAnswersReadAsAbsent) {
    app_->changeAttribute(1, ax::kAXTraitsAttribute, Value("button"));
    app_->changeAttribute(1, ax::kAXLabelAttribute, Value(42));
    app_->changeAttribute(1, ax::kAXFrameAttribute, Value("{{0, 0}, {1, 1}}"));
    // A number, but not a possible id: -5 must read as 0 and not wrap round to a huge unsigned
    // value.
    app_->changeAttribute(1, 2123, Value(-5));
    app_->changeAttribute(1, 2027, Value::array({Value(1), Value(2)}));
    app_->changeAttribute(1, 2600, Value("not an element"));
    app_->changeAttribute(1, 2601, Value(true));
    auto e = element(1);
    EXPECT_EQ(e->traits(), 0u);
    EXPECT_EQ(e->label(), std::nullopt);
    EXPECT_EQ(e->displayId(), 0u);
    EXPECT_EQ(e->elementForGesturedTextInput(), nullptr);
    EXPECT_TRUE(e->gesturedTextInputAttributes().isEmpty());
    auto snap = e->snapshot();
    EXPECT_EQ(snap->frame(), SPTRect{});
    EXPECT_TRUE(snap->rowRange().isNotFound());
    EXPECT_EQ(e->staticTextString(), "");
    EXPECT_EQ(e->blockquoteLevel(), 0);
}

TEST_F(SPTElementTest, TitleElementsAndFlags) {
    auto e = element(5);
    EXPECT_FALSE(e->elementActsAsTitleElement(element(1)));
    e->addTitleElementToCache(element(1));
    // The wrapper asked about is not the object that was added, so the match goes by element and
    // not by pointer.
    EXPECT_TRUE(e->elementActsAsTitleElement(element(1)));
    EXPECT_FALSE(e->elementActsAsTitleElement(element(2)));
    e->setIsFirstItemInTable(true);
    EXPECT_TRUE(e->isFirstItemInTable());
    EXPECT_FALSE(e->isFirstItemInLandmark());
}

TEST_F(SPTElementTest, GesturedTextInputElementIsStoredOnceFound) {
    auto e = element(5);
    // Finding nothing is not stored: the same wrapper finds the field as soon as attribute 2600
    // names element 3.
    EXPECT_EQ(e->elementForGesturedTextInput(), nullptr);
    EXPECT_FALSE(e->doesHaveTraitsForGesturedTextInput());
    app_->changeAttribute(5, 2600, ax::AXElementRef{kPid, 3}.toValue());
    auto field = e->elementForGesturedTextInput();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isEqual(*element(3)));
    app_->changeAttribute(5, 2600, ax::AXElementRef{kPid, 1}.toValue());
    // Once found, the field is kept, although the application now names element 1. Clearing it
    // makes the next call ask again.
    EXPECT_TRUE(e->elementForGesturedTextInput()->isEqual(*element(3)));
    e->clearElementForGesturedTextInput();
    EXPECT_TRUE(e->elementForGesturedTextInput()->isEqual(*element(1)));
}

}  // namespace
}  // namespace spokeltouch
