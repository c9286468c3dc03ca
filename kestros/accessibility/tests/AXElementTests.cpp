/*
 * Tests the accessibility element proxies against fixture applications built from JSON, where a
 * proxy holds a pid, an element id and a cache of the attributes it has read. In most tests the
 * fixture is registered in process, so a read goes from the proxy straight to the fixture object.
 * The remote tests serve a provider from this same process through a system server, so reads cross
 * a connection and can time out or be refused. Other tests need neither: they hand messages to the
 * application server's handler directly, or check boxed values, fixture parsing and math
 * descriptions. Registered applications, posted events and system-wide requests are shared by the
 * whole process, so a test removes or resets what it adds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestros/accessibility/AXApplicationServer.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXMathExpression.h"
#include "kestros/accessibility/AXSystemServer.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::accessibility {
namespace {

// Two overlapping buttons inside a group, a slider, a secure field, a hidden container.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.test.fixture", "name": "Fixture", "pid": 40001,
  "frame": [0, 0, 390, 844],
  "contexts": [{"id": 7, "origin": [100, 200]}],
  "elements": [
    {"id": 1, "label": "Title", "traits": ["header"], "frame": [0, 0, 390, 40]},
    {"id": 10, "frame": [0, 50, 390, 200], "children": [
      {"id": 11, "label": "Under", "traits": ["button"], "frame": [0, 50, 200, 100]},
      {"id": 12, "label": "Over", "traits": ["button"], "frame": [100, 50, 200, 100], "hint": "on top"}
    ]},
    {"id": 20, "label": "Volume", "value": "50", "traits": ["adjustable"], "frame": [0, 300, 390, 40]},
    {"id": 30, "label": "Password", "value": "hunter2", "secure": true, "traits": ["textEntry"],
     "frame": [0, 360, 390, 40]},
    {"id": 40, "label": "Odd", "frame": [0, 420, 390, 40], "context": 7,
     "attributes": {"2001": 5, "2003": "not a rect", "2029": 1, "5005": {"AXValueType": 3, "x": 1}}}
  ]})";

// Registers the shared fixture under pid 40001 for the length of one test. A test that loads
// further applications gives them other pids and unregisters them itself, since TearDown removes
// only this one.
class AXElementTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto loaded = AXFixtureApplication::fromJSON(kFixture);
        // A failure here returns before app is assigned, and gtest then skips the test body but
        // still runs TearDown.
        ASSERT_TRUE(loaded.ok()) << loaded.error().description();
        app = *loaded;
        app->registerInProcess();
    }
    void TearDown() override {
        // The pointer is null when SetUp stopped at a fixture that did not load.
        if (app) app->unregisterInProcess();
        DeviceTest::TearDown();
    }
    // Makes a new proxy on each call, with nothing cached, so a read through element(12) asks the
    // application. A test that is about the cache has to hold on to one proxy instead.
    AXUIElementPtr element(uint64_t id) { return AXUIElement::create(AXElementRef{40001, id}); }
    // Reduces proxies to their ids in the order given, so a whole answer can be compared with one
    // expected list.
    static std::vector<uint64_t> ids(const std::vector<AXUIElementPtr>& elements) {
        std::vector<uint64_t> out;
        for (const auto& e : elements) out.push_back(e->elementID());
        return out;
    }
    AXFixtureApplicationPtr app;
};

TEST_F(AXElementTest, AHitTestAnswersTheTopmostAccessibleElement) {
    // Both buttons hold (150, 100); the later one draws over the earlier.
    auto hit = AXUIElement::uiElementAtCoordinate(AXPoint{150, 100});
    // Element 11 spans x 0 to 200 and element 12 spans x 100 to 300, both y 50 to 150, so x 150
    // falls in the overlap. The fatal check guards the dereferences below.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->elementID(), 12u);
    EXPECT_EQ(hit->pid(), 40001);
    // Only the earlier one is at (50, 100); the group around them is not accessible.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{50, 100})->elementID(), 11u);
    // The point lies inside the group's frame (x 0 to 390, y 50 to 250) but right of element 12,
    // which ends at x 300. A group that is not accessible is no answer itself, so nothing is hit.
    EXPECT_FALSE(AXUIElement::uiElementAtCoordinate(AXPoint{350, 200}));
    // Searched under one element only.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{150, 100}, element(11))->elementID(), 11u);
    // The slider covers y 300 to 340, and a search limited to it does not fall back to the rest of
    // the application.
    EXPECT_FALSE(AXUIElement::uiElementAtCoordinate(AXPoint{150, 100}, element(20)));
    // Upside down (hit-test orientation 3) on the 156 x 195 device screen, the screen's (6, 95)
    // is the application's (150, 100).
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{6, 95}, 3)->elementID(), 12u);
    // The same kind of lookup, answering with the application element instead of the element under
    // the point.
    auto application = AXUIElement::uiApplicationAtCoordinate(AXPoint{10, 10});
    ASSERT_TRUE(application);
    EXPECT_TRUE(application->isApplication());
    EXPECT_EQ(application->stringForAttribute(kAXBundleIdentifierAttribute), "com.kestros.test.fixture");
}

TEST_F(AXElementTest, AReadAnswersTheCachedValueUntilUpdateCache) {
    // One proxy is kept through the test because the cache under test belongs to the proxy, not to
    // the element.
    auto e = element(12);
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "Over");
    // These changes go to the fixture directly, behind the proxy's back. The label has been read
    // and is cached by now, the hint has not, and the two behave differently below because of it.
    app->changeAttribute(12, kAXLabelAttribute, plist::Value("Changed"));
    app->changeAttribute(12, kAXHintAttribute, plist::Value("new hint"));
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "Over");
    // A new proxy asks the application.
    EXPECT_EQ(element(12)->stringForAttribute(kAXLabelAttribute), "Changed");
    // The earlier read put the label in the cache, which is why the change did not show.
    EXPECT_EQ(e->cachedAttributes().count(kAXLabelAttribute), 1u);
    e->updateCache(kAXLabelAttribute);
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "Changed");
    // The hint was never read: its first read is the application's current one.
    EXPECT_EQ(e->stringForAttribute(kAXHintAttribute), "new hint");
    app->changeAttribute(12, kAXHintAttribute, plist::Value("third"));
    // Refreshes several attributes in one call; the hint goes from "new hint" to "third" without a
    // new proxy.
    e->updateCacheWithAttributes({kAXLabelAttribute, kAXHintAttribute});
    EXPECT_EQ(e->stringForAttribute(kAXHintAttribute), "third");
    app->changeAttribute(12, kAXHintAttribute, plist::Value("fourth"));
    e->updateCache();
    // Without arguments the refresh empties the cache instead of fetching everything again. Each
    // attribute is then asked for at its next read.
    EXPECT_TRUE(e->cachedAttributes().empty());
    EXPECT_EQ(e->stringForAttribute(kAXHintAttribute), "fourth");
    // A proxy made with a starting cache answers from it without asking.
    auto copy = AXUIElement::create(e->axElement(), e->cachedAttributes());
    // The copy was seeded with the cache that holds "fourth", so this change must not reach it.
    app->changeAttribute(12, kAXHintAttribute, plist::Value("fifth"));
    EXPECT_EQ(copy->stringForAttribute(kAXHintAttribute), "fourth");
}

// A write changes the application; the proxy's cache changes only on a refresh, like after any
// other change the application makes.
TEST_F(AXElementTest, AWriteLeavesTheCachedValueUntilARefresh) {
    // A separate application keeps the write away from the shared fixture; pid 40012 is used by no
    // other test here.
    auto field = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.field", "pid": 40012, "frame": [0, 0, 100, 100],
            "elements": [{"id": 13, "label": "Message", "value": "draft", "traits": ["textEntry"],
                          "frame": [0, 0, 100, 40]}]})");
    ASSERT_TRUE(field.ok()) << field.error().localizedDescription();
    (*field)->registerInProcess();
    auto e = AXUIElement::create(AXElementRef{40012, 13});
    // This read is needed to fill the cache. Without it the read after the write would be a first
    // read and would answer "sent".
    ASSERT_EQ(e->stringForAttribute(kAXValueAttribute), "draft");
    ASSERT_TRUE(e->setAttribute(kAXValueAttribute, plist::Value("sent")));
    // The write succeeded, yet the proxy still answers the text it read before it.
    EXPECT_EQ(e->stringForAttribute(kAXValueAttribute), "draft");
    e->updateCache(kAXValueAttribute);
    EXPECT_EQ(e->stringForAttribute(kAXValueAttribute), "sent");
    (*field)->unregisterInProcess();
}

// The application element's marker is no element id: a reference, a hit test or a reading-order
// answer naming it would give an element its application's identity.
TEST_F(AXElementTest, AnElementIdEqualToTheApplicationMarkerIsRefused) {
    // Builds a reference the way it travels in a plist: a token flag, the pid and the element id.
    // Only the id differs between the two calls, so the marker value alone explains the refusal.
    auto ref = [](uint64_t id) {
        return plist::Value::dictionary({{kAXElementTokenKey, plist::Value(true)},
                                         {kAXElementPidKey, plist::Value(int64_t(getpid()))},
                                         {kAXElementIdKey, plist::Value(id)}});
    };
    EXPECT_EQ(AXElementRef::fromValue(ref(kAXApplicationElementMarker)), std::nullopt);
    EXPECT_EQ(AXElementRef::fromValue(ref(12)), (AXElementRef{getpid(), 12}));
    // The id is above INT64_MAX, so it fits only as an unsigned 64-bit number.
    auto marked = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.marker", "pid": 40011, "frame": [0, 0, 100, 100],
            "elements": [{"id": 12225489209634957737, "label": "Impostor", "frame": [0, 0, 100, 100]}]})");
    // Loading accepts such an id. It is the answers naming it that are dropped, which the two
    // checks below see.
    ASSERT_TRUE(marked.ok()) << marked.error().localizedDescription();
    (*marked)->registerInProcess();
    // The application has one element, so dropping it leaves the walk empty rather than returning
    // a proxy that would pass for the application.
    EXPECT_EQ(AXUIElement::application(40011)->nextElementsWithCount(5).size(), 0u);
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{50, 50}, AXUIElement::application(40011)), nullptr);
    (*marked)->unregisterInProcess();
}

TEST_F(AXElementTest, WrongTypedAnswersAreAbsent) {
    // The fixture's numbered "attributes" for element 40 override what its named keys give:
    // attribute 2001 is the label, so "Odd" is replaced by the number 5.
    auto e = element(40);
    EXPECT_FALSE(e->stringForAttribute(kAXLabelAttribute));  // a number
    // The value itself is present and readable as a number, which shows that the string read above
    // was turned down for its type.
    EXPECT_EQ(e->numberForAttribute(kAXLabelAttribute), 5.0);
    EXPECT_FALSE(e->rectForAttribute(kAXFrameAttribute));    // a string
    EXPECT_FALSE(e->boolForAttribute(2029));                  // 1 is not a boolean
    EXPECT_FALSE(e->rectForAttribute(5005));                  // a rectangle missing fields
    EXPECT_FALSE(e->pointForAttribute(kAXLabelAttribute));
    EXPECT_FALSE(e->rangeForAttribute(kAXLabelAttribute));
    EXPECT_FALSE(e->uiElementForAttribute(kAXLabelAttribute));
    // The list reader has no absent state; a value of the wrong type gives an empty list.
    EXPECT_TRUE(e->uiElementsWithAttribute(kAXLabelAttribute).empty());
    EXPECT_FALSE(e->stringForAttribute(9999));                // none at all
    // The right types come through.
    auto frame = element(20)->rectForAttribute(kAXFrameAttribute);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (AXRect{0, 300, 390, 40}));
    // The centre is worked out from the frame [0, 300, 390, 40]: 0 + 390 / 2 = 195 and 300 + 40 /
    // 2 = 320.
    EXPECT_EQ(element(20)->pointForAttribute(kAXCenterPointAttribute), (AXPoint{195, 320}));
    EXPECT_EQ(element(12)->unsignedForAttribute(kAXTraitsAttribute), kAXTraitButton);
    auto parent = element(12)->uiElementForAttribute(kAXParentAttribute);
    ASSERT_TRUE(parent);
    // The parent is the group, which hit tests and walks skip. It can still be reached through the
    // parent attribute.
    EXPECT_EQ(parent->elementID(), 10u);
    EXPECT_EQ(ids(element(10)->uiElementsWithAttribute(kAXChildrenAttribute)), (std::vector<uint64_t>{11, 12}));
}

TEST_F(AXElementTest, SecureFieldsAnswerBulletsNeverTheirText) {
    auto e = element(30);
    // There is one bullet per character, so the seven characters of the stored text give seven
    // bullets. The length is kept and the text is not.
    EXPECT_EQ(e->stringForAttribute(kAXValueAttribute), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    // The fixture lists only the textEntry trait; "secure": true is what adds this one.
    EXPECT_TRUE(*e->unsignedForAttribute(kAXTraitsAttribute) & kAXTraitSecureTextField);
    // A range as the parameter asks for part of the value, here three characters from the start.
    // The part has to be masked just like the whole.
    auto part = e->objectWithAttribute(kAXValueAttribute, AXValueCreate(AXRange{0, 3}));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->stringValue(), "\u2022\u2022\u2022");
    // A write is taken, and still answered masked.
    EXPECT_TRUE(e->setAttribute(kAXValueAttribute, plist::Value("abc")));
    // The cache still holds the seven bullets from the first read, so without this refresh the new
    // length would not show.
    e->updateCache(kAXValueAttribute);
    EXPECT_EQ(e->stringForAttribute(kAXValueAttribute), "\u2022\u2022\u2022");
    // Over the wire too.
    auto reply = AXApplicationServer::handleMessage(
        *app, plist::Value::dictionary({{"op", plist::Value("get")}, {"element", plist::Value(30)},
                                        {"attribute", plist::Value(kAXValueAttribute)}}));
    // The message handler is called without a proxy, so the bullets are already in the reply and
    // are not put on by the reading side.
    EXPECT_EQ(reply.getString("value"), "\u2022\u2022\u2022");
}

TEST_F(AXElementTest, NextElementsFollowTheReadingOrder) {
    // The order follows the document, children in place of their parent. Group 10 has no label and
    // is not accessible, so it is left out while 11 and 12 stay.
    EXPECT_EQ(app->readingOrder(), (std::vector<uint64_t>{1, 11, 12, 20, 30, 40}));
    auto appElement = AXUIElement::application(40001);
    EXPECT_EQ(ids(appElement->nextElementsWithCount(3)), (std::vector<uint64_t>{1, 11, 12}));
    // Going backwards from the application element starts at the end, and the nearest element
    // comes first: 40, then 30.
    EXPECT_EQ(ids(appElement->previousElementsWithCount(2)), (std::vector<uint64_t>{40, 30}));
    EXPECT_EQ(ids(element(11)->nextElementsWithCount(2)), (std::vector<uint64_t>{12, 20}));
    // Asking for more than there is gives what is left: three elements precede the slider, so a
    // count of 10 answers three.
    EXPECT_EQ(ids(element(20)->previousElementsWithCount(10)), (std::vector<uint64_t>{12, 11, 1}));
    // The walk does not wrap round at either end, and a count of zero is answered with an empty
    // list.
    EXPECT_TRUE(element(40)->nextElementsWithCount(5).empty());
    EXPECT_TRUE(element(1)->previousElementsWithCount(5).empty());
    EXPECT_TRUE(element(11)->nextElementsWithCount(0).empty());
    // The application element names its first and last elements.
    EXPECT_EQ(appElement->uiElementForAttribute(kAXFirstElementInApplicationAttribute)->elementID(), 1u);
    EXPECT_EQ(appElement->uiElementForAttribute(kAXFirstElementInApplicationForFocusAttribute)->elementID(), 1u);
    EXPECT_EQ(appElement->uiElementForAttribute(kAXFirstContainedElementAttribute)->elementID(), 1u);
    EXPECT_EQ(appElement->uiElementForAttribute(kAXLastContainedElementAttribute)->elementID(), 40u);
    EXPECT_EQ(appElement->stringForAttribute(kAXElementCommunityIdentifierAttribute), "com.kestros.test.fixture");
    // The fixture has no status bar, and the attribute is then absent instead of naming some other
    // element.
    EXPECT_FALSE(appElement->uiElementForAttribute(kAXFirstElementInStatusBarAttribute));
}

TEST_F(AXElementTest, ALongFixtureIsWalkedOneElementAtATime) {
    // The rows are given no ids, so loading has to assign 10000 distinct ones.
    std::string json = R"({"bundleIdentifier": "com.kestros.test.long", "pid": 40002, "elements": [)";
    for (int i = 0; i < 10000; ++i)
        json += std::string(i ? "," : "") + R"({"label": "Row )" + std::to_string(i) + R"(", "traits": ["staticText"]})";
    json += "]}";
    auto loaded = AXFixtureApplication::fromJSON(json);
    ASSERT_TRUE(loaded.ok()) << loaded.error().description();
    (*loaded)->registerInProcess();
    // The first step from the application element lands on "Row 0", so walked is one ahead of the
    // row number.
    auto current = AXUIElement::application(40002)->nextElementsWithCount(1);
    size_t walked = 0;
    // The walk ends only when the last element answers an empty list. Each step starts at the
    // element just reached, which makes 10000 separate requests.
    while (!current.empty()) {
        ++walked;
        // Counting from one, the 9999th element is "Row 9998". Checking near the end catches rows
        // skipped or visited twice on the way.
        if (walked == 9999) {
            EXPECT_EQ(current[0]->stringForAttribute(kAXLabelAttribute), "Row 9998");
        }
        current = current[0]->nextElementsWithCount(1);
    }
    EXPECT_EQ(walked, 10000u);
    (*loaded)->unregisterInProcess();
}

TEST_F(AXElementTest, ActionsAreLoggedAndDeadElementsAnswerFalse) {
    EXPECT_EQ(element(12)->boolForAttribute(kAXSupportsActivateAttribute), true);
    // The answer is a present false, not an absent value, so callers can tell "no" from "not
    // known".
    EXPECT_EQ(element(10)->boolForAttribute(kAXSupportsActivateAttribute), false);  // not accessible: no actions
    EXPECT_TRUE(element(12)->performAXAction(kAXActivateAction));
    // A refused action is still written to the log, as the entries checked below show.
    EXPECT_FALSE(element(12)->performAXAction(kAXIncrementAction));  // a button has none
    std::vector<std::pair<AXNotification, plist::Value>> posted;
    // Set after the two button actions, so posted collects only what the slider does.
    app->setNotificationHandler([&](AXNotification kind, const plist::Value& data) { posted.emplace_back(kind, data); });
    auto slider = element(20);
    EXPECT_TRUE(slider->performAXAction(kAXIncrementAction));
    slider->updateCache(kAXValueAttribute);
    // One increment moves this slider from "50" to "60".
    EXPECT_EQ(slider->stringForAttribute(kAXValueAttribute), "60");
    // A single increment posts a single notification, and its data is a reference to the element
    // whose value changed.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, kAXValueChangedNotification);
    EXPECT_EQ(AXElementRef::fromValue(posted[0].second), (AXElementRef{40001, 20}));

    // This proxy is made before the removal, while 12 is looked up anew afterwards. Both must turn
    // invalid, because validity is asked of the application and not remembered by the proxy.
    auto doomed = element(11);
    EXPECT_TRUE(doomed->isValid());
    // Removing the group takes its children 11 and 12 with it.
    app->removeElement(10);
    EXPECT_FALSE(doomed->isValid());
    EXPECT_FALSE(element(12)->isValid());
    EXPECT_FALSE(doomed->performAXAction(kAXActivateAction));
    EXPECT_FALSE(element(12)->stringForAttribute(kAXLabelAttribute));
    // An id the application never had is treated like a removed one, and is logged as well.
    EXPECT_FALSE(AXUIElement::create(AXElementRef{40001, 999})->performAXAction(kAXActivateAction));
    EXPECT_EQ(app->readingOrder(), (std::vector<uint64_t>{1, 20, 30, 40}));
    // Not found anywhere: an application that is not there.
    EXPECT_FALSE(AXUIElement::create(AXElementRef{49999, 1})->performAXAction(kAXActivateAction));

    const auto log = app->actionLog();
    // The five entries are activate and increment on 12, increment on 20, activate on the removed
    // 11 and activate on 999. The action sent to pid 49999 reached no application, so it is not
    // among them.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "com.kestros.test.fixture 40001 action 2010 element 12 \"Over\" ok");
    EXPECT_EQ(log[1], "com.kestros.test.fixture 40001 action 2004 element 12 \"Over\" refused");
    // A removed element no longer has a label to print, hence the empty quotes.
    EXPECT_EQ(log[3], "com.kestros.test.fixture 40001 action 2010 element 11 \"\" dead");
    auto file = root::readFile(AXFixtureApplication::actionLogPath("com.kestros.test.fixture"));
    ASSERT_TRUE(file.ok());
    // Position 0 means the log file begins with this test's first entry, one entry per line. An
    // older entry in front of it would fail the check.
    EXPECT_EQ(file->find(log[0] + "\n"), 0u);
    EXPECT_NE(file->find(log[4]), std::string::npos);
}

TEST_F(AXElementTest, IdentityIsTheElementNotTheProxy) {
    // The two routes, by id and by position, arrive at the same element through different proxy
    // objects.
    auto a = element(12), b = AXUIElement::uiElementAtCoordinate(AXPoint{150, 100});
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(*b));
    // Equal proxies have to hash alike, or a hashed collection would hold one element twice.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*element(11)));
    EXPECT_EQ(a->identifier(), (AXElementIdentifier{40001, 12}));
    auto application = AXUIElement::application(40001);
    // The second half of an application element's identifier is the marker in place of an element
    // id, and that is how it differs from an ordinary element of the same pid.
    EXPECT_EQ(application->identifier()[1], kAXApplicationElementMarker);
    EXPECT_TRUE(application->isApplication());
    EXPECT_FALSE(a->isApplication());
    EXPECT_TRUE(a->isValidForApplication(application));
    // No application is registered under 40002 here; the element belongs to 40001, so the answer
    // is no either way.
    EXPECT_FALSE(a->isValidForApplication(AXUIElement::application(40002)));
}

TEST_F(AXElementTest, TheSystemWideElementListsTheApplicationsFrontFirst) {
    auto second = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.second", "pid": 40003, "frame": [0, 0, 390, 100],
            "elements": [{"id": 5, "label": "Banner", "traits": ["button"], "frame": [0, 0, 390, 100]}]})");
    // The application registered last becomes the front one, which the expected order below
    // depends on.
    ASSERT_TRUE(second.ok());
    (*second)->registerInProcess();
    auto apps = AXUIElement::systemWide()->uiElementsWithAttribute(kAXApplicationsAttribute);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]->pid(), 40003);
    EXPECT_EQ(apps[1]->pid(), 40001);
    auto focused = AXUIElement::systemWide()->uiElementsWithAttribute(kAXFocusedApplicationsAttribute);
    // Only the front application counts as focused, although two are listed.
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(focused[0]->pid(), 40003);
    // The banner application is in front where it draws; below it the fixture answers.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{10, 10})->pid(), 40003);
    // The banner covers y 0 to 100 and its lower edge does not belong to it, so y 100 falls
    // through to the fixture behind.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{150, 100})->pid(), 40001);
    bringInProcessApplicationToFront(40001);
    // Both applications have an element at (10, 10), so the order alone decides which one answers.
    EXPECT_EQ(AXUIElement::uiElementAtCoordinate(AXPoint{10, 10})->pid(), 40001);
    int died = 0;
    registerApplicationDeathCallback(40003, [&] { ++died; });
    // Callbacks are delivered from a queue, so the queue is run before each count. Otherwise a
    // call made too early could go unnoticed.
    drain();
    EXPECT_EQ(died, 0);
    (*second)->unregisterInProcess();
    EXPECT_EQ(applicationsOnScreen().size(), 1u);
    // An element of an application that has gone is invalid, and asking about it is no error.
    EXPECT_FALSE(AXUIElement::create(AXElementRef{40003, 5})->isValid());
    drain();
    EXPECT_EQ(died, 1);
    // Once only: a second unregistration (or a registration again and its end) calls it no more.
    (*second)->unregisterInProcess();
    (*second)->registerInProcess();
    (*second)->unregisterInProcess();
    drain();
    // The callback is used up by the first death. Registering the same pid again does not revive
    // it, so a caller who wants to know of the next death must register anew.
    EXPECT_EQ(died, 1);
}

// A caller may learn of a pid just as its process ends, so registering too late must still produce
// the call; otherwise the caller would wait for a death that has already happened.
TEST_F(AXElementTest, ADeathCallbackForAnApplicationAlreadyGoneIsCalledOnce) {
    int died = 0;
    registerApplicationDeathCallback(49997, [&] { ++died; });
    drain();
    EXPECT_EQ(died, 1);
    EXPECT_TRUE(logs().contains("application 49997 is not there"));
    // A living application's callback waits for its death.
    int living = 0;
    registerApplicationDeathCallback(40001, [&] { ++living; });
    drain();
    // Without this half, a version that called every callback at once would pass.
    EXPECT_EQ(living, 0);
}

TEST_F(AXElementTest, HitTestsTurnThePointOverTheDeviceScreen) {
    // One small button at (10..14, 20..24) of the portrait screen; the device screen is 156 x 195
    // (this application has no frame, so nothing else says how large the screen is).
    auto small = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.small", "pid": 40005,
            "elements": [{"id": 3, "label": "Dot", "traits": ["button"], "frame": [10, 20, 4, 4]}]})");
    // Registered after the fixture, so it is in front of it. That matters because the fixture's
    // title also covers (12, 22).
    ASSERT_TRUE(small.ok());
    (*small)->registerInProcess();
    // Gives 0 for a miss and also for a hit in another application, so the fixture behind cannot
    // be mistaken for the dot. The dot's id is 3, so 0 is free to mean "not it".
    auto at = [](AXPoint p, int32_t orientation) -> uint64_t {
        auto e = AXUIElement::uiElementAtCoordinate(p, orientation);
        return e && e->pid() == 40005 ? e->elementID() : 0;
    };
    // The untouched point is the middle of the dot: 10 + 4 / 2 = 12 and 20 + 4 / 2 = 22. The
    // turned points below all have to come back to it.
    EXPECT_EQ(at(AXPoint{12, 22}, 0), 3u);
    // 3: upside down (device orientation 2).
    EXPECT_EQ(at(AXPoint{144, 173}, 3), 3u);
    // Under 3 both axes are counted from the far side: 156 - 144 = 12 and 195 - 173 = 22. Taken as
    // it is, the same point misses the dot.
    EXPECT_EQ(at(AXPoint{144, 173}, 0), 0u);
    // 2: landscape left (device orientation 3): the portrait top is on the wearer's left.
    EXPECT_EQ(at(AXPoint{22, 144}, 2), 3u);
    // Under 2 the axes swap and the new x is counted from the far side: x = 156 - 144 = 12, y =
    // 22. Under 1 the point would become (144, 173), which shows the two landscape directions are
    // not mixed up.
    EXPECT_EQ(at(AXPoint{22, 144}, 1), 0u);
    // 1: landscape right (device orientation 4): the portrait top is on the wearer's right.
    EXPECT_EQ(at(AXPoint{173, 12}, 1), 3u);
    // Under 1 it is y that is counted from the far side: x = 12, y = 195 - 173 = 22. Under 2 the
    // same point would become (144, 173).
    EXPECT_EQ(at(AXPoint{173, 12}, 2), 0u);
    // Anything else is portrait.
    EXPECT_EQ(at(AXPoint{12, 22}, 7), 3u);
    (*small)->unregisterInProcess();
}

TEST_F(AXElementTest, TheSecureTraitAloneMasksTheValue) {
    // There is no "secure" key here, only the trait. A key ending in "?" scripts the answers of a
    // parameterized attribute, either as one value or as a table with a default.
    auto loaded = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.trait", "pid": 40006,
            "elements": [{"id": 2, "label": "PIN", "value": "1234", "traits": ["secureTextField"],
                          "attributes": {"92508?": "1234", "92600?": {"byParameter": [[1, "12"]], "default": "34"}}}]})");
    ASSERT_TRUE(loaded.ok());
    (*loaded)->registerInProcess();
    auto e = AXUIElement::create(AXElementRef{40006, 2});
    EXPECT_EQ(e->stringForAttribute(kAXValueAttribute), "\u2022\u2022\u2022\u2022");
    // Two characters from position 1 of a four-character value give two bullets.
    auto part = e->objectWithAttribute(kAXValueAttribute, AXValueCreate(AXRange{1, 2}));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->stringValue(), "\u2022\u2022");
    // Scripted parameterized answers of a secure field are masked too.
    EXPECT_EQ(e->objectWithAttribute(92508, plist::Value(0))->stringValue(), "\u2022\u2022\u2022\u2022");
    // Parameter 1 is found in the table and parameter 2 takes the default. Both texts have two
    // characters, and both paths have to mask.
    EXPECT_EQ(e->objectWithAttribute(92600, plist::Value(1))->stringValue(), "\u2022\u2022");
    EXPECT_EQ(e->objectWithAttribute(92600, plist::Value(2))->stringValue(), "\u2022\u2022");
    // A trait given later (as the application changes it) masks too.
    app->changeAttribute(20, kAXTraitsAttribute, plist::Value::unsignedNumber(kAXTraitSecureTextField, plist::NumberKind::ULongLong));
    // The slider's value "50" becomes two bullets as soon as its traits say it is secure. The mask
    // is therefore decided when the value is read, not when the fixture is loaded.
    EXPECT_EQ(element(20)->stringForAttribute(kAXValueAttribute), "\u2022\u2022");
    (*loaded)->unregisterInProcess();
}

TEST_F(AXElementTest, TheSystemShellIsListedLastAndOnlyWhenItIsThere) {
    // Without a shell the last entry is just the back-most application.
    auto apps = AXUIElement::systemWide()->uiElementsWithAttribute(kAXApplicationsAttribute);
    // With one ordinary application there is one entry, so a missing shell leaves no empty place
    // in the list.
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]->pid(), 40001);
    // What makes this application the shell is its bundle identifier alone.
    auto shell = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40007,
            "elements": [{"id": 1, "label": "Clock", "traits": ["button"], "frame": [0, 0, 100, 100]}]})");
    ASSERT_TRUE(shell.ok());
    (*shell)->registerInProcess();  // most recently registered: in front, but still listed last
    apps = AXUIElement::systemWide()->uiElementsWithAttribute(kAXApplicationsAttribute);
    ASSERT_EQ(apps.size(), 2u);
    // Plain front-first order would put 40007 here, as it was registered last.
    EXPECT_EQ(apps[0]->pid(), 40001);
    EXPECT_EQ(apps[1]->pid(), 40007);
    EXPECT_EQ(applicationsOnScreen().back().bundleIdentifier, kAXSystemShellBundleIdentifier);
    (*shell)->unregisterInProcess();
}

TEST_F(AXElementTest, ReferencesToOtherProcessesAreTakenOnlyWhereTheyBelong) {
    using V = plist::Value;
    // Attributes 2024, 2113 and 2066 stand for ordinary references, and kAXRemoteParentAttribute
    // is the one tested here that may point into another process.
    app->changeAttribute(12, 2024, AXElementRef{40009, 4}.toValue());           // another app's element
    app->changeAttribute(12, 2113, V::array({AXElementRef{40001, 11}.toValue(), AXElementRef{40009, 4}.toValue()}));
    app->changeAttribute(12, kAXRemoteParentAttribute, AXElementRef{40009, 4}.toValue());
    app->changeAttribute(12, 2066, AXElementRef{0, 0}.toValue());              // the system-wide element
    // Made after the changes, so nothing from before them can be cached.
    auto e = element(12);
    EXPECT_FALSE(e->uiElementForAttribute(2024));
    EXPECT_TRUE(logs().contains("dropping a reference to pid 40009 element 4 in attribute 2024"));
    // A list loses only the foreign entry; the application's own element 11 is kept.
    EXPECT_EQ(ids(e->uiElementsWithAttribute(2113)), (std::vector<uint64_t>{11}));
    auto remote = e->uiElementForAttribute(kAXRemoteParentAttribute);
    ASSERT_TRUE(remote);
    // The foreign reference arrives with its pid and id unchanged, so the proxy speaks to process
    // 40009 from here on.
    EXPECT_EQ(remote->axElement(), (AXElementRef{40009, 4}));
    // The reference {0, 0} is not accepted from an ordinary attribute, so an application cannot
    // pass off the system-wide element as one of its own.
    EXPECT_FALSE(e->uiElementForAttribute(2066));
    // The application's own references pass.
    EXPECT_EQ(e->uiElementForAttribute(kAXParentAttribute)->elementID(), 10u);
}

TEST_F(AXElementTest, TheApplicationElementTakesItsActions) {
    auto math = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.math", "name": "Math", "pid": 40008,
            "elements": [{"id": 1, "label": "Sum", "traits": ["mathEquation"],
                          "math": {"kind": "number", "text": "2"}}]})");
    ASSERT_TRUE(math.ok());
    (*math)->registerInProcess();
    auto application = AXUIElement::application(40008);
    // The action is accepted because the fixture has an element with a math expression.
    EXPECT_TRUE(application->performAXAction(kAXExpandMathEquationAction, plist::Value::dictionary({})));
    EXPECT_FALSE(application->performAXAction(kAXActivateAction));
    auto log = (*math)->actionLog();
    // Both the accepted and the refused action are logged. The application appears as element 0
    // with its own name as label, and "value" is printed only when the action carried one, as the
    // two lines show.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "com.kestros.test.math 40008 action 2033 element 0 \"Math\" value {} ok");
    EXPECT_EQ(log[1], "com.kestros.test.math 40008 action 2010 element 0 \"Math\" refused");
    // The fixture's application element did what it lists, nothing else (no math: nothing).
    EXPECT_FALSE(AXUIElement::application(40001)->performAXAction(kAXExpandMathEquationAction));
    (*math)->unregisterInProcess();
}

// Works on the fixture object without registering it, so the plain copy calls are checked with no
// proxy or cache between.
TEST(AXFixtureReferences, ServingAsAnotherPidMovesTheFixturesReferences) {
    auto loaded = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.refs", "pid": 4242, "elements": [
            {"id": 1, "label": "A", "attributes": {
               "2066": {"AXElementToken": true, "AXElementPid": 4242, "AXElementID": 2},
               "2113": [{"AXElementToken": true, "AXElementPid": 0, "AXElementID": 2},
                        {"AXElementToken": true, "AXElementPid": 77, "AXElementID": 9}],
               "95222?": {"byParameter": [[[1, 0, null], [{"AXElementToken": true, "AXElementPid": 4242, "AXElementID": 2}]]],
                          "default": []},
               "92508?": "every parameter"}},
            {"id": 2, "label": "B"}]})");
    ASSERT_TRUE(loaded.ok()) << loaded.error().description();
    auto app = *loaded;
    // References to the old pid 4242 and to pid 0 are rewritten to 5151, in plain attributes, in
    // lists and inside scripted answers. Left alone they would point to a process that does not
    // serve these elements.
    app->setPid(5151);
    EXPECT_EQ(AXElementRef::fromValue(*app->copyAttribute(1, 2066)), (AXElementRef{5151, 2}));
    auto list = app->copyAttribute(1, 2113);
    ASSERT_TRUE(list && list->size() == 2);
    EXPECT_EQ(AXElementRef::fromValue((*list)[size_t(0)]), (AXElementRef{5151, 2}));   // pid 0: the fixture's own
    EXPECT_EQ(AXElementRef::fromValue((*list)[size_t(1)]), (AXElementRef{77, 9}));     // another process stays
    using V = plist::Value;
    // The parameter is compared as a whole value: [1, 0, null] matches the table entry, with V()
    // as the null.
    auto next = app->copyParameterizedAttribute(1, 95222, V::array({V(1), V(0), V()}));
    ASSERT_TRUE(next && next->isArray() && next->size() == 1);
    EXPECT_EQ(AXElementRef::fromValue((*next)[size_t(0)]), (AXElementRef{5151, 2}));
    auto other = app->copyParameterizedAttribute(1, 95222, V::array({V(2), V(0), V()}));
    ASSERT_TRUE(other);
    // [2, 0, null] is not in the table, so the default answers: an empty list, which is present
    // and not the same as no value.
    EXPECT_EQ(other->size(), 0u);
    // A "?" entry that is a bare value answers alike for whatever parameter is asked.
    EXPECT_EQ(app->copyParameterizedAttribute(1, 92508, V(3)), V("every parameter"));
    // A bad "<n>?" entry is an error, not a crash.
    EXPECT_FALSE(AXFixtureApplication::fromJSON(
                     R"({"bundleIdentifier": "b", "elements": [{"attributes": {"95222?": {"byParameter": [1]}}}]})")
                     .ok());
    // A "?" without a number in front names no attribute.
    EXPECT_FALSE(AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "b", "elements": [{"attributes": {"?": 1}}]})").ok());
    app->setName("Renamed");
    // Element 0 stands for the application, whose label is its name, so renaming changes it.
    EXPECT_EQ(app->copyAttribute(0, kAXLabelAttribute), V("Renamed"));
}

TEST_F(AXElementTest, PointsConvertFromAWindowContext) {
    auto e = element(40);
    // The fixture's "context": 7 on element 40 is what this attribute reports, and it links the
    // element to the context listed with its origin.
    EXPECT_EQ(e->numberForAttribute(kAXWindowContextIdAttribute), 7.0);
    auto sw = AXUIElement::systemWide();
    // Converting adds the context's origin (100, 200), so (1, 2) becomes (101, 202). The way back
    // subtracts it.
    EXPECT_EQ(sw->convertPointFromContext(AXPoint{1, 2}, 7), (AXPoint{101, 202}));
    EXPECT_EQ(sw->convertPointToContext(AXPoint{101, 202}, 7), (AXPoint{1, 2}));
    // Only the position moves; the width 3 and height 4 stay.
    EXPECT_EQ(sw->convertRectFromContext(AXRect{1, 2, 3, 4}, 7), (AXRect{101, 202, 3, 4}));
    EXPECT_EQ(sw->convertPathFromContext({AXPoint{0, 0}, AXPoint{5, 5}}, 7),
              (std::vector<AXPoint>{AXPoint{100, 200}, AXPoint{105, 205}}));
    // An unknown context leaves the point as it is.
    EXPECT_EQ(sw->convertPointFromContext(AXPoint{1, 2}, 99), (AXPoint{1, 2}));
}

TEST_F(AXElementTest, SyntheticTouchesGoThroughTheEventServer) {
    // The event server is shared by the process, so events left by another test would break the
    // counts below.
    AXEventServer::resetForTests();
    auto sw = AXUIElement::systemWide();
    using V = plist::Value;
    // A tap at a point of window context 7 (origin 100, 200), lifted 0.1 s later.
    ASSERT_TRUE(sw->performAXAction(kAXPerformSimpleTapAction,
                                    V::array({AXValueCreate(AXPoint{5, 6}), V::real(0.5), V(7), V::real(0.1)})));
    auto posted = AXEventServer::shared().postedEvents();
    // Only the finger-down has been posted so far. The lift waits for its delay, which runs on the
    // test's own clock.
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].record.handInfo);
    EXPECT_EQ(posted[0].record.handInfo->eventType, kAXHandEventFingerDown);
    // The point was given relative to context 7 and is posted in screen coordinates: 5 + 100 = 105
    // and 6 + 200 = 206.
    EXPECT_EQ(posted[0].record.handInfo->paths.at(0).location, (AXPoint{105, 206}));
    EXPECT_EQ(posted[0].record.contextID, 7u);
    // Moves the test's clock by exactly the 0.1 s delay, which makes the lift due.
    advance(std::chrono::milliseconds(100));
    // The lift need not be posted by the time the clock call returns, so its arrival is polled
    // for. The check is fatal because the next line reads the second event.
    ASSERT_TRUE(testing::pollUntil([] { return AXEventServer::shared().postedEvents().size() == 2; }));
    EXPECT_EQ(AXEventServer::shared().postedEvents()[1].record.handInfo->eventType, kAXHandEventFingerLift);
    EXPECT_TRUE(sw->performAXAction(kAXPostFingerDragAction, V::array({AXValueCreate(AXPoint{1, 1}), V::real(1), V(0)})));
    EXPECT_TRUE(sw->performAXAction(kAXPostFingerLiftAction, V::array({AXValueCreate(AXPoint{1, 1}), V(0)})));
    // Two events from the tap plus one drag and one lift make four; these single actions post at
    // once.
    EXPECT_EQ(AXEventServer::shared().postedEvents().size(), 4u);
    // Any 32-bit window context id is taken (an unknown one leaves the point as it is).
    EXPECT_TRUE(sw->performAXAction(kAXPostFingerLiftAction, V::array({AXValueCreate(AXPoint{1, 1}), V(int64_t(UINT32_MAX))})));
    ASSERT_EQ(AXEventServer::shared().postedEvents().size(), 5u);
    EXPECT_EQ(AXEventServer::shared().postedEvents()[4].record.contextID, UINT32_MAX);
    // One more than UINT32_MAX no longer fits a 32-bit id. It is refused, not cut down, which
    // would turn it into context 0.
    EXPECT_FALSE(sw->performAXAction(kAXPostFingerLiftAction, V::array({AXValueCreate(AXPoint{1, 1}), V(int64_t(UINT32_MAX) + 1)})));
    // Malformed values post nothing; elements do not post touches.
    EXPECT_FALSE(sw->performAXAction(kAXPerformSimpleTapAction, V::array({V("here"), V(1), V(0), V(0)})));
    // The array has the right shape, but NaN is no usable number, so the whole action is turned
    // down.
    EXPECT_FALSE(sw->performAXAction(kAXPostFingerTouchAction, V::array({AXValueCreate(AXPoint{1, 1}), V::real(NAN), V(0)})));
    EXPECT_FALSE(sw->performAXAction(kAXPostFingerTouchAction));
    EXPECT_FALSE(element(12)->performAXAction(kAXPostFingerTouchAction,
                                              V::array({AXValueCreate(AXPoint{1, 1}), V::real(1), V(0)})));
    // Still five: none of the refused actions posted anything, not even in part.
    EXPECT_EQ(AXEventServer::shared().postedEvents().size(), 5u);
}

// Runs without any entitlement being given to the process, unlike the remote tests further down,
// so the refusals can be seen.
class AXUnentitledTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(AXUnentitledTest, AnApplicationRegistersButAnUnentitledProcessGetsNeitherListNorElements) {
    // Declared before the served application, so it is destroyed after it and the application
    // still has a server while it goes away.
    AXSystemServer server;
    ASSERT_TRUE(server.start().ok());
    auto app = AXFixtureApplication::fromJSON(kFixture);
    ASSERT_TRUE(app.ok());
    (*app)->setPid(getpid());
    // The fixture takes this process's pid first, because the server identifies an application by
    // the process that registers it.
    auto served = AXApplicationServer::create((*app)->info(), *app);
    ASSERT_TRUE(served->registerWithSystemServer(true).ok());
    EXPECT_TRUE(logs().contains("application com.kestros.test.fixture registered by pid " + std::to_string(getpid())));
    // This test process holds no accessibility entitlement.
    EXPECT_FALSE(copyRegisteredApplications().ok());
    EXPECT_TRUE(logs().contains("refusing the application list to pid"));
    // With no provider handed out, the read below finds no one to ask and answers absent.
    EXPECT_FALSE(providerForPid(getpid()));
    EXPECT_TRUE(logs().contains("refusing an application's elements to pid"));
    EXPECT_FALSE(AXUIElement::create(AXElementRef{getpid(), 12})->stringForAttribute(kAXLabelAttribute));
    EXPECT_FALSE(bringApplicationToFront("com.kestros.test.fixture").ok());
    // None of the refused requests got as far as performing an action on the application.
    EXPECT_TRUE((*app)->actionLog().empty());
}

// An application whose reads hang until released (a stuck main thread).
class HangingProvider : public AXElementProvider {
public:
    int32_t pid() const override { return getpid(); }
    // Counts the request, then blocks its thread until release() is called. The wait gives up the
    // mutex while it sleeps, so release() can take it. Once released, reads answer "late" without
    // blocking.
    std::optional<plist::Value> copyAttribute(uint64_t, AXAttribute) override {
        std::unique_lock l(m);
        ++asked;
        cv.notify_all();
        // The condition is checked again on each wake-up, so the notify just above and spurious
        // wake-ups do not end the wait early.
        cv.wait(l, [&] { return released; });
        return plist::Value("late");
    }
    std::optional<plist::Value> copyParameterizedAttribute(uint64_t, AXAttribute, const plist::Value&) override { return {}; }
    bool setAttribute(uint64_t, AXAttribute, const plist::Value&) override { return false; }
    bool performAction(uint64_t, AXAction, const plist::Value&) override { return false; }
    // The element has to count as alive, so that an unanswered read is put down to the hang and
    // not to a dead element.
    bool isValid(uint64_t) override { return true; }
    std::optional<uint64_t> hitTest(AXPoint, uint64_t) override { return {}; }
    std::vector<uint64_t> nextElements(uint64_t, uint32_t, bool) override { return {}; }
    std::optional<AXPoint> convertPoint(AXPoint, uint32_t, bool) override { return {}; }
    // There is no way back: released stays true, which lets both the blocked reads and the later
    // ones finish.
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
    // Guards asked and released, which are touched from the serving threads and from the test.
    std::mutex m;
    std::condition_variable cv;
    int asked = 0;
    bool released = false;
};

// The application served over QPC by this very process (entitled as assistive technology), the
// system-wide server in process too: the reading side is the remote one.
class AXRemoteElementTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The entitlement must be in place before the first connection is made, as it is what lets
        // this process read elements.
        ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kAXAPIEntitlement, plist::Value(true)}})));
        server = std::make_unique<AXSystemServer>();
        ASSERT_TRUE(server->start().ok());
    }
    void TearDown() override {
        // This process's connection to its own served elements ends with the application: wait
        // for that, so the next test connects afresh.
        std::atomic<bool> gone{false};
        // The callback is registered before the application goes, so that its end is what triggers
        // it.
        if (served) registerApplicationDeathCallback(getpid(), [&] { gone = true; });
        // Remembered here because served is null after the reset, and a test that served nothing
        // has no death to wait for.
        const bool hadServed = served != nullptr;
        served.reset();
        if (hadServed) {
            EXPECT_TRUE(runMainUntil([&] { return gone.load(); }));
        }
        // The server goes after the application, so the death can still be reported. A test may
        // have reset it already, and resetting a null pointer does nothing.
        server.reset();
        ThreadedDeviceTest::TearDown();
    }
    // Death callbacks come on the main queue: runs it until condition holds (bounded real time).
    bool runMainUntil(const std::function<bool()>& condition) {
        std::atomic<bool> stop{false};
        // Posts an empty block about every 5 ms so that the run loop below keeps returning.
        // Without it the loop could sleep forever on a quiet queue, and neither the condition nor
        // the deadline would be looked at again.
        std::thread waker([&] {
            while (!stop) {
                dispatch::Queue::main()->async([] {});
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto loop = runloop::RunLoop::main();
        // Checked before the first run, so a condition that already holds returns without touching
        // the loop.
        bool held = condition();
        while (!held && std::chrono::steady_clock::now() < deadline) {
            loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
            held = condition();
        }
        // Must come before the join, or the waker would never leave its loop. Both must happen
        // before returning, since the thread refers to the local flag.
        stop = true;
        waker.join();
        return held;
    }
    // Offers the provider as this process's own application. The fatal checks inside end only this
    // helper, not the test that called it.
    void serve(AXElementProviderPtr provider, const std::string& bundle) {
        AXApplicationInfo info;
        info.pid = getpid();
        info.bundleIdentifier = bundle;
        info.name = bundle;
        // Kept in a member so that the application stays registered for the whole test and
        // TearDown can end it.
        served = AXApplicationServer::create(info, std::move(provider));
        ASSERT_TRUE(served->registerWithSystemServer(true).ok());
    }
    AXFixtureApplicationPtr fixture() {
        auto loaded = AXFixtureApplication::fromJSON(kFixture);
        // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(loaded.ok());
        (*loaded)->setPid(getpid());
        return *loaded;
    }
    std::unique_ptr<AXSystemServer> server;
    std::shared_ptr<AXApplicationServer> served;
};

TEST_F(AXRemoteElementTest, LongAttributeListsAreAskedInPiecesTheApplicationTakes) {
    serve(fixture(), "com.kestros.test.remote");
    auto e = AXUIElement::create(AXElementRef{getpid(), 12});
    std::vector<AXAttribute> many;
    // Fills the list with 5000 numbers the fixture has no value for. The label goes last, so it is
    // cached only if the final piece is asked for as well.
    for (AXAttribute a = 100000; many.size() < 5000; ++a) many.push_back(a);
    many.push_back(kAXLabelAttribute);
    e->updateCacheWithAttributes(many);
    EXPECT_EQ(e->cachedAttributes().count(kAXLabelAttribute), 1u);
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "Over");
    // A walk longer than one request goes on where the previous answer stopped.
    EXPECT_EQ(AXUIElement::create(AXElementRef{getpid(), 1})->nextElementsWithCount(5000).size(), 5u);
}

TEST_F(AXRemoteElementTest, AHungApplicationIsWaitedForAtMostThePeerWait) {
    // The test keeps its own pointer beside the server's, because it has to call release() later.
    auto hanging = std::make_shared<HangingProvider>();
    serve(hanging, "com.kestros.test.hanging");
    auto e = AXUIElement::create(AXElementRef{getpid(), 7});
    // A hung application: the read gives up after the peer wait, logged, and answers none.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(e->stringForAttribute(kAXHintAttribute));
    // An upper bound only: the provider would block for good, so returning at all shows that the
    // reader stopped waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(logs().contains("did not answer \"get\""));
    // A list read that is not answered caches nothing: the reads after it ask again.
    e->updateCacheWithAttributes({kAXLabelAttribute});
    // Caching an unanswered attribute as absent would hide the label even after the application
    // recovers.
    EXPECT_EQ(e->cachedAttributes().count(kAXLabelAttribute), 0u);
    // Frees the requests still blocked in the provider as well as letting new ones through; left
    // waiting, they would hold their threads into TearDown.
    hanging->release();
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "late");
    // Nor does a single read that was not answered: the hint is asked again, not taken as absent.
    EXPECT_EQ(e->stringForAttribute(kAXHintAttribute), "late");
}

TEST_F(AXRemoteElementTest, ARefusedListLeavesTheCacheToAskAgain) {
    serve(fixture(), "com.kestros.test.remote");
    auto e = AXUIElement::create(AXElementRef{getpid(), 12});
    // An attribute number the application refuses ("a positive integer") spoils the whole list.
    e->updateCacheWithAttributes({kAXLabelAttribute, -5});
    EXPECT_TRUE(logs().contains("refused a request"));
    // The label itself was a valid request, but it shared the list with -5, and no part of a
    // refused list is cached.
    EXPECT_EQ(e->cachedAttributes().count(kAXLabelAttribute), 0u);
    // Asked for on its own, the label is answered, so the refusal did not harm the connection.
    EXPECT_EQ(e->stringForAttribute(kAXLabelAttribute), "Over");
}

TEST_F(AXRemoteElementTest, AnUnregisteredApplicationsDeathCallbacksFire) {
    serve(fixture(), "com.kestros.test.remote");
    std::atomic<int> died{0};
    registerApplicationDeathCallback(getpid(), [&] { ++died; });
    // A successful read first, so that a working connection exists when the application ends.
    EXPECT_EQ(AXUIElement::create(AXElementRef{getpid(), 12})->stringForAttribute(kAXLabelAttribute), "Over");
    EXPECT_EQ(died.load(), 0);
    served->unregister();
    ASSERT_TRUE(runMainUntil([&] { return died.load() == 1; }));
    // A new proxy is used, so the absent label comes from the application being gone and not from
    // a cache.
    EXPECT_FALSE(AXUIElement::create(AXElementRef{getpid(), 12})->stringForAttribute(kAXLabelAttribute));
    // A marker block is queued behind whatever the main queue already holds. Once it has run, a
    // second death callback queued before it would have run too, so the count below is final.
    std::atomic<bool> later{false};
    dispatch::Queue::main()->async([&] { later = true; });
    ASSERT_TRUE(runMainUntil([&] { return later.load(); }));
    EXPECT_EQ(died.load(), 1);
}

TEST_F(AXRemoteElementTest, TheApplicationRefusesAnUnentitledReader) {
    serve(fixture(), "com.kestros.test.remote");
    // The endpoint, asked while entitled; then the entitlement goes before the reader connects.
    auto client = qpc::qpc_connection_create_mach_service(kAXSystemServerService, nullptr, 0);
    // The connection is built by hand to control when the endpoint is fetched and when the reader
    // connects, which a proxy would do in one go.
    qpc::qpc_connection_set_event_handler(client, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(client);
    // Asks the system server for the connection endpoint of the application served under this pid.
    auto ask = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(ask, "op", "appEndpoint");
    qpc::qpc_dictionary_set_int64(ask, "pid", getpid());
    auto reply = qpc::qpc_connection_send_message_with_reply_sync(client, ask);
    auto endpoint = qpc::qpc_dictionary_get_value_of_type(reply, "endpoint", qpc::QPC_TYPE_ENDPOINT);
    ASSERT_TRUE(endpoint);
    // Dropped only after the server has handed out the endpoint, so the refusal that follows must
    // come from the application itself.
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({})));
    auto reader = qpc::qpc_connection_create_from_endpoint(endpoint);
    qpc::qpc_connection_set_event_handler(reader, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(reader);
    // The message is an ordinary label read that an entitled reader gets answered, so its shape
    // gives no reason to refuse it.
    auto get = qpc::fromPlist(plist::Value::dictionary(
        {{"op", plist::Value("get")}, {"element", plist::Value(12)}, {"attribute", plist::Value(kAXLabelAttribute)}}));
    auto answer = qpc::qpc_connection_send_message_with_reply_sync(reader, get);
    // A refusal is not an empty reply: what comes back is no dictionary at all.
    EXPECT_NE(qpc::qpc_get_type(answer), qpc::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(logs().contains("application com.kestros.test.remote: refusing pid " + std::to_string(getpid()) + ": not entitled"));
    qpc::qpc_connection_cancel(reader);
    qpc::qpc_connection_cancel(client);
}

TEST_F(AXRemoteElementTest, TheSystemWideProxyOutlivesTheServersPid) {
    auto local = AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.test.local", "pid": 40011, "elements": [{"id": 1, "label": "L"}]})");
    ASSERT_TRUE(local.ok());
    (*local)->registerInProcess();
    auto sw = AXUIElement::systemWide();
    // While the server runs, the system-wide proxy carries the server's pid, which is this
    // process's own.
    EXPECT_EQ(sw->pid(), getpid());
    // The server goes; a new system-wide proxy is made meanwhile (it knows no server pid).
    server.reset();
    auto later = AXUIElement::systemWide();
    // With no server to name, the pid is 0, so two system-wide proxies can differ in pid.
    EXPECT_EQ(later->pid(), 0);
    // The long-lived proxy is still the system-wide element.
    EXPECT_TRUE(sw->isSystemWide());
    // Equality and hash must therefore not depend on the pid for the system-wide element, or a
    // stored proxy would stop matching after the server ends.
    EXPECT_TRUE(sw->isEqual(*later));
    EXPECT_EQ(sw->hash(), later->hash());
    auto apps = sw->uiElementsWithAttribute(kAXApplicationsAttribute);
    ASSERT_FALSE(apps.empty());
    // The in-process application is still listed with the server gone.
    EXPECT_EQ(apps[0]->pid(), 40011);
    (*local)->unregisterInProcess();
}

TEST(AXBoxedValues, RoundTripAndRejectOtherShapes) {
    EXPECT_EQ(AXValueGetPoint(AXValueCreate(AXPoint{1.5, -2})), (AXPoint{1.5, -2}));
    EXPECT_EQ(AXValueGetRect(AXValueCreate(AXRect{1, 2, 3, 4})), (AXRect{1, 2, 3, 4}));
    EXPECT_EQ(AXValueGetSize(AXValueCreate(AXSize{3, 4})), (AXSize{3, 4}));
    EXPECT_EQ(AXValueGetRange(AXValueCreate(AXRange{5, 2})), (AXRange{5, 2}));
    // A point is not widened to a rectangle, nor a rectangle cut to a point: the type tag has to
    // match the getter.
    EXPECT_FALSE(AXValueGetRect(AXValueCreate(AXPoint{1, 2})));
    EXPECT_FALSE(AXValueGetPoint(AXValueCreate(AXRect{1, 2, 3, 4})));
    // The tag says point but y is missing, which makes the whole value absent instead of taking 0
    // for it.
    EXPECT_FALSE(AXValueGetPoint(plist::Value::dictionary({{kAXValueTypeKey, plist::Value(1)}, {"x", plist::Value(1)}})));
    EXPECT_FALSE(AXValueGetPoint(plist::Value::dictionary(
        {{kAXValueTypeKey, plist::Value(1)}, {"x", plist::Value::real(NAN)}, {"y", plist::Value(1)}})));
    // The tag and both fields are there, but a range cannot have a negative length.
    EXPECT_FALSE(AXValueGetRange(plist::Value::dictionary(
        {{kAXValueTypeKey, plist::Value(4)}, {"location", plist::Value(1)}, {"length", plist::Value(-1)}})));
    EXPECT_FALSE(AXValueGetRange(plist::Value("range")));
}

TEST(AXFixtureJSON, BadFixturesAreErrorsNotCrashes) {
    // Each entry spoils one thing: the JSON itself, the bundle identifier, a trait name, a
    // repeated or negative id, a frame's length or size, a label's type, an attribute key, a
    // fraction without parts, pid 0, or a context without origin.
    for (const char* bad : {
             "", "[]", "{", R"({"name": "no bundle"})", R"({"bundleIdentifier": 5})",
             R"({"bundleIdentifier": "b", "elements": {}})",
             R"({"bundleIdentifier": "b", "elements": [{"traits": ["flying"]}]})",
             R"({"bundleIdentifier": "b", "elements": [{"id": 1}, {"id": 1}]})",
             R"({"bundleIdentifier": "b", "elements": [{"id": -3}]})",
             R"({"bundleIdentifier": "b", "elements": [{"frame": [1, 2, 3]}]})",
             R"({"bundleIdentifier": "b", "elements": [{"frame": [1, 2, -3, 4]}]})",
             R"({"bundleIdentifier": "b", "elements": [{"label": 3}]})",
             R"({"bundleIdentifier": "b", "elements": [{"attributes": {"x": 1}}]})",
             R"({"bundleIdentifier": "b", "elements": [{"math": {"kind": "fraction", "children": []}}]})",
             R"({"bundleIdentifier": "b", "pid": 0})",
             R"({"bundleIdentifier": "b", "contexts": [{"id": 1}]})",
         }) {
        EXPECT_FALSE(AXFixtureApplication::fromJSON(bad).ok()) << bad;
    }
    // Builds 200 elements nested in one another. The text is well formed, so it is the depth that
    // is refused, before recursion over it can become a problem.
    std::string deep = R"({"bundleIdentifier": "b", "elements": [)";
    for (int i = 0; i < 200; ++i) deep += R"({"children": [)";
    for (int i = 0; i < 200; ++i) deep += "]}";
    deep += "]}";
    EXPECT_FALSE(AXFixtureApplication::fromJSON(deep).ok());
    // Assigned ids skip the explicit ones.
    auto ok = AXFixtureApplication::fromJSON(R"({"bundleIdentifier": "b", "elements": [{"label": "a"}, {"id": 1, "label": "b"}]})");
    ASSERT_TRUE(ok.ok()) << ok.error().description();
    // The first element has no id and would get 1, but the second claims 1 explicitly, so it gets
    // 2. The reading order still follows the document.
    EXPECT_EQ((*ok)->readingOrder(), (std::vector<uint64_t>{2, 1}));
}

TEST(AXElementWire, BadMessagesAreRefusedGoodOnesAnswered) {
    auto app = AXFixtureApplication::fromJSON(kFixture);
    ASSERT_TRUE(app.ok());
    // Hands a message straight to the handler, with no connection in between, so the reply can be
    // inspected as it is.
    auto ask = [&](const plist::Value& m) { return AXApplicationServer::handleMessage(**app, m); };
    using V = plist::Value;
    for (const V& bad : {V("get"), V::dictionary({}), V::dictionary({{"op", V("explode")}}),
                         V::dictionary({{"op", V("get")}, {"element", V(-1)}, {"attribute", V(2001)}}),
                         V::dictionary({{"op", V("get")}, {"element", V::real(1.5)}, {"attribute", V(2001)}}),
                         V::dictionary({{"op", V("get")}, {"element", V(1)}, {"attribute", V("label")}}),
                         V::dictionary({{"op", V("next")}, {"element", V(1)}, {"count", V(100000)}, {"forward", V(true)}}),
                         V::dictionary({{"op", V("hit")}, {"x", V::real(INFINITY)}, {"y", V(1)}}),
                         V::dictionary({{"op", V("action")}, {"element", V(12)}}),
                         V::dictionary({{"op", V("set")}, {"element", V(30)}, {"attribute", V(2006)}}),
                         V::dictionary({{"op", V("convert")}, {"x", V(1)}, {"y", V(1)}, {"context", V(-7)},
                                        {"toScreen", V(true)}})}) {
        // A malformed request gets a reply with an "error" text. The table covers an unknown
        // operation, negative, fractional and mistyped fields, a count above the limit, a
        // coordinate that is not finite, and missing fields.
        EXPECT_TRUE(ask(bad).getString("error")) << bad.description();
    }
    EXPECT_EQ(ask(V::dictionary({{"op", V("get")}, {"element", V(12)}, {"attribute", V(2001)}})).getString("value"), "Over");
    // An attribute the element does not have is no error: the reply simply lacks "value".
    EXPECT_FALSE(ask(V::dictionary({{"op", V("get")}, {"element", V(12)}, {"attribute", V(9999)}})).contains("value"));
    EXPECT_EQ(ask(V::dictionary({{"op", V("hit")}, {"x", V(150)}, {"y", V(100)}})).getUInt("element"), 12u);
    // Element 0 is the application, so the walk starts at the first element.
    auto next = ask(V::dictionary({{"op", V("next")}, {"element", V(0)}, {"count", V(2)}, {"forward", V(true)}}));
    ASSERT_TRUE(next.getArray("ids"));
    EXPECT_EQ(next["ids"].size(), 2u);
    EXPECT_EQ(ask(V::dictionary({{"op", V("action")}, {"element", V(12)}, {"action", V(2010)}})).getBool("ok"), true);
    auto many = ask(V::dictionary({{"op", V("getMany")}, {"element", V(12)}, {"attributes", V::array({V(2001), V(2002), V(9)})}}));
    // Three attributes were asked for and two come back; the one without a value is left out
    // instead of being sent as null.
    EXPECT_EQ(many["values"].size(), 2u);
}

TEST(AXMathExpression, DescribesSegmentsAndRejectsMalformedTrees) {
    // x² + 1/2, wrapped once in a single-child row.
    auto tree = plist::decodeJson(R"({"kind": "row", "children": [{"kind": "row", "children": [
        {"kind": "power", "children": [{"kind": "identifier", "text": "x"}, {"kind": "number", "text": "2"}]},
        {"kind": "operator", "text": "+"},
        {"kind": "fraction", "children": [{"kind": "number", "text": "1"}, {"kind": "number", "text": "2"}]}]}]})");
    ASSERT_TRUE(tree.ok());
    auto e = AXMathExpression::create(*tree);
    ASSERT_TRUE(e.ok()) << e.error().description();
    EXPECT_EQ((*e)->speakableDescription().text(), "x squared plus fraction 1 over 2 end fraction");
    EXPECT_EQ((*e)->dollarCodeDescription().text(), "$x^{2} + \\frac{1}{2}$");
    // The deepest path is outer row, inner row, power, identifier: four levels.
    EXPECT_EQ((*e)->maximumDepth(), 4u);
    EXPECT_EQ((*e)->subExpressions().size(), 1u);
    // The summary looks through the single-child wrapper and counts the power, the plus and the
    // fraction.
    EXPECT_EQ((*e)->speakableSummary(), "math, 3 items");
    EXPECT_EQ((*e)->speakableSegmentsUpToDepth(1).size(), 1u);
    EXPECT_EQ((*e)->speakableSegmentsUpToDepth(2).size(), 1u);  // the wrapper does not split
    auto three = (*e)->speakableSegmentsUpToDepth(3);
    // At depth 3 the inner row is opened, so its three children become segments of their own.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].text(), "plus");
    // x, 2, plus, 1, 2
    EXPECT_EQ((*e)->speakableSegmentsWithSpeakingStyle(0, 4).size(), 5u);
    // Run attributes: the identifier is spelled, the squared run is higher.
    auto runs = (*e)->speakableDescription().runs;
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(runs[0].speakLiteralCharacters);
    // One number per level, so four for the identifier, which is the first child at every step
    // down.
    EXPECT_EQ(runs[0].treePosition, "0.0.0.0");
    EXPECT_EQ(runs[2].text, "squared");
    EXPECT_EQ(runs[2].pitchInflection, 2);
    for (const char* bad : {R"({"kind": "number"})", R"({"kind": "wave", "text": "x"})", R"([])",
                            R"({"kind": "power", "children": [{"kind": "number", "text": "1"}]})",
                            R"({"kind": "number", "text": "1", "children": []})"}) {
        auto v = plist::decodeJson(bad);
        // The JSON has to parse, so that the failure below is about the tree: no text, an unknown
        // kind, no object, a power with one child, or a number with children.
        ASSERT_TRUE(v.ok()) << bad;
        EXPECT_FALSE(AXMathExpression::create(*v).ok()) << bad;
    }
}

TEST(AXDemoFixtures, TheShippedFixturesLoad) {
    for (const char* name : {"demo.json", "notes.json"}) {
        auto app = AXFixtureApplication::fromFile(std::filesystem::path(AX_FIXTURES_DIR) / name);
        ASSERT_TRUE(app.ok()) << name << ": " << app.error().description();
        EXPECT_FALSE((*app)->readingOrder().empty());
    }
    // Not checked again, since the loop above has already ended the test if this fixture does not
    // load.
    auto demo = AXFixtureApplication::fromFile(std::filesystem::path(AX_FIXTURES_DIR) / "demo.json");
    size_t buttons = 0, sliders = 0, fields = 0;
    for (auto id : (*demo)->readingOrder()) {
        // An element without traits counts as 0 and so adds to none of the three totals.
        const uint64_t traits = (*demo)->copyAttribute(id, kAXTraitsAttribute).value_or(plist::Value(0)).asUInt64();
        buttons += (traits & kAXTraitButton) != 0;
        sliders += (traits & kAXTraitAdjustable) != 0;
        // Counts plain text fields only; a secure field has the text entry trait too and is left
        // out.
        fields += (traits & kAXTraitTextEntry) && !(traits & kAXTraitSecureTextField);
    }
    EXPECT_EQ(buttons, 20u);
    EXPECT_EQ(sliders, 1u);
    EXPECT_EQ(fields, 1u);
}

// The system-wide element keeps the event capture mode and the device orientation the screen
// reader asks for, and refuses values outside their ranges (the last good one stays).
TEST_F(AXElementTest, TheSystemWideElementKeepsTheCaptureModeAndOrientationItIsAsked) {
    // These values are kept for the whole process, so they are cleared before the test and again
    // after it.
    resetSystemWideRequestsForTests();
    // One step of the sequence: the request, whether it is taken, and both stored values
    // afterwards. Checking both each time shows that one action does not disturb the other.
    struct Case {
        AXAction action;
        plist::Value value;
        bool taken;
        int64_t mode;
        int64_t orientation;
    };
    // The rows run in order and build on each other. After mode 2 is taken, 3 and the string "1"
    // are refused and the mode stays 2; after orientation 4, both 0 and 5 are refused and it stays
    // 4.
    const Case cases[] = {
        {5003, plist::Value(int64_t{1}), true, 1, 0},   {5003, plist::Value(int64_t{2}), true, 2, 0},
        {5003, plist::Value(int64_t{3}), false, 2, 0},  {5003, plist::Value("1"), false, 2, 0},
        {5003, plist::Value(int64_t{0}), true, 0, 0},   {5011, plist::Value(int64_t{4}), true, 0, 4},
        {5011, plist::Value(int64_t{0}), false, 0, 4},  {5011, plist::Value(int64_t{5}), false, 0, 4},
        {5011, plist::Value(int64_t{1}), true, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AXUIElement::systemWide()->performAXAction(c.action, c.value), c.taken) << c.action << " " << c.value.asInt64();
        EXPECT_EQ(systemWideEventCaptureMode(), c.mode) << c.action;
        EXPECT_EQ(systemWideRequestedDeviceOrientation(), c.orientation) << c.action;
    }
    resetSystemWideRequestsForTests();
}

TEST_F(AXElementTest, TheSystemWideElementKeepsTheRotationLockItIsAsked) {
    resetSystemWideRequestsForTests();
    EXPECT_EQ(systemWideRotationCapability(), std::nullopt);
    // The lock takes a real boolean only, so the integer 1 is refused and the state stays unset.
    EXPECT_FALSE(AXUIElement::systemWide()->performAXAction(5009, plist::Value(int64_t{1})));
    EXPECT_EQ(systemWideRotationCapability(), std::nullopt);
    EXPECT_TRUE(AXUIElement::systemWide()->performAXAction(5009, plist::Value(false)));
    // Unset and false are kept apart: nullopt means nothing has been asked yet, false is a stored
    // request.
    EXPECT_EQ(systemWideRotationCapability(), std::optional<bool>(false));
    EXPECT_TRUE(AXUIElement::systemWide()->performAXAction(5009, plist::Value(true)));
    EXPECT_EQ(systemWideRotationCapability(), std::optional<bool>(true));
    resetSystemWideRequestsForTests();
}

}  // namespace
}  // namespace kestros::accessibility
