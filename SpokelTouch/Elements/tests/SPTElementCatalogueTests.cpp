/*
 * Checks SPTElement's catalogue of reads, actions and writes against a scripted application: which
 * number each one uses, what it sends along, how the answer is turned into a type and what comes
 * back when the answer is missing or wrong. Much of it is table driven, with a small lambda per
 * row that calls one method. ScriptedApp answers from maps a test fills and records what it is
 * asked; the fixture registers it under kPid before each test. Later parts cover element identity
 * and math equations, which build on the same scripted attributes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXElementProvider.h>
#include <kestros/accessibility/AXMathExpression.h>
#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/dispatch/Semaphore.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

constexpr int32_t kPid = 47011;

// An application that answers exactly what a test scripts and records what it is asked.
class ScriptedApp : public ax::AXElementProvider {
public:
    // Used for both records. In the list of writes the field action holds the attribute number
    // that was written.
    struct Action {
        uint64_t element;
        int32_t action;
        Value value;
    };
    int32_t pid() const override { return kPid; }
    // An attribute that was not scripted gives no answer, so a test sets up just what it is about
    // and the rest reads as absent.
    std::optional<Value> copyAttribute(uint64_t element, ax::AXAttribute attribute) override {
        std::lock_guard l(m);
        ++reads[{element, attribute}];
        auto it = attributes.find({element, attribute});
        if (it == attributes.end()) return std::nullopt;
        return it->second;
    }
    // The parameter is kept even when no answer is scripted, which lets a test check what was sent
    // without inventing a reply. It is kept per attribute and not per element: a later question
    // with the same number replaces it.
    std::optional<Value> copyParameterizedAttribute(uint64_t element, ax::AXAttribute attribute,
                                                    const Value& parameter) override {
        std::lock_guard l(m);
        parameters[attribute] = parameter;
        auto it = answers.find({element, attribute});
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
    bool setAttribute(uint64_t element, ax::AXAttribute attribute, const Value& value) override {
        // Called without the lock, and the write is recorded after the hook returns. A hook that
        // waits therefore leaves room for another write to come in and be recorded first, which is
        // how the focus test would notice a wrong order.
        if (beforeWrite) beforeWrite(element, attribute, value);
        std::lock_guard l(m);
        writes.push_back({element, attribute, value});
        return true;
    }
    bool performAction(uint64_t element, ax::AXAction action, const Value& value) override {
        std::lock_guard l(m);
        // Recorded before the refusal is looked up, so a refused attempt is visible as well. That
        // is how the tests count the attempts when an action moves on to the remote parent.
        performed.push_back({element, action, value});
        auto it = refused.find({element, action});
        return it == refused.end();
    }
    bool isValid(uint64_t) override { return true; }
    std::optional<uint64_t> hitTest(ax::AXPoint, uint64_t) override { return std::nullopt; }
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override {
        std::lock_guard l(m);
        // An element without a list gets an empty one here. The count is cut to the length of the
        // list: {2, 3, 4} asked for 2 gives {2, 3}, and asking for 10 would give all three.
        auto& list = forward ? following[element] : preceding[element];
        return {list.begin(), list.begin() + std::min<size_t>(count, list.size())};
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint point, uint32_t contextId, bool toScreen) override {
        // Context 7 is the one context that converts. Going to the screen adds {100, 10}, so {1,
        // 2} becomes {101, 12}, and the other direction takes the same amount off.
        if (contextId != 7) return std::nullopt;
        return toScreen ? ax::AXPoint{point.x + 100, point.y + 10} : ax::AXPoint{point.x - 100, point.y - 10};
    }

    void set(uint64_t element, ax::AXAttribute attribute, Value v) {
        std::lock_guard l(m);
        attributes[{element, attribute}] = std::move(v);
    }
    // Answers to questions with a parameter live in a map of their own, apart from set(). They are
    // found by element and number whatever the parameter is.
    void answer(uint64_t element, ax::AXAttribute attribute, Value v) {
        std::lock_guard l(m);
        answers[{element, attribute}] = std::move(v);
    }

    // Held while the scripted maps and the records are touched by the methods above. The tests
    // read the records directly, once the calls or the drain that fill them are done.
    std::mutex m;
    std::map<std::pair<uint64_t, ax::AXAttribute>, Value> attributes;
    std::map<std::pair<uint64_t, ax::AXAttribute>, Value> answers;
    std::map<std::pair<uint64_t, ax::AXAttribute>, int> reads;
    std::map<ax::AXAttribute, Value> parameters;
    std::vector<Action> writes;
    std::vector<Action> performed;
    // Pairs of element and action number that answer false. An action that is not listed here
    // succeeds.
    std::set<std::pair<uint64_t, int32_t>> refused;
    std::map<uint64_t, std::vector<uint64_t>> following, preceding;
    // Called before a write is taken (set before the test's writes begin).
    std::function<void(uint64_t, ax::AXAttribute, const Value&)> beforeWrite;
};

// A reference into this application, in the property list form in which answers carry elements.
Value ref(uint64_t id) { return ax::AXElementRef{kPid, id}.toValue(); }

class SPTElementCatalogueTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        app = std::make_shared<ScriptedApp>();
        ax::AXApplicationInfo info;
        info.pid = kPid;
        info.bundleIdentifier = "com.kestros.scripted";
        ax::registerInProcessApplication(info, app);
        // Element 0 stands for the application itself. Its attribute 3003 gives the bundle
        // identifier that the identity keys further down begin with.
        app->set(0, 3003, Value("com.kestros.scripted"));
    }
    void TearDown() override {
        ax::unregisterInProcessApplication(kPid);
        // The system application's element is kept in static state. Without this reset the test
        // that makes the scripted application the system one would leave its element to the tests
        // after it.
        SPTElement::resetSystemAppElement();
        DeviceTest::TearDown();
    }
    // Builds on a newly created proxy, which starts with an empty cache. A test that changes an
    // attribute and asks element(1) again gets the new value, while a wrapper it kept may still
    // give the old one.
    SPTElementPtr element(uint64_t id) { return SPTElement::elementWithUIElement(ax::AXUIElement::create({kPid, id})); }
    // Gives 0 both for no element and for the application element. Where 0 is the expected id, a
    // test has to check first that there is an element.
    static uint64_t idOf(const SPTElementPtr& e) { return e && e->uiElement() ? e->uiElement()->elementID() : 0; }

    std::shared_ptr<ScriptedApp> app;
};

// Each read: its number, whether it refreshes first, and the reading rendered as text. Every
// read is asked twice with the application's value changed in between: a read that refreshes
// first sees the change, the others keep the cached answer.
struct ReadCase {
    const char* name;
    int32_t attribute;
    // True for a read that has to go back to the application each time because its value can
    // change under a kept wrapper, such as a selection or a system state.
    bool refreshedFirst;
    // The two must come out as different text once read, or the case could not tell a cached
    // answer from a refreshed one; the test checks this for each row.
    Value first, second;
    std::function<std::string(SPTElement&)> read;
};

std::string str(const std::optional<std::string>& s) { return s ? *s : "<none>"; }
std::string str(bool b) { return b ? "yes" : "no"; }
std::string str(const SPTRect& r) { return SPTStringFromRect(r); }
std::string str(const SPTRange& r) { return std::to_string(r.location) + "," + std::to_string(r.length); }
// Cuts the coordinates to whole numbers, so two points that differ by less than 1 can look alike.
// The points in the table are whole.
std::string str(const SPTPoint& p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }
std::string str(const SPTElementPtr& e) {
    return e && e->uiElement() ? std::to_string(e->uiElement()->elementID()) : "<none>";
}
// Puts a semicolon after each entry, so an empty list gives an empty string and the ids 41 and 42
// give "41;42;".
std::string str(const std::vector<SPTElementPtr>& list) {
    std::string s;
    for (const auto& e : list) s += str(e) + ";";
    return s;
}

Value rect(double x, double y, double w, double h) { return ax::AXValueCreate(ax::AXRect{x, y, w, h}); }
Value range(int64_t l, int64_t n) { return ax::AXValueCreate(ax::AXRange{l, n}); }
Value point(double x, double y) { return ax::AXValueCreate(ax::AXPoint{x, y}); }

// The return type of the method picks the overload of str. Numbers have none: an int would turn
// into a bool, and 1 and 2 would both read "yes". Rows for numeric reads therefore write out a
// lambda with std::to_string.
#define READ(fn) [](SPTElement& e) { return str(e.fn()); }

// For each row the first value is scripted and read, then the second is scripted and read through
// the same wrapper. A new wrapper tells what the second value looks like when nothing is cached.
// The hint stays "one" on the old wrapper while a new one says "two"; textCursorFrame shows the
// second rectangle at once. A wrong number in a row also fails, since both values would then read
// as the same fallback.
TEST_F(SPTElementCatalogueTest, EachReadAsksItsNumberAndRefreshesOnlyWhereItShould) {
    const Value s1("one"), s2("two"), t(true), f(false);
    const Value r1 = rect(1, 2, 3, 4), r2 = rect(5, 6, 7, 8);
    const Value g1 = range(1, 2), g2 = range(3, 4);
    const Value p1 = point(10, 20), p2 = point(30, 40);
    const Value e1 = ref(21), e2 = ref(22);
    const Value a1 = Value::array({ref(21), ref(22)}), a2 = Value::array({ref(23)});
    // The scripted values need not have the type that the read returns; it is enough that they
    // come out differently. isMapItem, for one, is scripted with the numbers 3 and 0.
    const ReadCase cases[] = {
        {"hint", 2002, false, s1, s2, READ(hint)},
        {"language", 2008, false, s1, s2, READ(language)},
        {"roleDescription", 2077, false, s1, s2, READ(roleDescription)},
        {"identifier", 5017, false, s1, s2, READ(identifier)},
        {"equivalenceTag", 2071, false, s1, s2, READ(equivalenceTag)},
        {"elementStoredUserLabel", 2060, false, s1, s2, READ(elementStoredUserLabel)},
        {"photoDescription", 2058, false, s1, s2, READ(photoDescription)},
        {"invalidStatus", 2045, false, s1, s2, READ(invalidStatus)},
        {"expandedStatus", 2114, false, Value(1), Value(2), [](SPTElement& e) { return std::to_string(e.expandedStatus()); }},
        {"isRequired", 2029, false, t, f, READ(isRequired)},
        {"isComboBox", 2030, false, t, f, READ(isComboBox)},
        {"isInTableCell", 2034, false, t, f, READ(isInTableCell)},
        {"isAccessibleElement", 2016, false, t, f, READ(isAccessibleElement)},
        {"isRemoteElement", 2046, false, t, f, READ(isRemoteElement)},
        {"isRTL", 3026, false, t, f, READ(isRTL)},
        {"frame", 2003, false, r1, r2, READ(frame)},
        {"centerPoint", 2007, false, p1, p2, READ(centerPoint)},
        {"visiblePoint", 2062, false, p1, p2, READ(visiblePoint)},
        {"textCursorFrame", 2050, true, r1, r2, READ(textCursorFrame)},
        {"windowContextId", 2021, false, Value(7), Value(8), [](SPTElement& e) { return std::to_string(e.windowContextId()); }},
        {"activationDelay", 2052, false, Value(0.5), Value(1.5), [](SPTElement& e) { return std::to_string(e.activationDelay()); }},
        {"delayBeforeUpdatingOnActivation", 2068, false, Value(0.5), Value(1.5),
         [](SPTElement& e) { return std::to_string(e.delayBeforeUpdatingOnActivation()); }},
        {"elementVisibilityAffectsLayout", 2075, false, t, f, READ(elementVisibilityAffectsLayout)},
        {"gesturePracticeRegion", 9000, true, r1, r2, READ(gesturePracticeRegion)},
        {"shouldSpeakMathEquationTrait", 2402, false, t, f, READ(shouldSpeakMathEquationTrait)},
        {"supportsDirectionQuassManipulation", 3030, false, t, f, READ(supportsDirectionQuassManipulation)},
        {"isInternationalKeyboardKey", 3020, false, t, f, READ(isInternationalKeyboardKey)},
        {"allowsAutoAlternativeCharacterActivation", 2073, false, t, f, READ(allowsAutoAlternativeCharacterActivation)},
        {"shouldAnnounceFontInfo", 2051, false, t, f, READ(shouldAnnounceFontInfo)},
        {"shouldStartReadAllOnFocus", 2038, false, t, f, READ(shouldStartReadAllOnFocus)},
        {"shouldSpeakScrollStatusOnEntry", 2074, false, t, f, READ(shouldSpeakScrollStatusOnEntry)},
        {"suppressCustomActionHint", 2103, false, t, f, READ(suppressCustomActionHint)},
        {"supportsPressedState", 2110, false, t, f, READ(supportsPressedState)},
        {"isPressed", 2111, true, t, f, READ(isPressed)},
        {"isAwayAlertItem", 2039, false, t, f, READ(isAwayAlertItem)},
        {"isAwayAlertItemNew", 2040, false, t, f, READ(isAwayAlertItemNew)},
        {"avoidAnnouncingDirectTouchArea", 2037, true, t, f, READ(avoidAnnouncingDirectTouchArea)},
        {"webSearchResultsActive", 2032, true, t, f, READ(webSearchResultsActive)},
        {"lastHitTestNearBorder", 2049, true, t, f, READ(lastHitTestNearBorder)},
        {"mapFeatureType", 2048, false, Value(3), Value(0), READ(isMapItem)},
        {"minValue", 5005, false, Value(1.0), Value(2.0), [](SPTElement& e) { return std::to_string(e.minValue()); }},
        {"maxValue", 5006, false, Value(1.0), Value(2.0), [](SPTElement& e) { return std::to_string(e.maxValue()); }},
        {"absoluteValue", 5011, true, Value(1.0), Value(2.0), [](SPTElement& e) { return std::to_string(e.absoluteValue()); }},
        {"remoteParent", 2092, true, e1, e2, READ(remoteParent)},
        {"isAccessibilityOpaqueElementProvider", 2065, false, t, f, READ(isAccessibilityOpaqueElementProvider)},
        {"opaqueParent", 2066, false, e1, e2, READ(opaqueParent)},
        {"visibleOpaqueElements", 2113, false, a1, a2, READ(visibleOpaqueElements)},
        {"nextContainer", 2014, true, e1, e2, READ(nextContainer)},
        {"previousContainer", 2015, true, e1, e2, READ(previousContainer)},
        {"linkedElement", 2024, true, e1, e2, READ(linkedElement)},
        {"flowToElements", 2033, false, a1, a2, READ(flowToElements)},
        {"headerElements", 2026, false, a1, a2, READ(headerElements)},
        {"summaryElement", 3001, true, e1, e2, READ(summaryElement)},
        {"firstVisibleElementInList", 2013, true, e1, e2, READ(firstVisibleElementInList)},
        {"firstElementInApplication", 3000, true, e1, e2, READ(firstElementInApplication)},
        {"firstElementInApplicationForFocus", 3009, true, e1, e2, READ(firstElementInApplicationForFocus)},
        {"nativeFocusElement", 3024, true, e1, e2, READ(nativeFocusElement)},
        {"nativeFocusPreferredElement", 3027, true, e1, e2, READ(nativeFocusPreferredElement)},
        {"explorerElements", 3022, false, a1, a2, READ(explorerElements)},
        {"accessibleDescendants", 2095, false, a1, a2, READ(accessibleDescendants)},
        {"accessibleAncestor", 2096, true, e1, e2, READ(accessibleAncestor)},
        {"isolatedWindow", 2099, true, e1, e2, READ(isolatedWindow)},
        {"elementCommunityIdentifier", 2100, false, s1, s2, READ(elementCommunityIdentifier)},
        {"textInputElement", 2104, false, e1, e2, READ(textInputElement)},
        {"textInputElementRange", 2124, false, g1, g2, READ(textInputElementRange)},
        {"activeKeyboard", 2076, true, e1, e2, READ(activeKeyboard)},
        {"textOperationsOperator", 2011, true, e1, e2, READ(textOperationsOperator)},
        {"rowRange", 2027, false, g1, g2, READ(rowRange)},
        {"columnRange", 2028, false, g1, g2, READ(columnRange)},
        {"indexPathAsRange", 2078, false, g1, g2, READ(indexPathAsRange)},
        {"focusedApplications", 1102, true, a1, a2, READ(focusedApplications)},
        {"selectedTextRange", 2005, true, g1, g2, READ(selectedTextRange)},
        {"lineStartPosition", 4001, true, Value(3), Value(4), [](SPTElement& e) { return std::to_string(e.lineStartPosition()); }},
        {"lineEndPosition", 4002, true, Value(3), Value(4), [](SPTElement& e) { return std::to_string(e.lineEndPosition()); }},
        {"scrollStatus", 2009, true, s1, s2, READ(scrollStatus)},
        {"pageContent", 2302, false, s1, s2, READ(pageContent)},
        {"showsDualPages", 2304, true, t, f, READ(showsDualPages)},
        {"supportsRangeForLineNumber", 2308, false, t, f, READ(supportsRangeForLineNumber)},
        {"supportsFrameForRange", 2307, false, t, f, READ(supportsFrameForRange)},
        {"url", 2020, false, Value("https://a.example/x"), Value("https://b.example/y"), READ(url)},
        {"webAreaURL", 2105, false, Value("https://a.example/x"), Value("https://b.example/y"), READ(webAreaURL)},
        {"textMarkerSelectionRange", 4005, true, g1, g2, READ(textMarkerSelectionRange)},
        {"isSystemLocked", 1500, true, t, f, READ(isSystemLocked)},
        {"isVoiceControlRunning", 1501, true, t, f, READ(isVoiceControlRunning)},
        {"applicationOrientation", 1503, true, Value(1), Value(3), [](SPTElement& e) { return std::to_string(e.applicationOrientation()); }},
        {"isSystemBatteryLow", 1504, true, t, f, READ(isSystemBatteryLow)},
        {"currentCallState", 1505, true, Value(1), Value(2), [](SPTElement& e) { return std::to_string(e.currentCallState()); }},
        {"isSystemWideGestureInProgress", 1506, true, t, f, READ(isSystemWideGestureInProgress)},
        {"isSystemSleeping", 1507, true, t, f, READ(isSystemSleeping)},
        {"isQuietModeEnabled", 1511, false, t, f, READ(isQuietModeEnabled)},
        {"centerPointOfScreen", 1512, false, p1, p2, READ(centerPointOfScreen)},
        {"isSoftwareKeyboardActive", 3005, true, t, f, READ(isSoftwareKeyboardActive)},
        {"usingHardwareKeyboard", 3007, true, Value("hardware"), Value("software"), READ(usingHardwareKeyboard)},
        {"isCameraIrisOpen", 3008, true, t, f, READ(isCameraIrisOpen)},
        {"isDictationListening", 3010, true, t, f, READ(isDictationListening)},
        {"firstElementInStatusBar", 3011, true, e1, e2, READ(firstElementInStatusBar)},
        {"lastElementInStatusBar", 3012, true, e1, e2, READ(lastElementInStatusBar)},
        {"currentHardwareKeyboardLayout", 3013, true, s1, s2, READ(currentHardwareKeyboardLayout)},
        {"currentSoftwareKeyboardLayout", 3018, true, s1, s2, READ(currentSoftwareKeyboardLayout)},
        {"currentSoftwareKeyboardLanguage", 3019, true, s1, s2, READ(currentSoftwareKeyboardLanguage)},
        {"isSoftwareKeyboardMimic", 3028, false, t, f, READ(isSoftwareKeyboardMimic)},
        {"softwareKeyboardSupportsGestureKeyboard", 5034, false, t, f, READ(softwareKeyboardSupportsGestureKeyboard)},
        {"isTourGuideRunning", 2500, true, t, f, READ(isTourGuideRunning)},
    };
    // The ids start at 101, clear of 21 to 23, which the scripted references name.
    uint64_t id = 100;
    for (const auto& c : cases) {
        ++id;  // a fresh element (and proxy cache) per read
        app->set(id, c.attribute, c.first);
        auto e = element(id);
        const std::string before = c.read(*e);
        app->set(id, c.attribute, c.second);
        const std::string after = c.read(*e);
        auto fresh = element(id);
        const std::string expectedAfter = c.read(*fresh);
        EXPECT_NE(before, expectedAfter) << c.name << ": the two values must read differently";
        // The column decides which of the two readings is right: the new value for a refreshing
        // read, the first one for a cached read. Both directions matter, as an unneeded refresh
        // costs a question to the application.
        EXPECT_EQ(after, c.refreshedFirst ? expectedAfter : before) << c.name;
    }
}

// Answers come from another program and may have the wrong type. Each read then gives its own
// fallback and does not fail: an empty rectangle, no text, false, 0, or for positions and line
// numbers 0x7FFFFFFF, the largest 32-bit signed number.
TEST_F(SPTElementCatalogueTest, WrongTypedAnswersReadAsTheirFallbacks) {
    app->set(1, 2027, Value(12));           // rowRange: a number, no boxed range
    app->set(1, 2003, Value("frame"));      // frame: no boxed rectangle
    app->set(1, 2020, Value("not a url"));  // url: text without a scheme
    app->set(1, 2002, Value(5));            // hint: no text
    app->set(1, 2029, Value("yes"));        // isRequired: no bool
    app->set(1, 2021, Value(-4));           // windowContextId: out of range
    auto e = element(1);
    // Location 0x7FFFFFFF with length 0 stands for no range. A caller has to check for it before
    // calculating with the location, as adding 1 in 32 bits would overflow.
    EXPECT_EQ(e->rowRange(), (SPTRange{0x7FFFFFFF, 0}));
    EXPECT_EQ(e->frame(), SPTRect{});
    EXPECT_EQ(e->url(), std::nullopt);
    EXPECT_EQ(e->hint(), std::nullopt);
    EXPECT_FALSE(e->isRequired());
    EXPECT_EQ(e->windowContextId(), 0u);
    app->answer(1, 92704, Value(3));  // rangeForLineNumber answered with a number
    EXPECT_EQ(e->rangeForLineNumber(2), (SPTRange{0x7FFFFFFF, 0}));
    app->answer(1, 92505, Value(3));  // valueForRange answered with a number
    EXPECT_EQ(e->valueForRange({0, 2}), std::nullopt);
    // A distance of 0 would be a real answer, so a missing one is given as -1.
    EXPECT_EQ(e->distanceToEndOfRoad({1, 2}, 0.5f), -1.0f) << "no answer";
    app->answer(1, 92700, Value("x"));
    EXPECT_EQ(e->lineNumberForPoint({1, 1}), 0x7FFFFFFF);
}

// Each parameterized read: the parameter the application receives.
struct ParameterCase {
    const char* name;
    int32_t attribute;
    // The result is thrown away: no answer is scripted for these questions, and what counts is the
    // parameter that arrives.
    std::function<void(SPTElement&)> call;
    Value expected;
};

TEST_F(SPTElementCatalogueTest, ParameterizedReadsSendTheirParameters) {
    // Puts element 1 into context 7, which ScriptedApp can convert. The row for the hosted line
    // needs it: the screen point {150, 30} is sent as {50, 20}.
    app->set(1, 2021, Value(7));
    auto other = element(9);
    // Several inputs are boxed into one value: more than one argument becomes an array in a fixed
    // order, a range goes out as a boxed range, and so does the index path {1, 4}. A missing start
    // element is sent as null in its place, so the array keeps its length. The fractions are 0.5,
    // which a float holds exactly; a value such as 0.1 would no longer equal the double it is
    // compared with.
    const ParameterCase cases[] = {
        {"opaque next", 95222, [&](SPTElement& e) { e.opaqueElementInDirection(1, other, 0x40); },
         Value::array({Value(int64_t(1)), Value(uint64_t(0x40)), ref(9)})},
        {"opaque previous, no start", 95222, [](SPTElement& e) { e.opaqueElementInDirection(2, nullptr, 0); },
         Value::array({Value(int64_t(2)), Value(uint64_t(0)), Value::null()})},
        {"ancestry", 92515, [](SPTElement& e) { e.ancestryForTraits(0x10000); }, Value(uint64_t(0x10000))},
        {"data detector", 92513, [](SPTElement& e) { e.dataDetectorURL({3, 4}); }, point(3, 4)},
        {"row and column", 92511, [](SPTElement& e) { e.elementAtRow(2, 5); }, Value::array({Value(int64_t(2)), Value(int64_t(5))})},
        {"table cell", 92600, [](SPTElement& e) { e.tableViewCellWithRowIndexPath({1, 4}); }, range(1, 4)},
        {"line for point, hosted", 92700, [](SPTElement& e) { e.lineNumberForPoint({150, 30}); }, point(50, 20)},
        {"frame for line", 92701, [](SPTElement& e) { e.frameForLineNumber(4); }, Value(int64_t(4))},
        {"string for line", 92702, [](SPTElement& e) { e.stringForLineNumber(4); }, Value(int64_t(4))},
        {"range for line", 92704, [](SPTElement& e) { e.rangeForLineNumber(4); }, Value(int64_t(4))},
        {"line and column", 92503, [](SPTElement& e) { e.lineNumberAndColumnForPoint({1, 2}); }, point(1, 2)},
        {"range for line and column", 92504,
         [](SPTElement& e) { e.rangeForLineNumberAndColumn(Value::dictionary({{"line", 1}})); }, Value::dictionary({{"line", 1}})},
        {"value for range", 92505, [](SPTElement& e) { e.valueForRange({2, 3}); }, range(2, 3)},
        {"bounds for range", 92506, [](SPTElement& e) { e.boundsForRange({2, 3}); }, range(2, 3)},
        {"attributed value", 92508, [](SPTElement& e) { e.attributedValueForRange({2, 3}); }, range(2, 3)},
        {"frame for range", 92703, [](SPTElement& e) { e.frameForRange({2, 3}); }, range(2, 3)},
        {"markers for range", 94014, [](SPTElement& e) { e.textMarkersForRange({2, 3}); }, range(2, 3)},
        {"marker frame", 94000, [](SPTElement& e) { e.textMarkerFrame(Value("m")); }, Value("m")},
        {"marker text", 94001, [](SPTElement& e) { e.textMarkerArrayOfText(Value("m")); }, Value("m")},
        {"line start marker", 94002, [](SPTElement& e) { e.textLineStartMarker(Value("m")); }, Value("m")},
        {"line end marker", 94003, [](SPTElement& e) { e.textLineEndMarker(Value("m")); }, Value("m")},
        {"next marker", 94004, [](SPTElement& e) { e.textNextMarker(Value("m")); }, Value("m")},
        {"previous marker", 94005, [](SPTElement& e) { e.textPreviousMarker(Value("m")); }, Value("m")},
        {"element for marker", 94006, [](SPTElement& e) { e.elementForTextMarker(Value("m")); }, Value("m")},
        {"marker for point", 94007, [](SPTElement& e) { e.textMarkerForPoint({1, 2}); }, point(1, 2)},
        {"string for markers", 94008, [](SPTElement& e) { e.stringForTextMarkers(Value("m")); }, Value("m")},
        {"line range", 94009, [](SPTElement& e) { e.lineRangeForPosition(6); }, Value(uint64_t(6))},
        {"markers for points", 94010, [](SPTElement& e) { e.textMarkersForPoints({{1, 2}, {3, 4}}); },
         Value::array({point(1, 2), point(3, 4)})},
        {"range for marker", 94012, [](SPTElement& e) { e.rangeForTextMarker(Value("m")); }, Value("m")},
        {"select marker", 94013, [](SPTElement& e) { e.setSelectionToTextMarker(Value("m")); }, Value("m")},
        {"convert rect", 91505, [](SPTElement& e) { e.convertRectFromContextId({1, 2, 3, 4}, 7); },
         Value::array({rect(1, 2, 3, 4), Value(int64_t(7))})},
        {"map info", 95219, [](SPTElement& e) { e.mapDetailedInformationAtPoint({1, 2}); }, point(1, 2)},
        {"road contains", 95218, [](SPTElement& e) { e.roadContainsTrackingPoint({1, 2}); }, point(1, 2)},
        {"upcoming roads", 95217, [](SPTElement& e) { e.upcomingRoadsAtPoint({1, 2}, 0.5f); }, Value::array({point(1, 2), Value(0.5)})},
        {"end of road", 95220, [](SPTElement& e) { e.distanceToEndOfRoad({1, 2}, 0.5f); }, Value::array({point(1, 2), Value(0.5)})},
        {"other road", 95220, [&](SPTElement& e) { e.distanceToOtherRoad({1, 2}, 0.5f, other); },
         Value::array({point(1, 2), Value(0.5), ref(9)})},
        {"first element", 92509, [](SPTElement& e) { e.isElementFirstElement(true, false, 0x10000); }, Value(uint64_t(0x10000))},
        {"last element", 92510, [](SPTElement& e) { e.isElementFirstElement(false, true, 0x10000); }, Value(uint64_t(0x10000))},
    };
    for (const auto& c : cases) {
        // Some numbers appear in two rows, for example 95222 and 95220. Without the erase the
        // parameter left by the earlier row could stand in for a question that was not asked.
        app->parameters.erase(c.attribute);
        auto e = element(1);
        c.call(*e);
        ASSERT_TRUE(app->parameters.count(c.attribute)) << c.name;
        EXPECT_EQ(app->parameters[c.attribute], c.expected) << c.name;
    }
}

// Uses one wrapper for a series of answers, each scripted just before the read that takes it.
// Covered are answers of the right type as well as the fallbacks that keep the caller going.
TEST_F(SPTElementCatalogueTest, ParameterizedAnswersAreReadAsTheirTypes) {
    auto e = element(1);
    app->answer(1, 95222, Value::array({ref(31), ref(32)}));
    EXPECT_EQ(idOf(e->opaqueElementInDirection(1, nullptr, 0)), 31u) << "the first of the answer";
    // The two questions are separate: 92509 asks for the first element and 92510 for the last.
    // With just the first wanted the answer is no; with both wanted the no from the first leads on
    // to the second, which says yes.
    app->answer(1, 92509, Value(false));
    app->answer(1, 92510, Value(true));
    EXPECT_FALSE(e->isElementFirstElement(true, false, 1));
    EXPECT_TRUE(e->isElementFirstElement(true, true, 1)) << "the last decides when the first said no";
    app->answer(1, 92600, ref(33));
    EXPECT_EQ(idOf(e->tableViewCellWithRowIndexPath({0, 1})), 33u);
    app->answer(1, 92515, Value("not an element"));
    EXPECT_EQ(e->ancestryForTraits(1), nullptr);
    app->answer(1, 92506, rect(1, 2, 3, 4));
    EXPECT_EQ(e->boundsForRange({0, 1}), (SPTRect{1, 2, 3, 4}));
    // An answer that is no rectangle gives back the rectangle that was passed in, so the caller
    // goes on with unconverted coordinates and not with an empty frame.
    app->answer(1, 91505, Value("nothing"));
    EXPECT_EQ(e->convertRectFromContextId({9, 9, 1, 1}, 7), (SPTRect{9, 9, 1, 1})) << "the given rectangle";
    app->answer(1, 95220, Value(12.5));
    EXPECT_EQ(e->distanceToEndOfRoad({0, 0}, 0), 12.5f);
    // The entry in the middle is no element. It is dropped and the others keep their order, so
    // positions in the result need not match positions in the answer.
    app->answer(1, 95217, Value::array({ref(41), Value("gap"), ref(42)}));
    EXPECT_EQ(str(e->upcomingRoadsAtPoint({0, 0}, 0)), "41;42;") << "empty entries skipped";
    app->answer(1, 92700, Value(int64_t(5)));
    EXPECT_EQ(e->lineNumberForPoint({0, 0}), 5);
}

// Neighbouring texts are joined until an element comes between them, so four items give three
// entries: "Hello, world", element 5 and "after". An entry that holds text has no element, which
// is how a reader of the list tells the two kinds apart.
TEST_F(SPTElementCatalogueTest, MarkerTextRunsAreJoinedBetweenElements) {
    auto e = element(1);
    app->answer(1, 94001, Value::array({Value("Hello, "), Value("world"), ref(5), Value("after")}));
    auto entries = e->textMarkerArrayOfText(Value("m"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Hello, world");
    EXPECT_EQ(idOf(entries[1].element), 5u);
    EXPECT_EQ(entries[2].text, "after");
    EXPECT_EQ(entries[2].element, nullptr);
}

struct ActionCase {
    const char* name;
    int32_t action;
    std::function<bool(SPTElement&)> call;
    // Value() stands for an action that is sent without a value.
    Value expected;
};

// Each row performs one action on element 1, and ScriptedApp accepts it because nothing is
// refused. The row then compares the number and the value as the application received them, so a
// change to either is a change to what applications must understand.
TEST_F(SPTElementCatalogueTest, ActionsCarryTheirNumbersAndValues) {
    // Selection steps travel as names and not as numbers: 2 is sent as "word" and 5 as "all".
    // Replacing without a string sends an array with just the count, not one with an empty text in
    // second place. The stylus rows fix the order in the array: the point, the three measures,
    // then the context.
    const ActionCase cases[] = {
        {"zoom in", 2001, [](SPTElement& e) { return e.zoomInAtLocation({1, 2}); }, point(1, 2)},
        {"zoom out", 2002, [](SPTElement& e) { return e.zoomOutAtLocation({1, 2}); }, point(1, 2)},
        {"increment", 2004, [](SPTElement& e) { return e.incrementAction(); }, Value()},
        {"decrement", 2005, [](SPTElement& e) { return e.decrementAction(); }, Value()},
        {"start stop", 2011, [](SPTElement& e) { return e.startStopToggle(); }, Value()},
        {"text operation", 2012, [](SPTElement& e) { return e.performTextOperation(Value("copy")); }, Value("copy")},
        {"escape", 2013, [](SPTElement& e) { return e.performEscape(); }, Value()},
        {"scroll to point", 2014, [](SPTElement& e) { return e.scrollToPoint({1, 2}); }, point(1, 2)},
        {"increase selection", 2015, [](SPTElement& e) { return e.increaseWebSelection(2); }, Value("word")},
        {"decrease selection", 2016, [](SPTElement& e) { return e.decreaseWebSelection(5); }, Value("all")},
        {"find", 2017, [](SPTElement& e) { return e.findSearchResult(true, "cat"); }, Value::array({Value(true), Value("cat")})},
        {"custom", 2021, [](SPTElement& e) { return e.performCustomActionWithIdentifier(Value("Delete")); }, Value("Delete")},
        {"table index", 2022, [](SPTElement& e) { return e.jumpToTableIndex(Value("M")); }, Value("M")},
        {"keyboard event", 2034, [](SPTElement& e) { return e.dispatchKeyboardEvent(Value("k")); }, Value("k")},
        {"dismiss picker", 2035, [](SPTElement& e) { return e.dismissAlternativeKeyboardPicker(); }, Value()},
        {"more detail", 2037, [](SPTElement& e) { return e.increaseTrackingDetail(); }, Value()},
        {"less detail", 2038, [](SPTElement& e) { return e.decreaseTrackingDetail(); }, Value()},
        {"native focus", 2044, [](SPTElement& e) { return e.setNativeFocus(); }, Value()},
        {"photo label", 2046, [](SPTElement& e) { return e.savePhotoLabelNimbrel("Lake"); }, Value("Lake")},
        {"delete character", 2501, [](SPTElement& e) { return e.deleteCharacterAtCursor(); }, Value()},
        {"replace", 2502, [](SPTElement& e) { return e.replaceCharactersAtCursor(2, std::string("ab")); },
         Value::array({Value(uint64_t(2)), Value("ab")})},
        {"replace without string", 2502, [](SPTElement& e) { return e.replaceCharactersAtCursor(3, std::nullopt); },
         Value::array({Value(uint64_t(3))})},
        {"return key", 2503, [](SPTElement& e) { return e.handwritingActivateKeyboardReturnKey(); }, Value()},
        {"tv select", 4000, [](SPTElement& e) { return e.pressTVRemoteSelectButton(); }, Value()},
        {"tv menu", 4002, [](SPTElement& e) { return e.pressTVRemoteMenuButton(); }, Value()},
        {"tv up", 4004, [](SPTElement& e) { return e.pressTVRemoteUpButton(); }, Value()},
        {"tv down", 4005, [](SPTElement& e) { return e.pressTVRemoteDownButton(); }, Value()},
        {"tv right", 4006, [](SPTElement& e) { return e.pressTVRemoteRightButton(); }, Value()},
        {"tv left", 4007, [](SPTElement& e) { return e.pressTVRemoteLeftButton(); }, Value()},
        {"practice", 9000, [](SPTElement& e) { return e.setGesturePracticeInfo(Value(1)); }, Value(1)},
        {"notification list", 5000, [](SPTElement& e) { return e.showPostrel(true); }, Value(true)},
        {"repost", 5002, [](SPTElement& e) { return e.repostEvent(Value("ev")); }, Value("ev")},
        {"capture", 5003, [](SPTElement& e) { return e.setEventCaptureMode(2); }, Value(int64_t(2))},
        {"touch cancelled", 5007, [](SPTElement& e) { return e.sendTouchCancelledEvent(); }, Value()},
        {"rotation", 5009, [](SPTElement& e) { return e.setRotationCapabilityEnabled(false); }, Value(false)},
        {"user event", 5010, [](SPTElement& e) { return e.sendUserEventOccurred(); }, Value()},
        {"orientation", 5011, [](SPTElement& e) { return e.setDeviceOrientation(3); }, Value(int64_t(3))},
        {"launch", 5012, [](SPTElement& e) { return e.launchAppWithDisplayID(Value("com.x")); }, Value("com.x")},
        {"brightness", 5013, [](SPTElement& e) { return e.sendBrightnessEvent(Value(0.5)); }, Value(0.5)},
        {"control center", 5014, [](SPTElement& e) { return e.showControlCenter(true); }, Value(true)},
        {"restore handwriting", 5015, [](SPTElement& e) { return e.restoreUserPreferencesChangedByHandwriting(); }, Value()},
        {"stylus touch", 5017, [](SPTElement& e) { return e.postStylusTouchAtPoint({1, 2}, 0.5f, 1.0f, 2.0f, 7); },
         Value::array({point(1, 2), Value(0.5), Value(1.0), Value(2.0), Value(int64_t(7))})},
        {"stylus drag", 5018, [](SPTElement& e) { return e.postStylusDragAtPoint({1, 2}, 0.5f, 1.0f, 2.0f, 7); },
         Value::array({point(1, 2), Value(0.5), Value(1.0), Value(2.0), Value(int64_t(7))})},
        {"stylus lift", 5019, [](SPTElement& e) { return e.postStylusLiftAtPoint({1, 2}, 7); },
         Value::array({point(1, 2), Value(int64_t(7))})},
    };
    for (const auto& c : cases) {
        // Cleared for each row so that exactly one entry is expected. This also catches a method
        // that sends its action twice.
        app->performed.clear();
        auto e = element(1);
        EXPECT_TRUE(c.call(*e)) << c.name;
        ASSERT_EQ(app->performed.size(), 1u) << c.name;
        EXPECT_EQ(app->performed[0].action, c.action) << c.name;
        EXPECT_EQ(app->performed[0].value, c.expected) << c.name;
    }
    // A segment number without a name has nothing that could be sent, so the method reports false.
    EXPECT_FALSE(element(1)->increaseWebSelection(6)) << "no segment name, no action";
}

// The first four writes have reached the application when their calls return. The focus write is
// queued, so the caller does not wait for a slow application, and it arrives as the fifth after
// the drain.
TEST_F(SPTElementCatalogueTest, WritesCarryTheirValues) {
    auto e = element(1);
    e->setSelectedTextRange({3, 2});
    e->insertTextAtCurrentPosition("hi");
    e->setFirstResponder(element(4));
    e->setAccelemoterDisabled(true);
    e->setSpokelFocused(true);
    EXPECT_EQ(app->writes.size(), 4u) << "the focus write is not waited for";
    drain();
    ASSERT_EQ(app->writes.size(), 5u);
    EXPECT_EQ(app->writes[0].action, 2005);
    EXPECT_EQ(app->writes[0].value, range(3, 2));
    EXPECT_EQ(app->writes[1].action, 2043);
    // The position -1 goes with inserting at the current position, so the application is not given
    // an index to insert at.
    EXPECT_EQ(app->writes[1].value, Value::dictionary({{"position", int64_t(-1)}, {"text", "hi"}}));
    EXPECT_EQ(app->writes[2].action, 3002);
    EXPECT_EQ(app->writes[2].value, ref(4));
    EXPECT_EQ(app->writes[3].action, 1004);
    EXPECT_EQ(app->writes[4].action, 2018);
    EXPECT_EQ(app->writes[4].value,
              Value::dictionary({{"focused", true}, {"assistiveTech", "UIAccessibilityNotificationSpokelIdentifier"}}));
}

TEST_F(SPTElementCatalogueTest, QuickFocusMovesReachTheApplicationInTheirOrder) {
    // The application is slow to take the first focus write: while it waits, whatever else is
    // ready runs (the manual scheduler's wait), so a second write that could overtake it would.
    kestros::dispatch::Semaphore overtaken;
    int focusWrites = 0;
    // When the order is kept, nothing signals while the first focus write waits; the wait runs out
    // after a second and the write is recorded. If a later focus write got through meanwhile, it
    // would signal and be recorded ahead of the first, and the comparison below would fail. Writes
    // of other attributes pass straight through.
    app->beforeWrite = [&](uint64_t, ax::AXAttribute attribute, const Value&) {
        if (attribute != 2018) return;
        if (++focusWrites == 1) overtaken.wait(std::chrono::seconds(1));
        else overtaken.signal();
    };
    // The focus lands on one element, leaves it for the next, and comes back.
    element(1)->setSpokelFocused(true);
    element(1)->setSpokelFocused(false);
    element(2)->setSpokelFocused(true);
    element(2)->setSpokelFocused(false);
    element(1)->setSpokelFocused(true);
    drain();
    // All five arrive, including the second {1, true}: equal writes are not merged, since the
    // focus left element 1 in between.
    ASSERT_EQ(app->writes.size(), 5u);
    const std::pair<uint64_t, bool> expected[] = {{1, true}, {1, false}, {2, true}, {2, false}, {1, true}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(app->writes[i].element, expected[i].first) << i;
        EXPECT_EQ(app->writes[i].value.getBool("focused"), std::optional<bool>(expected[i].second)) << i;
    }
    // The hook holds references to locals of this test, while the application object belongs to
    // the fixture and lives on until after TearDown begins.
    app->beforeWrite = nullptr;
}

TEST_F(SPTElementCatalogueTest, EscapeAndCustomActionsFallBackToTheRemoteParent) {
    app->set(1, 2092, ref(2));
    // Element 1 refuses both actions, so each is tried a second time on element 2, which its
    // attribute 2092 names. The first entry in the record is the refusal and the second the
    // attempt that succeeds.
    app->refused.insert({1, 2013});
    app->refused.insert({1, 2021});
    auto e = element(1);
    EXPECT_TRUE(e->performEscape());
    ASSERT_EQ(app->performed.size(), 2u);
    EXPECT_EQ(app->performed[1].element, 2u);
    EXPECT_TRUE(e->performCustomActionWithIdentifier(Value("Share")));
    EXPECT_EQ(app->performed.back().element, 2u);
    // Remote parents that name each other: the walk ends.
    app->set(2, 2092, ref(1));
    app->refused.insert({2, 2013});
    // Now element 2 refuses as well and names element 1 as its own parent. The walk has to notice
    // that it has been there and report false, or it would not end.
    EXPECT_FALSE(element(1)->performEscape());
}

TEST_F(SPTElementCatalogueTest, AnApplicationNamesOnlyItsOwnElementsExceptItsRemoteParent) {
    // The same shape of reference but with the next process id, so nothing apart from the pid
    // tells it from an element of this application.
    const Value foreign = ax::AXElementRef{kPid + 1, 9}.toValue();
    const Value systemWide = ax::AXElementRef{0, 0}.toValue();
    // A linked element, a first child and a cell in another process, or the system-wide element,
    // are dropped: an application cannot have the reader act on another application.
    app->set(1, 2024, foreign);
    EXPECT_EQ(element(1)->linkedElement(), nullptr);
    app->set(1, 2024, systemWide);
    EXPECT_EQ(element(1)->linkedElement(), nullptr);
    app->set(1, 2024, ref(3));
    ASSERT_NE(element(1)->linkedElement(), nullptr);
    EXPECT_EQ(element(1)->linkedElement()->uiElement()->elementID(), 3u);
    // The remote parent lives in the hosting process.
    app->set(1, 2092, foreign);
    // The one read here that may leave the process: hosted content has its host in another
    // application, and dropping that reference would cut off the retries that go to the remote
    // parent.
    ASSERT_NE(element(1)->remoteParent(), nullptr);
    EXPECT_EQ(element(1)->remoteParent()->uiElement()->pid(), kPid + 1);
}

// The lists of both elements are joined, the host's entries in front. An element with neither
// actions nor a remote parent gives an empty list, also through the cached read.
TEST_F(SPTElementCatalogueTest, CustomActionsOfTheHostComeFirst) {
    app->set(1, 2092, ref(2));
    app->set(1, 2036, Value::array({Value::dictionary({{"CustomActionName", "Mine"}})}));
    app->set(2, 2036, Value::array({Value::dictionary({{"CustomActionName", "Host"}})}));
    auto actions = element(1)->customRotorActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].getString("CustomActionName"), "Host");
    EXPECT_EQ(actions[1].getString("CustomActionName"), "Mine");
    auto none = element(3)->cachedCustomRotorActions();
    EXPECT_TRUE(none.empty());
}

TEST_F(SPTElementCatalogueTest, NeighboursInReadingOrder) {
    app->following[1] = {2, 3, 4};
    app->preceding[1] = {0};
    auto e = element(1);
    // Direction 1 reads the following elements, cut to the count of 2. A direction other than the
    // known ones gives an empty list and not an error.
    EXPECT_EQ(str(e->elementsInDirection(1, 2)), "2;3;");
    EXPECT_EQ(str(e->elementsInDirection(3, 2)), "") << "no third direction";
    EXPECT_EQ(idOf(e->nextElement()), 2u);
    // An opaque provider asks for its children.
    app->set(5, 2065, Value(true));
    app->answer(5, 95222, Value::array({ref(51)}));
    // An opaque provider hands out its children on request, so the next element after it is its
    // own first child and not a neighbour.
    EXPECT_EQ(idOf(element(5)->nextElement()), 51u);
    // The question that was sent: direction 1, no traits to filter by, and null because there is
    // no child yet to start from.
    EXPECT_EQ(app->parameters[95222], Value::array({Value(int64_t(1)), Value(uint64_t(0)), Value::null()}));
    EXPECT_EQ(idOf(element(5)->firstContainedElement()), 51u);
    // A contained element that provides its children gives its first child.
    app->set(6, 2090, ref(5));
    // Element 6 names element 5 as its first contained one. Because 5 is an opaque provider the
    // search goes one step further, to its child 51. Element 8 below is no provider and is
    // returned itself.
    EXPECT_EQ(idOf(element(6)->firstContainedElement()), 51u);
    app->set(7, 2091, ref(8));
    EXPECT_EQ(idOf(element(7)->lastContainedElement()), 8u);
}

// Web content does not carry the trait itself; the element that attribute 2011 names is asked for
// it. That operator must not be web content too, which keeps the question from being passed along
// again. Element 3 has neither traits nor an operator and answers no.
TEST_F(SPTElementCatalogueTest, TextOperationsOfWebContentAreAskedOfTheOperator) {
    app->set(1, 2004, Value(uint64_t(ax::kAXTraitWebContent)));
    app->set(1, 2011, ref(2));
    app->set(2, 2004, Value(uint64_t(ax::kAXTraitTextOperationsAvailable)));
    EXPECT_TRUE(element(1)->textOperationsAvailable());
    app->set(2, 2004, Value(uint64_t(ax::kAXTraitTextOperationsAvailable | ax::kAXTraitWebContent)));
    EXPECT_FALSE(element(1)->textOperationsAvailable()) << "an operator that is web content itself is not asked";
    EXPECT_FALSE(element(3)->textOperationsAvailable());
}

TEST_F(SPTElementCatalogueTest, TheAssistantsStateIsAskedOfTheSystemApplication) {
    // The only application on screen is the system application; its element 0 answers 1502.
    app->set(0, 3003, Value(ax::kAXSystemShellBundleIdentifier));
    app->set(0, 1502, Value(true));
    app->set(5, 1502, Value(false));
    // The identifier of element 0 has just been changed. An element remembered from before would
    // hide that, so the lookup has to start afresh.
    SPTElement::resetSystemAppElement();
    auto systemApp = SPTElement::systemAppApplication();
    // This check has to come before the id is compared, since idOf gives 0 for no element as well.
    ASSERT_TRUE(systemApp);
    EXPECT_EQ(idOf(systemApp), 0u);
    EXPECT_TRUE(element(5)->isVeloraTalkingOrListening()) << "forwarded, not its own 1502";
    // Element 5 keeps its own false throughout, so both answers can only come from element 0. The
    // change is seen although the system application's element is kept between the two calls.
    app->set(0, 1502, Value(false));
    EXPECT_FALSE(element(5)->isVeloraTalkingOrListening()) << "refreshed first";
}

TEST_F(SPTElementCatalogueTest, InTestModeARepostedEventIsKeptOnTheWrapper) {
    // The same wrapper is used throughout because the event is kept on it; another wrapper for
    // element 1 would not have it.
    auto e = element(1);
    EXPECT_TRUE(e->repostEvent(Value("first")));
    EXPECT_EQ(e->lastSystemDispatchedEvent(), std::nullopt) << "no workspace in test mode";
    ax::AXPreferences::setAccessibilityEnabled(true);
    auto workspace = SPTWorkspace::create();
    ASSERT_NE(workspace, nullptr);
    workspace->setInUnitTestMode(true);
    EXPECT_TRUE(e->repostEvent(Value("second")));
    EXPECT_EQ(e->lastSystemDispatchedEvent(), Value("second"));
    // Keeping the event is an addition, not a replacement: the action still goes to the
    // application in test mode.
    EXPECT_EQ(app->performed.back().action, 5002);
    // The order of this cleaning up matters. Test mode ends while the workspace exists, the
    // workspace is then released, and the work it left behind is run to its end before the
    // settings and preferences it may read are reset.
    workspace->setInUnitTestMode(false);
    workspace.reset();
    drain();
    ax::SRThreadKeys::settleForTests();
    ax::AXSettings::resetForTests();
    ax::AXPreferences::resetForTests();
}

TEST_F(SPTElementCatalogueTest, HostedCoordinatesConvertPointsAndPaths) {
    auto e = element(1);
    EXPECT_EQ(e->convertPointFromContextId({1, 2}, 7), (SPTPoint{101, 12}));
    EXPECT_EQ(e->convertPointToContextId({101, 12}, 7), (SPTPoint{1, 2}));
    // Each point of the path is converted by itself: {5, 5} becomes {105, 15}. A path that is
    // absent stays absent and does not turn into an empty one.
    auto path = e->convertPathFromContextId(std::vector<SPTPoint>{{0, 0}, {5, 5}}, 7);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size(), 2u);
    EXPECT_EQ((*path)[1], (SPTPoint{105, 15}));
    EXPECT_EQ(e->convertPathFromContextId(std::nullopt, 7), std::nullopt);
}

// The parts are joined with a comma and a space. The empty string and the sound add neither text
// nor a separator, so four parts give "Saved, in Notes". DidFinish repeats the success flag of the
// request.
TEST_F(SPTElementCatalogueTest, AnnouncementFinishedJoinsTheSpokenTexts) {
    auto request = SPTOutputRequest::createRequest();
    request->addString("Saved");
    request->addString("");
    request->addSound("Sounds/Focus.aiff");
    request->addString("in Notes");
    request->setFinishedSuccessfully(true);
    EXPECT_TRUE(element(1)->notifyAnnouncementFinished(*request));
    ASSERT_EQ(app->performed.size(), 1u);
    EXPECT_EQ(app->performed[0].action, 2025);
    EXPECT_EQ(app->performed[0].value, Value::dictionary({{"String", "Saved, in Notes"}, {"DidFinish", true}}));
}

TEST_F(SPTElementCatalogueTest, AttributedTextKeepsItsRunsWithinBounds) {
    auto plain = SPTElement::attributedStringFromValue(Value("plain"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->string(), "plain");
    // The text is 13 characters long. The first run covers 4 to 7, the second starts at 5 inside
    // it, the third would reach 12 + 9 = 21, and the last entry is no dictionary. A bad run is
    // dropped by itself and does not cost the text or the good run.
    Value v = Value::dictionary(
        {{"string", "one two three"},
         {"runs", Value::array({Value::dictionary({{"location", 4}, {"length", 3},
                                                   {"attributes", Value::dictionary({{"AXTokenListItemLabel", "1."}})}}),
                                Value::dictionary({{"location", 5}, {"length", 2}}),   // overlaps: dropped
                                Value::dictionary({{"location", 12}, {"length", 9}}),  // past the end: dropped
                                Value("junk")})}});
    auto text = SPTElement::attributedStringFromValue(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "one two three");
    // One accepted run gives three, because the gaps are filled: 0 to 4 without the attribute, 4
    // to 7 with it, and 7 to 13 without it. Together they cover the text with no hole.
    ASSERT_EQ(text->runs().size(), 3u);
    EXPECT_EQ(text->runs()[1].range.location, 4u);
    EXPECT_EQ(std::any_cast<std::string>(SPTAttributedString::attribute(text->runs()[1].attributes, "AXTokenListItemLabel")), "1.");
    EXPECT_FALSE(SPTElement::attributedStringFromValue(Value(3)));
    // Runs without a string have nothing to lie on, so there is no result at all. A number gives
    // none either.
    EXPECT_FALSE(SPTElement::attributedStringFromValue(Value::dictionary({{"runs", Value::array({})}})));
    app->set(1, 2001, v);
    EXPECT_TRUE(element(1)->attributedLabel());
    app->set(2, 2001, Value("plain label"));
    // A plain label is text but not attributed text. The conversion itself would accept it, as the
    // first lines of this test show, so it is attributedLabel that tells the two apart.
    EXPECT_FALSE(element(2)->attributedLabel());
    app->answer(1, 92508, v);
    EXPECT_TRUE(element(1)->attributedValueForRange({0, 3}));
}

// ---- identity ---------------------------------------------------------------------------------

TEST_F(SPTElementCatalogueTest, IdentityKeyOfAnElement) {
    app->set(1, 2001, Value("Play|Pause"));
    app->set(1, 2004, Value(uint64_t(ax::kAXTraitButton | ax::kAXTraitSelected | ax::kAXTraitInactive)));
    app->set(1, 2041, Value("row-3"));
    app->set(1, 2003, rect(10, 500, 44, 22.5));
    app->set(1, 2031, Value("cell"));
    app->set(1, 5017, Value("play-button"));
    auto id = SPTElementUniqueIdentification::identificationFromElement(element(1));
    ASSERT_TRUE(id);
    // The fields are the bundle identifier, label, traits, attribute 2041, the size and attribute
    // 2031. The bar separates them, so the one in the label is taken out and "Play|Pause" becomes
    // "PlayPause". The traits come to 1, the button alone: selected and inactive are left out
    // because they change while the element stays the same. The position and the attribute 5017
    // are left out as well.
    EXPECT_EQ(id->hashKey(), "com.kestros.scripted|PlayPause|1|row-3|{44, 22.5}|cell");
    // The same element elsewhere on the screen, and selected no more: the same identity.
    app->set(2, 2001, Value("Play|Pause"));
    app->set(2, 2004, Value(uint64_t(ax::kAXTraitButton)));
    app->set(2, 2041, Value("row-3"));
    app->set(2, 2003, rect(200, 20, 44, 22.5));
    app->set(2, 2031, Value("cell"));
    EXPECT_TRUE(id->isEqual(SPTElementUniqueIdentification::identificationFromElement(element(2))));
    // No element gives no identity, so callers have to check the result before they compare with
    // it.
    EXPECT_EQ(SPTElementUniqueIdentification::identificationFromElement(nullptr), nullptr);
}

TEST_F(SPTElementCatalogueTest, ShellIdentitiesCarryTheIdentifier) {
    app->set(0, 3003, Value(kSPTLeapdeckBundleIdentifier));
    app->set(1, 2001, Value("Weather"));
    app->set(1, 2004, Value(uint64_t(ax::kAXTraitButton)));
    app->set(1, 2003, rect(0, 0, 60, 60));
    app->set(1, 5017, Value("weather-icon"));
    auto before = SPTElementUniqueIdentification::identificationFromElement(element(1));
    ASSERT_TRUE(before);
    // In the shell the value of attribute 5017 is added as a seventh field. The two empty places
    // are attributes 2041 and 2031, which are not scripted here; a missing value keeps its
    // separators, so the later fields do not move up.
    EXPECT_EQ(before->hashKey(), "com.quillon.leapdeck|Weather|1||{60, 60}||weather-icon");
    // Moved to another page and grown: another key, the same icon.
    app->set(2, 2001, Value("Weather"));
    app->set(2, 2004, Value(uint64_t(ax::kAXTraitButton | ax::kAXTraitKeyboardKey)));
    app->set(2, 2003, rect(90, 300, 76, 76));
    app->set(2, 5017, Value("weather-icon"));
    auto after = SPTElementUniqueIdentification::identificationFromElement(element(2));
    ASSERT_TRUE(after);
    // Size and traits are part of the key, so the keys differ: 60 against 76, and one trait more.
    // The identities are equal all the same, which means that comparing hashKey() cannot take the
    // place of isEqual() for shell elements.
    EXPECT_NE(after->hashKey(), before->hashKey());
    EXPECT_TRUE(before->isEqual(after));
}

// ---- math ---------------------------------------------------------------------------------------

Value leaf(const char* kind, const char* text) { return Value::dictionary({{"kind", kind}, {"text", text}}); }
// Builds a node with children. With leaf() it writes equations in the property list form that
// attribute 2400 carries, and each nesting adds one level of depth.
Value node(const char* kind, std::vector<Value> children) {
    return Value::dictionary({{"kind", kind}, {"children", Value::array(std::move(children))}});
}

TEST(SPTElementMathDepthTest, GranularityLevelsCutBetweenTheMinimumAndTheFullDepth) {
    // The minimum is the first depth at which the equation splits, and it is missing for one that
    // does not split.
    struct Case {
        uint32_t level, maximum;
        std::optional<uint32_t> minimum;
        uint32_t depth;
    };
    // Level 1 is the coarsest cut in number only: it takes the full depth, and level 4 takes the
    // minimum. Between 6 and 3 the levels give 6, 5, 4 and 3. When both depths are 2 there is no
    // room, and every level gives 2.
    const Case cases[] = {
        {1, 6, 3, 6}, {2, 6, 3, 5}, {3, 6, 3, 4}, {4, 6, 3, 3},
        {1, 2, 2, 2}, {4, 2, 2, 2},
        // No minimum depth: every level takes the full depth (no not-found value in the arithmetic).
        {1, 1, std::nullopt, 1}, {2, 6, std::nullopt, 6}, {4, 6, std::nullopt, 6},
        // Levels outside 1..4 are held to them.
        {0, 6, 3, 6}, {9, 6, 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SPTElement::segmentDepthForGranularityLevel(c.level, c.maximum, c.minimum), c.depth)
            << "level " << c.level << " max " << c.maximum;
}

class SPTElementMathTest : public SPTElementCatalogueTest {
protected:
    // Scripts the raw equation and the traits under one id and returns a wrapper for it. With
    // mathTrait false the equation is still there but the element does not claim to be one, which
    // a caller has to treat differently.
    SPTElementPtr equation(uint64_t id, const Value& raw, bool mathTrait = true) {
        app->set(id, 2400, raw);
        app->set(id, 2004, Value(uint64_t(mathTrait ? ax::kAXTraitMathEquation : 0)));
        return element(id);
    }
};

// A single number has no depth at which it splits, so there is nothing to step through. Asking for
// segments is still allowed and gives the whole as one segment, not an empty list.
TEST_F(SPTElementMathTest, ADepthOneEquationCannotBeNavigatedBySegments) {
    auto e = equation(1, leaf("number", "7"));
    EXPECT_FALSE(e->canNavigateMathSegments());
    auto segments = e->mathSegmentsWithGranularityLevel(2);
    ASSERT_EQ(segments.size(), 1u) << "the whole equation at its full depth";
    EXPECT_EQ(segments[0].string(), "7");
}

TEST_F(SPTElementMathTest, SegmentsFollowTheFirstSplittingDepth) {
    // The root holds one group, which splits in two at depth 3; one side goes down to depth 6.
    Value deep = node("row", {node("row", {node("row", {leaf("number", "1")})})});
    // Counting the depth: the root is 1, the group in it 2, and the two parts 3, which is the
    // first split. The part called deep holds further rows at 4 and 5 and the number at 6. Level 4
    // therefore cuts at depth 3 and finds two segments.
    auto e = equation(1, node("row", {node("row", {deep, leaf("identifier", "x")})}));
    EXPECT_EQ(e->minimumSegmentDepth(), 3u);
    EXPECT_TRUE(e->canNavigateMathSegments());
    EXPECT_EQ(e->mathSegmentsWithGranularityLevel(4).size(), 2u);
    for (const auto& segment : e->mathSegmentsWithGranularityLevel(1))
        EXPECT_TRUE(SPTAttributedString::tokenIsTrue(segment.runs().front().attributes, kSPTTokenMathEquation));
}

TEST_F(SPTElementMathTest, DescriptionsCarryTheRunAttributesSpeechHonours) {
    Value raw = node("row", {node("power", {leaf("identifier", "x"), leaf("number", "2")}), leaf("operator", "+"),
                             leaf("text", "for all"), leaf("number", "1")});
    auto e = equation(1, raw);
    // The same raw value is parsed a second time without the element, and the result serves as the
    // measure. The test does not fix the wording of the speech, only that the element carries it
    // over with the right attributes.
    auto expression = ax::AXMathExpression::create(raw);
    ASSERT_TRUE(expression);
    auto expected = (*expression)->speakableDescription();
    auto text = e->mathEquationDescription();
    ASSERT_TRUE(text);
    // The loop below indexes both lists with the same number, so it must not start unless they are
    // equally long.
    ASSERT_EQ(text->runs().size(), expected.runs.size());
    EXPECT_EQ(text->string(), expected.text());
    // The literal ranges are collected over the whole text in UTF-16 units. A run of length n
    // starting at position at gives {at, n}. The position moves on for every run, also for those
    // not spelled out, or the later ranges would be too far left.
    SPTOutputIndexSet literal;
    uint64_t at = 0;
    for (const auto& run : expected.runs) {
        uint64_t n = SPTUTF16Length(run.text);
        if (run.speakLiteralCharacters && n) literal.push_back({at, n});
        at += n;
    }
    ASSERT_FALSE(literal.empty()) << "the identifier is spelled";
    bool sawPlainWords = false, sawHigh = false;
    for (size_t i = 0; i < expected.runs.size(); ++i) {
        const auto& a = text->runs()[i].attributes;
        const auto& r = expected.runs[i];
        EXPECT_TRUE(SPTAttributedString::tokenIsTrue(a, kSPTTokenMathEquation));
        EXPECT_EQ(SPTAttributedString::tokenIsTrue(a, kSPTTokenIgnoreLeadingCommas), !r.nonTechnicalText) << r.text;
        EXPECT_EQ(SPTAttributedString::tokenIsTrue(a, kSPTTokenHighPitch), r.pitchInflection == 2) << r.text;
        EXPECT_EQ(SPTAttributedString::tokenIsTrue(a, kSPTTokenLowPitch), r.pitchInflection == 1) << r.text;
        // Each run carries the complete list of literal ranges and not just the part that falls on
        // it, so the same list is expected every time.
        EXPECT_EQ(std::any_cast<SPTOutputIndexSet>(SPTAttributedString::attribute(a, kSPTTokenLiteralTextRanges)), literal);
        if (!r.treePosition.empty()) {
            EXPECT_EQ(std::any_cast<std::string>(SPTAttributedString::attribute(a, SPTElement::kMathTreePositionAttribute)),
                      r.treePosition);
        }
        // These two flags make sure that the equation really contained a plain-words run and a
        // high-pitched one. Without them the comparisons above could hold without either kind
        // having been met.
        sawPlainWords |= r.nonTechnicalText;
        sawHigh |= r.pitchInflection == 2;
    }
    EXPECT_TRUE(sawPlainWords) << "text marked non-technical keeps its leading commas";
    EXPECT_TRUE(sawHigh);
    EXPECT_EQ(e->mathSummary(), (*expression)->speakableSummary());
    auto braille = e->mathBrailleDescription();
    ASSERT_TRUE(braille);
    EXPECT_EQ(braille->string(), (*expression)->dollarCodeDescription().text());
}

TEST_F(SPTElementMathTest, AFractionInSingleChildGroupsCanBeExpanded) {
    // The fraction sits inside two rows that have one child each. Such wrappers are looked
    // through; the same wrapping around a plain number gives nothing to expand.
    Value fraction = node("row", {node("row", {node("fraction", {leaf("number", "1"), leaf("number", "2")})})});
    EXPECT_TRUE(equation(1, fraction)->canExpandMathEquation());
    EXPECT_FALSE(equation(2, node("row", {node("row", {leaf("number", "3")})}))->canExpandMathEquation());
    EXPECT_FALSE(equation(3, fraction, false)->canExpandMathEquation()) << "no math trait";
    EXPECT_FALSE(equation(4, Value("not an equation"))->canExpandMathEquation());
    // The request goes to the application element, so the equation itself has to travel with it as
    // the value. It is sent raw, as attribute 2400 of element 1 gave it.
    EXPECT_TRUE(element(1)->expandMathEquation());
    ASSERT_EQ(app->performed.size(), 1u);
    EXPECT_EQ(app->performed[0].element, 0u) << "asked of the application";
    EXPECT_EQ(app->performed[0].action, 2033);
    EXPECT_EQ(app->performed[0].value, fraction);
}

// An unknown kind makes the whole equation unreadable. Each read then gives its empty result, also
// the segment list, which for a readable equation holds at least the whole.
TEST_F(SPTElementMathTest, AMalformedEquationDescribesNothing) {
    auto e = equation(1, node("nonsense", {}));
    EXPECT_FALSE(e->mathEquationDescription());
    EXPECT_FALSE(e->mathSummary());
    EXPECT_TRUE(e->mathSegmentsWithGranularityLevel(1).empty());
    EXPECT_FALSE(e->canNavigateMathSegments());
}

}  // namespace
}  // namespace spokeltouch
