// The element's catalogue: each named read, parameterized read, write and action with its
// attribute or action number, how the answer is read and whether it is refreshed first.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/base/Singleton.h>
#include <kestros/dispatch/Queue.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Attribute numbers of the platform's accessibility protocol.
enum CatalogueAttribute : int32_t {
    // These are read without a parameter, through catalogueRead or elementsForAttribute. The
    // numbers are the protocol and are sent as they stand; the order of the lines carries no
    // meaning.
    kFocusedApplications = 1102,
    kIsSystemLocked = 1500,
    kIsVoiceControlRunning = 1501,
    kIsVeloraTalkingOrListening = 1502,
    kApplicationOrientation = 1503,
    kIsSystemBatteryLow = 1504,
    kCurrentCallState = 1505,
    kIsSystemWideGestureInProgress = 1506,
    kIsSystemSleeping = 1507,
    kLaunchableApps = 1508,
    kAppSwitcherApps = 1509,
    kIsQuietModeEnabled = 1511,
    kCenterPointOfScreen = 1512,
    kAccelerometerDisabled = 1004,
    kLabel = 2001,
    kHint = 2002,
    kFrame = 2003,
    kSelectedTextRange = 2005,
    kCenterPoint = 2007,
    kLanguage = 2008,
    kScrollStatus = 2009,
    kTextOperations = 2010,
    kTextOperationsOperator = 2011,
    kFirstVisibleElementInList = 2013,
    kNextContainer = 2014,
    kPreviousContainer = 2015,
    kIsAccessibleElement = 2016,
    kSpokelFocused = 2018,
    kURL = 2020,
    kWindowContextId = 2021,
    kLinkedElement = 2024,
    kHeaderElements = 2026,
    kRowRange = 2027,
    kColumnRange = 2028,
    kIsRequired = 2029,
    kIsComboBox = 2030,
    kWebSearchResultsActive = 2032,
    kFlowToElements = 2033,
    kIsInTableCell = 2034,
    kCustomActions = 2036,
    kAvoidAnnouncingDirectTouchArea = 2037,
    kShouldStartReadAllOnFocus = 2038,
    kIsAwayAlertItem = 2039,
    kIsAwayAlertItemNew = 2040,
    kPath = 2042,
    kInsertText = 2043,
    kInvalidStatus = 2045,
    kIsRemoteElement = 2046,
    kMapFeatureType = 2048,
    kLastHitTestNearBorder = 2049,
    kTextCursorFrame = 2050,
    kShouldAnnounceFontInfo = 2051,
    kActivationDelay = 2052,
    kPhotoDescription = 2058,
    kElementStoredUserLabel = 2060,
    kVisiblePoint = 2062,
    kIsOpaqueElementProvider = 2065,
    kOpaqueParent = 2066,
    kDelayBeforeUpdatingOnActivation = 2068,
    kEquivalenceTag = 2071,
    kAllowsAutoAlternativeCharacterActivation = 2073,
    kShouldSpeakScrollStatusOnEntry = 2074,
    kElementVisibilityAffectsLayout = 2075,
    kActiveKeyboard = 2076,
    kRoleDescription = 2077,
    kIndexPathAsRange = 2078,
    kFirstContainedElement = 2090,
    kLastContainedElement = 2091,
    kRemoteParent = 2092,
    kAccessibleDescendants = 2095,
    kAccessibleAncestor = 2096,
    kIsolatedWindow = 2099,
    kElementCommunityIdentifier = 2100,
    kSuppressCustomActionHint = 2103,
    kTextInputElement = 2104,
    kWebAreaURL = 2105,
    kSupportsPressedState = 2110,
    kIsPressed = 2111,
    kVisibleOpaqueElements = 2113,
    kExpandedStatus = 2114,
    kTextInputElementRange = 2124,
    kContextDescriptors = 2125,
    kPageContent = 2302,
    kCurrentWordContextForBook = 2303,
    kShowsDualPages = 2304,
    kPageTextMarkerRange = 2305,
    kSupportsFrameForRange = 2307,
    kSupportsRangeForLineNumber = 2308,
    kShouldSpeakMathEquationTrait = 2402,
    kIsTourGuideRunning = 2500,
    kFirstElementInApplication = 3000,
    kSummaryElement = 3001,
    kFirstResponder = 3002,
    kTypingCandidateElements = 3004,
    kIsSoftwareKeyboardActive = 3005,
    kKeyboardKind = 3007,
    kIsCameraIrisOpen = 3008,
    kFirstElementInApplicationForFocus = 3009,
    kIsDictationListening = 3010,
    kFirstElementInStatusBar = 3011,
    kLastElementInStatusBar = 3012,
    kCurrentHardwareKeyboardLayout = 3013,
    kCurrentSoftwareKeyboardLayout = 3018,
    kCurrentSoftwareKeyboardLanguage = 3019,
    kIsInternationalKeyboardKey = 3020,
    kExplorerElements = 3022,
    kNativeFocusElement = 3024,
    kIsRTL = 3026,
    kNativeFocusPreferredElement = 3027,
    kIsSoftwareKeyboardMimic = 3028,
    kSupportsDirectionQuassManipulation = 3030,
    kLineStartPosition = 4001,
    kLineEndPosition = 4002,
    kTextMarkerRange = 4003,
    kTextMarkerRangeForSelection = 4004,
    kTextMarkerSelectionRange = 4005,
    kMinValue = 5005,
    kMaxValue = 5006,
    kAbsoluteValue = 5011,
    kSoftwareKeyboardSupportsGestureKeyboard = 5034,
    kIdentifier = 5017,
    kGesturePracticeRegion = 9000,
};

// Parameterized attributes.
enum CatalogueParameterizedAttribute : int32_t {
    // These need a parameter, whose shape (a number, a boxed point or range, an array) is set by
    // the method that uses them. They go through parameterized or the elementsForAttribute
    // overload that takes a parameter. kSetSelectionToTextMarker changes state although it is sent
    // like a read.
    kConvertRectFromContextId = 91505,
    kLineNumberAndColumnForPoint = 92503,
    kRangeForLineNumberAndColumn = 92504,
    kValueForRange = 92505,
    kBoundsForRange = 92506,
    kAttributedValueForRange = 92508,
    kIsFirstElement = 92509,
    kIsLastElement = 92510,
    kElementAtRowAndColumn = 92511,
    kDataDetectorURL = 92513,
    kAncestryForTraits = 92515,
    kTableViewCellWithRowIndexPath = 92600,
    kLineNumberForPoint = 92700,
    kFrameForLineNumber = 92701,
    kStringForLineNumber = 92702,
    kFrameForRange = 92703,
    kRangeForLineNumber = 92704,
    kTextMarkerFrame = 94000,
    kTextMarkerArrayOfText = 94001,
    kTextLineStartMarker = 94002,
    kTextLineEndMarker = 94003,
    kTextNextMarker = 94004,
    kTextPreviousMarker = 94005,
    kElementForTextMarker = 94006,
    kTextMarkerForPoint = 94007,
    kStringForTextMarkers = 94008,
    kLineRangeForPosition = 94009,
    kTextMarkersForPoints = 94010,
    kRangeForTextMarker = 94012,
    kSetSelectionToTextMarker = 94013,
    kTextMarkersForRange = 94014,
    kUpcomingRoads = 95217,
    kRoadContainsTrackingPoint = 95218,
    kMapDetailedInformation = 95219,
    kDistanceToRoad = 95220,
    kOpaqueElementInDirection = 95222,
};

// Actions.
enum CatalogueAction : int32_t {
    // Sent with perform. The numbers overlap those of the attributes: 2001 is zoom-in here and the
    // label there, 9000 is practice info here and the practice region there. The enums are
    // unscoped and convert to integers silently, so the compiler does not catch a mix-up.
    kZoomIn = 2001,
    kZoomOut = 2002,
    kIncrement = 2004,
    kDecrement = 2005,
    kStartStopToggle = 2011,
    kTextOperation = 2012,
    kEscape = 2013,
    kScrollToPoint = 2014,
    kIncreaseWebSelection = 2015,
    kDecreaseWebSelection = 2016,
    kFindSearchResult = 2017,
    kCustomAction = 2021,
    kJumpToTableIndex = 2022,
    kAnnouncementFinished = 2025,
    kDispatchKeyboardEvent = 2034,
    kDismissAlternativeKeyboardPicker = 2035,
    kIncreaseTrackingDetail = 2037,
    kDecreaseTrackingDetail = 2038,
    kSetNativeFocus = 2044,
    kSavePhotoLabel = 2046,
    kDeleteCharacterAtCursor = 2501,
    kReplaceCharactersAtCursor = 2502,
    kHandwritingReturnKey = 2503,
    kTVRemoteSelect = 4000,
    kTVRemoteMenu = 4002,
    kTVRemoteUp = 4004,
    kTVRemoteDown = 4005,
    kTVRemoteRight = 4006,
    kTVRemoteLeft = 4007,
    kGesturePracticeInfo = 9000,
    kShowPostrel = 5000,
    kRepostEvent = 5002,
    kEventCaptureMode = 5003,
    kTouchCancelled = 5007,
    kRotationCapability = 5009,
    kUserEventOccurred = 5010,
    kDeviceOrientation = 5011,
    kLaunchApp = 5012,
    kBrightnessEvent = 5013,
    kControlCenter = 5014,
    kRestoreHandwritingPreferences = 5015,
    kStylusTouch = 5017,
    kStylusDrag = 5018,
    kStylusLift = 5019,
};

// Goes into the setSpokelFocused payload, so the application can tell which assistive technology
// moved the focus.
constexpr const char* kSpokelAssistiveTechIdentifier = "UIAccessibilityNotificationSpokelIdentifier";
// 1 << 20 is 1,048,576 bytes. Together with the limit on runs this bounds what
// attributedStringFromValue takes from an application's answer; anything larger is refused whole,
// not cut.
constexpr size_t kMaxAttributedTextBytes = 1 << 20;
constexpr size_t kMaxAttributedRuns = 10000;

// 2147483647, which lineNumberForPoint returns when it has no usable number. A caller must test
// for it before using the result as a line.
constexpr uint32_t kNotFound = 0x7FFFFFFF;

// The accessibility types and the element's own types differ in precision: points and rectangles
// are narrowed to float on the way back, and ranges are checked against 32 bits.
ax::AXPoint toAX(SPTPoint p) { return {p.x, p.y}; }
SPTPoint fromAX(ax::AXPoint p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }
ax::AXRect toAX(SPTRect r) { return {r.x, r.y, r.width, r.height}; }
SPTRect fromAX(const ax::AXRect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width), static_cast<float>(r.height)};
}
ax::AXRange toAX(SPTRange r) { return {r.location, r.length}; }
// A range that does not fit is none.
SPTRange fromAX(const ax::AXRange& r) {
    // Location and length must each fit 32 unsigned bits. A location of -1 or a length of
    // 4294967296 gives the default range instead of a wrapped number.
    if (r.location < 0 || r.location > 0xFFFFFFFFll || r.length < 0 || r.length > 0xFFFFFFFFll) return {};
    return {static_cast<uint32_t>(r.location), static_cast<uint32_t>(r.length)};
}

// A missing answer and one of the wrong kind both end as the default range, so callers cannot tell
// the two apart. rectOf works the same way for rectangles.
SPTRange rangeOf(const std::optional<Value>& v) {
    if (!v) return {};
    auto r = ax::AXValueGetRange(*v);
    return r ? fromAX(*r) : SPTRange{};
}
SPTRect rectOf(const std::optional<Value>& v) {
    if (!v) return {};
    auto r = ax::AXValueGetRect(*v);
    return r ? fromAX(*r) : SPTRect{};
}
// Nothing is converted: a number is not turned into text but counts as no string.
std::optional<std::string> stringOf(const std::optional<Value>& v) {
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}
// The test is a member function of Value, such as &Value::isArray. The answer passes through
// unchanged or becomes none, so callers can rely on its outer type, though not on what it
// contains.
std::optional<Value> ofType(const std::optional<Value>& v, bool (Value::*test)() const) {
    if (!v || !((*v).*test)()) return std::nullopt;
    return v;
}
// Text is never true here, not even "1" or "true". Numbers are judged by truthValue, and a missing
// answer is false.
bool truthOf(const std::optional<Value>& v) {
    if (!v) return false;
    if (v->isBool()) return v->boolValue();
    if (v->isNumber()) return v->truthValue();
    return false;
}
// Booleans count as numbers. NaN and infinities become none, so the value_or defaults of the
// callers apply to them and the later casts to integers do not meet them.
std::optional<double> numberOf(const std::optional<Value>& v) {
    if (!v || !(v->isNumber() || v->isBool())) return std::nullopt;
    double d = v->asDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}
// A URL travels as text; one without a scheme is no URL.
std::optional<std::string> urlOf(const std::optional<Value>& v) {
    // Walks letters, digits, plus, minus and dot up to the first colon. "tel:5" passes, "page/2"
    // fails at the slash, "1a:b" fails on its first character and "abc" has no colon. What follows
    // the colon is not looked at.
    auto s = stringOf(v);
    if (!s || s->empty() || !std::isalpha(static_cast<unsigned char>((*s)[0]))) return std::nullopt;
    for (char c : *s) {
        if (c == ':') return s;
        // The cast to unsigned char matters for text beyond ASCII: where char is signed, its bytes
        // are negative, and passing those to the ctype functions is undefined.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}
// Puts a reference to an element into a payload. A missing element or proxy gives a default Value,
// so a payload array keeps its length and the order of its entries.
Value refValue(const SPTElementPtr& e) {
    if (!e || !e->uiElement()) return Value();
    return e->uiElement()->axElement().toValue();
}

// Turns a plist value into a text attribute. Whoever reads it has to any_cast to exactly the
// stored type: an integer 3 is an int64_t, a floating 3.0 is a double, and structures stay a
// Value.
std::any attributeFromValue(const Value& v) {
    if (v.isBool()) return v.boolValue();
    if (v.isNumber()) {
        if (v.numberKind() == kestros::plist::NumberKind::Float || v.numberKind() == kestros::plist::NumberKind::Double)
            return v.asDouble();
        return v.asInt64();
    }
    if (v.isString()) return v.stringValue();
    return v;  // element references and other structures keep their plist form
}

// Focus writes of every element go through this one serial queue: a quick move from one element
// to the next must reach the applications in the order the focus moved (the later "focused" wins
// on screen), without the screen reader waiting for a slow application.
kestros::dispatch::QueuePtr spokelFocusQueue() {
    // The mutex and the queue pointer are never destroyed, so a focus write during process exit
    // does not touch dead statics.
    static std::mutex& m = *new std::mutex;
    static kestros::dispatch::QueuePtr& queue = *new kestros::dispatch::QueuePtr;
    static std::once_flag once;
    // A test's teardown drops queued work, so each test starts with a queue of its own.
    std::call_once(once, [] {
        // Registered once, while the queue may be built many times: after a reset the pointer is
        // null and the next call makes a new queue. The same mutex covers both sides.
        kestros::registerSingletonReset([] {
            std::lock_guard l(m);
            queue.reset();
        });
    });
    std::lock_guard l(m);
    if (!queue)
        queue = kestros::dispatch::Queue::createSerial("spt-element-focus-queue",
                                                       kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default));
    // The caller gets its own copy of the pointer, made under the lock, so a reset right
    // afterwards does not pull the queue from under it.
    return queue;
}

}  // namespace

// ---- generic reads ------------------------------------------------------------------------------

std::optional<Value> SPTElement::catalogueRead(AXAttribute attribute, bool refresh) {
    // The base of the reads without a parameter. With refresh the proxy is first told to renew its
    // cached answer; without it the value may be an older one. Having no proxy gives none, which
    // the typed readers below turn into none, false or an empty value.
    if (!uiElement_) return std::nullopt;
    if (refresh) uiElement_->updateCache(attribute);
    return uiElement_->objectForAttribute(attribute);
}

std::optional<std::string> SPTElement::catalogueString(AXAttribute attribute, bool refresh) {
    // An answer of another type is treated like no answer, here and in the typed readers that
    // follow.
    return stringOf(catalogueRead(attribute, refresh));
}
bool SPTElement::catalogueBool(AXAttribute attribute, bool refresh) { return truthOf(catalogueRead(attribute, refresh)); }
std::optional<double> SPTElement::catalogueNumber(AXAttribute attribute, bool refresh) {
    return numberOf(catalogueRead(attribute, refresh));
}
SPTRect SPTElement::catalogueRect(AXAttribute attribute, bool refresh) { return rectOf(catalogueRead(attribute, refresh)); }
SPTRange SPTElement::catalogueRange(AXAttribute attribute, bool refresh) { return rangeOf(catalogueRead(attribute, refresh)); }
SPTPoint SPTElement::cataloguePoint(AXAttribute attribute, bool refresh) {
    // A missing answer gives the default point, so the caller cannot tell it from a real point
    // with the same coordinates.
    auto v = catalogueRead(attribute, refresh);
    if (!v) return {};
    auto p = ax::AXValueGetPoint(*v);
    return p ? fromAX(*p) : SPTPoint{};
}

// Parameterized reads have no refresh switch. A method that needs a fresh answer has to call
// updateCache itself first, as textLineEndMarker does.
std::optional<Value> SPTElement::parameterized(AXAttribute attribute, const Value& parameter) {
    if (!uiElement_) return std::nullopt;
    return uiElement_->objectWithAttribute(attribute, parameter);
}

// Turns a raw answer into an element in three steps: it must be an element reference, the proxy
// must accept that reference for this attribute, and a new proxy for it is then wrapped. Failing a
// step gives null.
SPTElementPtr SPTElement::wrapAnswer(AXAttribute attribute, const std::optional<Value>& answer) {
    if (!answer || !uiElement_) return nullptr;
    auto ref = ax::AXElementRef::fromValue(*answer);
    if (!ref) return nullptr;  // nothing else can be made into a proxy
    // An application's answer may not make the reader act on another application's elements.
    auto accepted = uiElement_->acceptedRef(attribute, *ref);
    // acceptedRef is given the attribute number along with the reference, so callers must pass the
    // number they really asked for.
    return accepted ? elementWithUIElement(ax::AXUIElement::create(*accepted)) : nullptr;
}

// False covers both a missing proxy and an action that was not carried out.
bool SPTElement::perform(int32_t action, const Value& value) { return uiElement_ && uiElement_->performAXAction(action, value); }

// The short form refreshes, so navigation built on it asks afresh. Pass false to accept the cached
// answer, as opaqueParent and textInputElement do.
SPTElementPtr SPTElement::elementForAttribute(AXAttribute attribute) { return elementForAttribute(attribute, true); }

SPTElementPtr SPTElement::elementForAttribute(AXAttribute attribute, bool shouldUpdateCache) {
    return wrapAnswer(attribute, catalogueRead(attribute, shouldUpdateCache));
}

// Proxies that cannot be wrapped are left out, so the list may be shorter than the answer but
// holds no null. Nothing is refreshed here; a caller that needs that does it first, as
// focusedApplications does.
std::vector<SPTElementPtr> SPTElement::elementsForAttribute(AXAttribute attribute) {
    std::vector<SPTElementPtr> out;
    if (!uiElement_) return out;
    for (const auto& proxy : uiElement_->uiElementsWithAttribute(attribute))
        if (auto e = elementWithUIElement(proxy)) out.push_back(std::move(e));
    return out;
}

// Differs from the overload above in sending a parameter; unwrappable proxies are dropped in the
// same way.
std::vector<SPTElementPtr> SPTElement::elementsForAttribute(AXAttribute attribute, const Value& parameter) {
    std::vector<SPTElementPtr> out;
    if (!uiElement_) return out;
    for (const auto& proxy : uiElement_->uiElementsWithAttribute(attribute, parameter))
        if (auto e = elementWithUIElement(proxy)) out.push_back(std::move(e));
    return out;
}

// Boxes the range and asks with it. The raw answer is returned, and the caller picks the reader
// that fits: stringOf, rectOf, ofType or wrapAnswer.
std::optional<Value> SPTElement::objectForRange(SPTRange range, AXAttribute parameterizedAttribute) {
    return parameterized(parameterizedAttribute, ax::AXValueCreate(toAX(range)));
}

// The attribute number is used twice, for the question and again for accepting the reference that
// comes back.
SPTElementPtr SPTElement::elementForParameterizedAttribute(AXAttribute attribute, const Value& parameter) {
    return wrapAnswer(attribute, parameterized(attribute, parameter));
}

// ---- identity, text and geometry ----------------------------------------------------------------

std::optional<std::string> SPTElement::hint() { return catalogueString(kHint); }
std::optional<std::string> SPTElement::language() { return catalogueString(kLanguage); }
std::optional<std::string> SPTElement::roleDescription() { return catalogueString(kRoleDescription); }
std::optional<std::string> SPTElement::identifier() { return catalogueString(kIdentifier); }
std::optional<std::string> SPTElement::equivalenceTag() { return catalogueString(kEquivalenceTag); }
std::optional<std::string> SPTElement::elementStoredUserLabel() { return catalogueString(kElementStoredUserLabel); }
std::optional<std::string> SPTElement::photoDescription() { return catalogueString(kPhotoDescription); }
std::optional<std::string> SPTElement::invalidStatus() { return catalogueString(kInvalidStatus); }
// The number is cut to an integer, and no answer gives 0, so 0 cannot be told from an application
// that stays silent.
int64_t SPTElement::expandedStatus() { return static_cast<int64_t>(catalogueNumber(kExpandedStatus).value_or(0)); }
bool SPTElement::isRequired() { return catalogueBool(kIsRequired); }
bool SPTElement::isComboBox() { return catalogueBool(kIsComboBox); }
bool SPTElement::isInTableCell() { return catalogueBool(kIsInTableCell); }
bool SPTElement::isAccessibleElement() { return catalogueBool(kIsAccessibleElement); }
bool SPTElement::isRemoteElement() { return catalogueBool(kIsRemoteElement); }
bool SPTElement::isRTL() { return catalogueBool(kIsRTL); }
SPTRect SPTElement::frame() { return catalogueRect(kFrame); }

// None means that no path was given, an empty vector that the path has no points. Callers can tell
// the two apart, which the frame and point reads do not allow.
std::optional<std::vector<SPTPoint>> SPTElement::path() {
    if (!uiElement_) return std::nullopt;
    auto points = uiElement_->pathForAttribute(kPath);
    if (!points) return std::nullopt;
    std::vector<SPTPoint> out;
    out.reserve(points->size());
    for (const auto& p : *points) out.push_back(fromAX(p));
    return out;
}

SPTPoint SPTElement::centerPoint() { return cataloguePoint(kCenterPoint); }
SPTPoint SPTElement::visiblePoint() { return cataloguePoint(kVisiblePoint); }
// The cursor moves as the user types, so a cached frame would soon be wrong. The reads in this
// catalogue that pass true ask for values that can change while the element stays the same.
SPTRect SPTElement::textCursorFrame() { return catalogueRect(kTextCursorFrame, true); }

uint32_t SPTElement::windowContextId() {
    auto n = catalogueNumber(kWindowContextId);
    // Accepts 0 to 4294967295 and drops a fraction. Anything else becomes 0, as does a missing
    // answer, which keeps the cast within its range.
    if (!n || *n < 0 || *n > 0xFFFFFFFF) return 0;
    return static_cast<uint32_t>(*n);
}

std::vector<Value> SPTElement::contextDescriptors() {
    // The entries are copied out because the array belongs to the local answer and ends with it.
    auto v = ofType(catalogueRead(kContextDescriptors, false), &Value::isArray);
    if (!v) return {};
    return {v->elements().begin(), v->elements().end()};
}

// Gives the application's number without bounds. performSimpleTap reads the same attribute on its
// own and applies its default and its limits there.
float SPTElement::activationDelay() { return static_cast<float>(catalogueNumber(kActivationDelay).value_or(0)); }
double SPTElement::delayBeforeUpdatingOnActivation() { return catalogueNumber(kDelayBeforeUpdatingOnActivation).value_or(0); }
bool SPTElement::elementVisibilityAffectsLayout() { return catalogueBool(kElementVisibilityAffectsLayout); }
SPTRect SPTElement::gesturePracticeRegion() { return catalogueRect(kGesturePracticeRegion, true); }
bool SPTElement::shouldSpeakMathEquationTrait() { return catalogueBool(kShouldSpeakMathEquationTrait); }
bool SPTElement::supportsDirectionQuassManipulation() { return catalogueBool(kSupportsDirectionQuassManipulation); }
bool SPTElement::isInternationalKeyboardKey() { return catalogueBool(kIsInternationalKeyboardKey); }
bool SPTElement::allowsAutoAlternativeCharacterActivation() { return catalogueBool(kAllowsAutoAlternativeCharacterActivation); }
bool SPTElement::shouldAnnounceFontInfo() { return catalogueBool(kShouldAnnounceFontInfo); }
bool SPTElement::shouldStartReadAllOnFocus() { return catalogueBool(kShouldStartReadAllOnFocus); }
bool SPTElement::shouldSpeakScrollStatusOnEntry() { return catalogueBool(kShouldSpeakScrollStatusOnEntry); }
bool SPTElement::suppressCustomActionHint() { return catalogueBool(kSuppressCustomActionHint); }
bool SPTElement::supportsPressedState() { return catalogueBool(kSupportsPressedState); }
// The state can flip between two reads of the same element, so a fresh answer is asked for.
bool SPTElement::isPressed() { return catalogueBool(kIsPressed, true); }
bool SPTElement::isAwayAlertItem() { return catalogueBool(kIsAwayAlertItem); }
bool SPTElement::isAwayAlertItemNew() { return catalogueBool(kIsAwayAlertItemNew); }
bool SPTElement::avoidAnnouncingDirectTouchArea() { return catalogueBool(kAvoidAnnouncingDirectTouchArea, true); }
bool SPTElement::webSearchResultsActive() { return catalogueBool(kWebSearchResultsActive, true); }
bool SPTElement::lastHitTestNearBorder() { return catalogueBool(kLastHitTestNearBorder, true); }
int64_t SPTElement::mapFeatureType() { return static_cast<int64_t>(catalogueNumber(kMapFeatureType).value_or(0)); }
float SPTElement::minValue() { return static_cast<float>(catalogueNumber(kMinValue).value_or(0)); }
float SPTElement::maxValue() { return static_cast<float>(catalogueNumber(kMaxValue).value_or(0)); }
// Refreshed explicitly, because the value can change while the user adjusts the control.
float SPTElement::absoluteValue() { return static_cast<float>(catalogueNumber(kAbsoluteValue, true).value_or(0)); }

// ---- structure, containers and navigation ---------------------------------------------------------

SPTElementPtr SPTElement::remoteParent() { return elementForAttribute(kRemoteParent); }
// Decides how navigation works: a provider names its children through opaqueElementInDirection,
// where other elements answer the contained-element attributes and the neighbour queries.
bool SPTElement::isAccessibilityOpaqueElementProvider() { return catalogueBool(kIsOpaqueElementProvider); }
SPTElementPtr SPTElement::opaqueParent() { return elementForAttribute(kOpaqueParent, false); }
std::vector<SPTElementPtr> SPTElement::visibleOpaqueElements() { return elementsForAttribute(kVisibleOpaqueElements); }

// 1 and 2 are the direction numbers that nextElement and previousElement use as well. Without a
// start element, forward stands for the first child and backward for the last.
SPTElementPtr SPTElement::firstOrLastOpaqueChild(bool first) { return opaqueElementInDirection(first ? 1 : 2, nullptr, 0); }

// Looks one provider deep. A provider answers with its own first child. Otherwise the contained
// element is fetched, and if that is a provider its first child takes its place, so the content is
// returned and not its container. That child is not examined again, and a provider that names no
// child gives null.
SPTElementPtr SPTElement::firstContainedElement() {
    if (isAccessibilityOpaqueElementProvider()) return firstOrLastOpaqueChild(true);
    auto e = elementForAttribute(kFirstContainedElement);
    if (e && e->isAccessibilityOpaqueElementProvider()) return e->firstOrLastOpaqueChild(true);
    return e;
}

// The mirror of firstContainedElement: the same two steps, with children asked for from the end.
SPTElementPtr SPTElement::lastContainedElement() {
    if (isAccessibilityOpaqueElementProvider()) return firstOrLastOpaqueChild(false);
    auto e = elementForAttribute(kLastContainedElement);
    if (e && e->isAccessibilityOpaqueElementProvider()) return e->firstOrLastOpaqueChild(false);
    return e;
}

SPTElementPtr SPTElement::nextContainer() { return elementForAttribute(kNextContainer); }
SPTElementPtr SPTElement::previousContainer() { return elementForAttribute(kPreviousContainer); }
SPTElementPtr SPTElement::linkedElement() { return elementForAttribute(kLinkedElement); }
std::vector<SPTElementPtr> SPTElement::flowToElements() { return elementsForAttribute(kFlowToElements); }
std::vector<SPTElementPtr> SPTElement::headerElements() { return elementsForAttribute(kHeaderElements); }
SPTElementPtr SPTElement::summaryElement() { return elementForAttribute(kSummaryElement); }
SPTElementPtr SPTElement::firstVisibleElementInList() { return elementForAttribute(kFirstVisibleElementInList); }
SPTElementPtr SPTElement::firstElementInApplication() { return elementForAttribute(kFirstElementInApplication); }
SPTElementPtr SPTElement::firstElementInApplicationForFocus() { return elementForAttribute(kFirstElementInApplicationForFocus); }
SPTElementPtr SPTElement::nativeFocusElement() { return elementForAttribute(kNativeFocusElement); }
SPTElementPtr SPTElement::nativeFocusPreferredElement() { return elementForAttribute(kNativeFocusPreferredElement); }
std::vector<SPTElementPtr> SPTElement::explorerElements() { return elementsForAttribute(kExplorerElements); }
std::vector<SPTElementPtr> SPTElement::accessibleDescendants() { return elementsForAttribute(kAccessibleDescendants); }
SPTElementPtr SPTElement::accessibleAncestor() { return elementForAttribute(kAccessibleAncestor); }
SPTElementPtr SPTElement::isolatedWindow() { return elementForAttribute(kIsolatedWindow); }
std::optional<std::string> SPTElement::elementCommunityIdentifier() { return catalogueString(kElementCommunityIdentifier); }
// Accepts the cached answer, unlike the neighbouring methods that use the one-argument form.
SPTElementPtr SPTElement::textInputElement() { return elementForAttribute(kTextInputElement, false); }
SPTRange SPTElement::textInputElementRange() { return catalogueRange(kTextInputElementRange); }
SPTElementPtr SPTElement::activeKeyboard() { return elementForAttribute(kActiveKeyboard); }
SPTElementPtr SPTElement::textOperationsOperator() { return elementForAttribute(kTextOperationsOperator); }
SPTRange SPTElement::rowRange() { return catalogueRange(kRowRange); }
SPTRange SPTElement::columnRange() { return catalogueRange(kColumnRange); }
SPTRange SPTElement::indexPathAsRange() { return catalogueRange(kIndexPathAsRange); }

std::vector<SPTElementPtr> SPTElement::focusedApplications() {
    // elementsForAttribute does not refresh by itself, and the focused applications change as the
    // user switches between them, so the cache is renewed first.
    if (uiElement_) uiElement_->updateCache(kFocusedApplications);
    return elementsForAttribute(kFocusedApplications);
}

// Hands back bare proxies. A caller that needs the methods of an element has to wrap them itself.
std::vector<SPTElement::AXUIElementPtr> SPTElement::typingCandidateElements() {
    if (!uiElement_) return {};
    return uiElement_->uiElementsWithAttribute(kTypingCandidateElements);
}

// ---- text, lines and pages -------------------------------------------------------------------------

SPTRange SPTElement::selectedTextRange() { return catalogueRange(kSelectedTextRange, true); }
// A position of 0 also stands for no answer, here and for the end of the line.
int64_t SPTElement::lineStartPosition() { return static_cast<int64_t>(catalogueNumber(kLineStartPosition, true).value_or(0)); }
int64_t SPTElement::lineEndPosition() { return static_cast<int64_t>(catalogueNumber(kLineEndPosition, true).value_or(0)); }
std::optional<Value> SPTElement::textOperations() { return catalogueRead(kTextOperations, true); }
std::optional<std::string> SPTElement::scrollStatus() { return catalogueString(kScrollStatus, true); }
std::optional<std::string> SPTElement::pageContent() { return catalogueString(kPageContent); }
bool SPTElement::showsDualPages() { return catalogueBool(kShowsDualPages, true); }
bool SPTElement::supportsRangeForLineNumber() { return catalogueBool(kSupportsRangeForLineNumber); }
bool SPTElement::supportsFrameForRange() { return catalogueBool(kSupportsFrameForRange); }
// Text without a scheme is reported as no URL, so a relative address such as "page/2" comes back
// as none. The same holds for webAreaURL.
std::optional<std::string> SPTElement::url() { return urlOf(catalogueRead(kURL, false)); }
std::optional<std::string> SPTElement::webAreaURL() { return urlOf(catalogueRead(kWebAreaURL, false)); }
std::optional<Value> SPTElement::textMarkerRange() { return ofType(catalogueRead(kTextMarkerRange, false), &Value::isArray); }
// The selection moves with the user and is therefore refreshed, while textMarkerRange above
// accepts the cached answer. An answer that is not an array counts as none in both.
std::optional<Value> SPTElement::textMarkerRangeForSelection() {
    return ofType(catalogueRead(kTextMarkerRangeForSelection, true), &Value::isArray);
}
SPTRange SPTElement::textMarkerSelectionRange() { return catalogueRange(kTextMarkerSelectionRange, true); }
std::optional<Value> SPTElement::pageTextMarkerRange() {
    return ofType(catalogueRead(kPageTextMarkerRange, true), &Value::isArray);
}

// ---- the device and the system application ------------------------------------------------------------

bool SPTElement::isSystemLocked() { return catalogueBool(kIsSystemLocked, true); }
bool SPTElement::isVoiceControlRunning() { return catalogueBool(kIsVoiceControlRunning, true); }

bool SPTElement::isVeloraTalkingOrListening() {
    // The question belongs to the system application, so other elements pass it on there. The
    // passing on ends because on the system application itself the pointer or the equality test
    // matches and the attribute is read. Without a system application the answer is false.
    auto systemApp = systemAppApplication();
    if (systemApp && systemApp.get() != this && !systemApp->isEqual(*this)) return systemApp->isVeloraTalkingOrListening();
    if (!systemApp) return false;
    return catalogueBool(kIsVeloraTalkingOrListening, true);
}

int64_t SPTElement::applicationOrientation() {
    return static_cast<int64_t>(catalogueNumber(kApplicationOrientation, true).value_or(0));
}
bool SPTElement::isSystemBatteryLow() { return catalogueBool(kIsSystemBatteryLow, true); }
int64_t SPTElement::currentCallState() { return static_cast<int64_t>(catalogueNumber(kCurrentCallState, true).value_or(0)); }
bool SPTElement::isSystemWideGestureInProgress() { return catalogueBool(kIsSystemWideGestureInProgress, true); }
bool SPTElement::isSystemSleeping() { return catalogueBool(kIsSystemSleeping, true); }
// Handed on in whatever form the answer has, so callers must check its type before using it.
// appSwitcherApps does the same.
std::optional<Value> SPTElement::launchableApps() { return catalogueRead(kLaunchableApps, true); }
std::optional<Value> SPTElement::appSwitcherApps() { return catalogueRead(kAppSwitcherApps, true); }
bool SPTElement::isQuietModeEnabled() { return catalogueBool(kIsQuietModeEnabled); }
SPTPoint SPTElement::centerPointOfScreen() { return cataloguePoint(kCenterPointOfScreen); }
bool SPTElement::isSoftwareKeyboardActive() { return catalogueBool(kIsSoftwareKeyboardActive, true); }
// Two optionals are compared, so a missing answer is simply unequal and means that no hardware
// keyboard is in use.
bool SPTElement::usingHardwareKeyboard() { return catalogueString(kKeyboardKind, true) == std::optional<std::string>("hardware"); }
bool SPTElement::isCameraIrisOpen() { return catalogueBool(kIsCameraIrisOpen, true); }
bool SPTElement::isDictationListening() { return catalogueBool(kIsDictationListening, true); }
SPTElementPtr SPTElement::firstElementInStatusBar() { return elementForAttribute(kFirstElementInStatusBar); }
SPTElementPtr SPTElement::lastElementInStatusBar() { return elementForAttribute(kLastElementInStatusBar); }
std::optional<std::string> SPTElement::currentHardwareKeyboardLayout() { return catalogueString(kCurrentHardwareKeyboardLayout, true); }
std::optional<std::string> SPTElement::currentSoftwareKeyboardLayout() { return catalogueString(kCurrentSoftwareKeyboardLayout, true); }
std::optional<std::string> SPTElement::currentSoftwareKeyboardLanguage() {
    return catalogueString(kCurrentSoftwareKeyboardLanguage, true);
}
bool SPTElement::isSoftwareKeyboardMimic() { return catalogueBool(kIsSoftwareKeyboardMimic); }
bool SPTElement::softwareKeyboardSupportsGestureKeyboard() { return catalogueBool(kSoftwareKeyboardSupportsGestureKeyboard); }
bool SPTElement::isTourGuideRunning() { return catalogueBool(kIsTourGuideRunning, true); }

// ---- parameterized reads --------------------------------------------------------------------------

SPTElementPtr SPTElement::opaqueElementInDirection(int32_t direction, const SPTElementPtr& startElement,
                                                   uint64_t searchTraits) {
    // A start element without a proxy cannot be named in the question, so this element is returned
    // and not null.
    if (startElement && !startElement->uiElement()) return shared_from_this();
    if (!uiElement_) return nullptr;
    // The payload is direction, traits, start element. The cast through uint32_t makes a negative
    // direction a large positive number: -1 is sent as 4294967295. Without a start element an
    // explicit null holds the third place.
    Value parameter = Value::array({Value(static_cast<int64_t>(static_cast<uint32_t>(direction))), Value(searchTraits),
                                    startElement ? refValue(startElement) : Value::null()});
    auto found = uiElement_->uiElementsWithAttribute(kOpaqueElementInDirection, parameter);
    // Although one neighbour is wanted, the answer is a list; its first entry counts and an empty
    // list gives null.
    if (found.empty()) return nullptr;
    return elementWithUIElement(found.front());
}

SPTElementPtr SPTElement::ancestryForTraits(uint64_t traits) {
    return elementForParameterizedAttribute(kAncestryForTraits, Value(traits));
}

// Unlike url, the text is passed on without a check for a scheme.
std::optional<std::string> SPTElement::dataDetectorURL(SPTPoint point) {
    return stringOf(parameterized(kDataDetectorURL, ax::AXValueCreate(toAX(point))));
}

// Asks whether the element is the first, the last or either, depending on the flags. A yes to the
// first question saves the second, and with both flags false nothing is asked and the answer is
// false.
bool SPTElement::isElementFirstElement(bool first, bool last, uint64_t traits) {
    if (first && truthOf(parameterized(kIsFirstElement, Value(traits)))) return true;
    if (last) return truthOf(parameterized(kIsLastElement, Value(traits)));
    return false;
}

SPTElementPtr SPTElement::elementAtRow(int64_t row, int64_t column) {
    return elementForParameterizedAttribute(kElementAtRowAndColumn, Value::array({Value(row), Value(column)}));
}

// The index path travels boxed as a range. The same attribute number goes to the question and to
// wrapAnswer, as in elementForParameterizedAttribute.
SPTElementPtr SPTElement::tableViewCellWithRowIndexPath(SPTRange indexPath) {
    return wrapAnswer(kTableViewCellWithRowIndexPath, objectForRange(indexPath, kTableViewCellWithRowIndexPath));
}

int64_t SPTElement::lineNumberForPoint(SPTPoint point) {
    if (!uiElement_) return kNotFound;
    // The point is moved into the coordinates of the element's own window context before the
    // question is asked, so callers pass a screen point.
    ax::AXPoint hosted = uiElement_->convertPointToContext(toAX(point), windowContextId());
    auto n = numberOf(parameterized(kLineNumberForPoint, ax::AXValueCreate(hosted)));
    // Up to 2^53, about 9.007e15, a double holds whole numbers exactly, so these bounds keep the
    // cast both defined and exact.
    if (!n || *n < -9.0e15 || *n > 9.0e15) return kNotFound;
    return static_cast<int64_t>(*n);
}

SPTRect SPTElement::frameForLineNumber(int64_t line) { return rectOf(parameterized(kFrameForLineNumber, Value(line))); }
std::optional<std::string> SPTElement::stringForLineNumber(int64_t line) {
    return stringOf(parameterized(kStringForLineNumber, Value(line)));
}
SPTRange SPTElement::rangeForLineNumber(int64_t line) { return rangeOf(parameterized(kRangeForLineNumber, Value(line))); }
// The answer is checked to be a dictionary and nothing more, so a caller must still expect missing
// entries.
std::optional<Value> SPTElement::lineNumberAndColumnForPoint(SPTPoint point) {
    return ofType(parameterized(kLineNumberAndColumnForPoint, ax::AXValueCreate(toAX(point))), &Value::isDictionary);
}
SPTRange SPTElement::rangeForLineNumberAndColumn(const Value& lineAndColumn) {
    return rangeOf(parameterized(kRangeForLineNumberAndColumn, lineAndColumn));
}
std::optional<std::string> SPTElement::valueForRange(SPTRange range) { return stringOf(objectForRange(range, kValueForRange)); }
SPTRect SPTElement::boundsForRange(SPTRange range) { return rectOf(objectForRange(range, kBoundsForRange)); }

// None covers both no answer and an answer that attributedStringFromValue refuses.
std::optional<SPTAttributedString> SPTElement::attributedValueForRange(SPTRange range) {
    auto v = objectForRange(range, kAttributedValueForRange);
    if (!v) return std::nullopt;
    return attributedStringFromValue(*v);
}

// A label carries attributes here when it is sent as a dictionary. A plain string gives none,
// which tells the caller that there are no attributes to look at.
std::optional<SPTAttributedString> SPTElement::attributedLabel() {
    auto v = catalogueRead(kLabel, false);
    if (!v || !v->isDictionary()) return std::nullopt;
    return attributedStringFromValue(*v);
}

// Builds text from an application's answer, either a plain string or a dictionary with "string"
// and optional "runs". A broken outer structure gives none, while a single bad run is dropped and
// the others are kept. Once the structure is accepted the whole text is kept, whatever the runs
// say.
std::optional<SPTAttributedString> SPTElement::attributedStringFromValue(const Value& value) {
    if (value.isString()) {
        if (value.stringValue().size() > kMaxAttributedTextBytes) return std::nullopt;
        return SPTAttributedString(value.stringValue());
    }
    if (!value.isDictionary()) return std::nullopt;
    auto text = value.getString("string");
    if (!text || text->size() > kMaxAttributedTextBytes) return std::nullopt;
    const Value* runs = value.get("runs");
    if (runs && (!runs->isArray() || runs->size() > kMaxAttributedRuns)) return std::nullopt;
    // Run positions are checked in UTF-16 units, while the size limit above counts bytes. A
    // character beyond the basic plane takes two units, so neither the bytes nor the characters
    // could stand in for this length.
    const uint64_t length = SPTUTF16Length(*text);
    struct Run {
        uint64_t location, length;
        SPTAttributes attributes;
    };
    std::vector<Run> taken;
    if (runs) {
        for (const auto& r : runs->elements()) {
            const Value* loc = r.get("location");
            const Value* len = r.get("length");
            // A run needs two numbers, a location that is not negative and a positive length. The
            // signs are tested before the casts to unsigned, which would turn -1 into a huge
            // number.
            if (!loc || !len || !loc->isNumber() || !len->isNumber() || loc->asInt64() < 0 || len->asInt64() <= 0) continue;
            uint64_t l = static_cast<uint64_t>(loc->asInt64()), n = static_cast<uint64_t>(len->asInt64());
            // Written as a subtraction so that a huge length cannot wrap round. With 10 units of
            // text a run at 8 may be 2 long, while one of 3 is dropped. The first test keeps
            // length - l from going below zero.
            if (l > length || n > length - l) continue;
            SPTAttributes attributes;
            if (const Value* a = r.get("attributes"); a && a->isDictionary())
                for (const auto& [k, v] : a->entries()) attributes[k] = attributeFromValue(v);
            taken.push_back({l, n, std::move(attributes)});
        }
    }
    // Runs may arrive in any order, but the assembly below needs them ascending. The stable sort
    // keeps runs with the same start in the order they were sent, so the first listed wins and the
    // others are dropped as overlaps.
    std::stable_sort(taken.begin(), taken.end(), [](const Run& a, const Run& b) { return a.location < b.location; });
    SPTAttributedString out;
    // Marks the end of what has been copied. For "Hello world" with runs at 0 of length 3 and at 6
    // of length 5, the output is "Hel" with attributes, "lo " plain and "world" with attributes.
    uint64_t at = 0;
    for (auto& r : taken) {
        if (r.location < at) continue;  // overlaps the run before
        if (r.location > at) out.append(SPTSubstringUTF16(*text, at, r.location - at));
        out.append(SPTSubstringUTF16(*text, r.location, r.length), std::move(r.attributes));
        at = r.location + r.length;
    }
    // Adds the text after the last run without attributes, or the whole text if no run was taken.
    if (at < length) out.append(SPTSubstringUTF16(*text, at, length - at));
    return out;
}

SPTRect SPTElement::frameForRange(SPTRange range) { return rectOf(objectForRange(range, kFrameForRange)); }
std::optional<Value> SPTElement::textMarkersForRange(SPTRange range) {
    return ofType(objectForRange(range, kTextMarkersForRange), &Value::isArray);
}
SPTRect SPTElement::textMarkerFrame(const Value& markerRange) { return rectOf(parameterized(kTextMarkerFrame, markerRange)); }

// Splits a marker range into pieces of text and embedded elements, in the order of the answer. An
// entry holds either text or an element. The items "a", "b", a reference and "c" give "ab", the
// element and "c".
std::vector<SPTElement::TextMarkerEntry> SPTElement::textMarkerArrayOfText(const Value& markerRange) {
    std::vector<TextMarkerEntry> out;
    auto answer = ofType(parameterized(kTextMarkerArrayOfText, markerRange), &Value::isArray);
    if (!answer) return out;
    for (const auto& item : answer->elements()) {
        // Tried first for each item. A reference that is not accepted falls through, is no string
        // either and is skipped, so the text before and after it is joined.
        if (auto e = wrapAnswer(kTextMarkerArrayOfText, item)) {
            out.push_back({{}, std::move(e)});
            continue;
        }
        if (!item.isString()) continue;
        // A new text entry starts at the beginning and after an element; otherwise the piece is
        // added to the entry before it.
        if (out.empty() || out.back().element) out.push_back({item.stringValue(), nullptr});
        else out.back().text += item.stringValue();
    }
    return out;
}

std::optional<Value> SPTElement::textLineStartMarker(const Value& marker) { return parameterized(kTextLineStartMarker, marker); }
std::optional<Value> SPTElement::textLineEndMarker(const Value& marker) {
    // The end marker is refreshed before it is asked for; the start, next and previous markers are
    // asked for without that step.
    if (uiElement_) uiElement_->updateCache(kTextLineEndMarker);
    return parameterized(kTextLineEndMarker, marker);
}
std::optional<Value> SPTElement::textNextMarker(const Value& marker) { return parameterized(kTextNextMarker, marker); }
std::optional<Value> SPTElement::textPreviousMarker(const Value& marker) { return parameterized(kTextPreviousMarker, marker); }
SPTElementPtr SPTElement::elementForTextMarker(const Value& marker) {
    return elementForParameterizedAttribute(kElementForTextMarker, marker);
}
std::optional<Value> SPTElement::textMarkerForPoint(SPTPoint point) {
    return parameterized(kTextMarkerForPoint, ax::AXValueCreate(toAX(point)));
}
std::optional<std::string> SPTElement::stringForTextMarkers(const Value& markers) {
    return stringOf(parameterized(kStringForTextMarkers, markers));
}
SPTRange SPTElement::lineRangeForPosition(uint32_t position) {
    return rangeOf(parameterized(kLineRangeForPosition, Value(static_cast<uint64_t>(position))));
}
// The points are boxed in the order given, and an empty list is still sent as an empty array. An
// answer that is not an array counts as none.
std::optional<Value> SPTElement::textMarkersForPoints(const std::vector<SPTPoint>& points) {
    std::vector<Value> boxed;
    boxed.reserve(points.size());
    for (const auto& p : points) boxed.push_back(ax::AXValueCreate(toAX(p)));
    return ofType(parameterized(kTextMarkersForPoints, Value::array(std::move(boxed))), &Value::isArray);
}
SPTRange SPTElement::rangeForTextMarker(const Value& markers) { return rangeOf(parameterized(kRangeForTextMarker, markers)); }
// The change is made by asking: this is sent as a parameterized read whose answer is thrown away,
// so a failure is not reported to the caller.
void SPTElement::setSelectionToTextMarker(const Value& marker) { (void)parameterized(kSetSelectionToTextMarker, marker); }

// Moves a rectangle out of the coordinates of a window context. An ordinary element asks its
// application, and when no rectangle comes back the input is returned unchanged, so a failed
// conversion looks like one that changed nothing.
SPTRect SPTElement::convertRectFromContextId(SPTRect rect, uint32_t contextId) {
    // The system-wide element answers no parameterized attribute: the runtime, which knows where
    // each context sits, places the rectangle itself. The empty rectangle an application gives for
    // "no bounds" stays empty wherever its window is, so that callers still see that none was given.
    if (uiElement_ && uiElement_->isSystemWide()) {
        if (rect.isZero()) return rect;
        return fromAX(uiElement_->convertRectFromContext(toAX(rect), contextId));
    }
    auto answer = parameterized(kConvertRectFromContextId,
                                Value::array({ax::AXValueCreate(toAX(rect)), Value(static_cast<int64_t>(contextId))}));
    if (!answer) return rect;
    auto r = ax::AXValueGetRect(*answer);
    return r ? fromAX(*r) : rect;
}

std::optional<Value> SPTElement::mapDetailedInformationAtPoint(SPTPoint point) {
    return parameterized(kMapDetailedInformation, ax::AXValueCreate(toAX(point)));
}
// No answer and an answer that is neither a boolean nor a number both count as no.
bool SPTElement::roadContainsTrackingPoint(SPTPoint point) {
    return truthOf(parameterized(kRoadContainsTrackingPoint, ax::AXValueCreate(toAX(point))));
}
std::vector<SPTElementPtr> SPTElement::upcomingRoadsAtPoint(SPTPoint point, float direction) {
    return elementsForAttribute(kUpcomingRoads, Value::array({ax::AXValueCreate(toAX(point)), Value(double(direction))}));
}
// -1 means that the distance is unknown, since 0 would be a real distance. Both distance methods
// share one attribute; here the array has two entries.
float SPTElement::distanceToEndOfRoad(SPTPoint point, float direction) {
    auto n = numberOf(parameterized(kDistanceToRoad, Value::array({ax::AXValueCreate(toAX(point)), Value(double(direction))})));
    return n ? static_cast<float>(*n) : -1.0f;
}
// The third entry names the other road and is what sets this question apart from
// distanceToEndOfRoad. It is present even when otherRoad is null, as refValue then gives a default
// Value.
float SPTElement::distanceToOtherRoad(SPTPoint point, float direction, const SPTElementPtr& otherRoad) {
    auto n = numberOf(parameterized(
        kDistanceToRoad, Value::array({ax::AXValueCreate(toAX(point)), Value(double(direction)), refValue(otherRoad)})));
    return n ? static_cast<float>(*n) : -1.0f;
}

// ---- writes ---------------------------------------------------------------------------------------

void SPTElement::setSelectedTextRange(SPTRange range, bool refreshBraille) {
    // The write comes before the Braille refresh, so the display is redrawn after the new
    // selection has been sent. With refreshBraille false the display is left as it is.
    if (uiElement_) uiElement_->setAttribute(kSelectedTextRange, toAX(range));
    if (!refreshBraille) return;
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(true, Value(false));
}

// Position and text travel in one dictionary. The position is sent as given, so it has to fit the
// field's text at the time of the call.
void SPTElement::insertText(const std::string& text, int64_t position) {
    if (uiElement_) uiElement_->setAttribute(kInsertText, Value::dictionary({{"position", position}, {"text", text}}));
}

// Called on the application's element with the field as its argument, as performSimpleTap does for
// a field that did not begin editing. Nothing is sent unless both have a proxy.
void SPTElement::setFirstResponder(const SPTElementPtr& element) {
    if (uiElement_ && element && element->uiElement()) uiElement_->setAttribute(kFirstResponder, refValue(element));
}

void SPTElement::setCurrentWordContextForBook(const Value& context) {
    if (uiElement_) uiElement_->setAttribute(kCurrentWordContextForBook, context);
}

void SPTElement::setSpokelFocused(bool focused) {
    if (!uiElement_) return;
    // Not waited for: the application may be slow to take it, and nothing here needs its answer.
    Value payload = Value::dictionary({{"focused", focused}, {"assistiveTech", kSpokelAssistiveTechIdentifier}});
    // The block holds the proxy and the payload but not this element, so the element may be
    // released before the queue reaches the write.
    spokelFocusQueue()->async([proxy = uiElement_, payload] { proxy->setAttribute(kSpokelFocused, payload); });
}

void SPTElement::setAccelemoterDisabled(bool disabled) {
    if (uiElement_) uiElement_->setAttribute(kAccelerometerDisabled, disabled);
}

// ---- actions on the element --------------------------------------------------------------------------

bool SPTElement::zoomInAtLocation(SPTPoint point) { return perform(kZoomIn, ax::AXValueCreate(toAX(point))); }
bool SPTElement::zoomOutAtLocation(SPTPoint point) { return perform(kZoomOut, ax::AXValueCreate(toAX(point))); }
bool SPTElement::incrementAction() { return perform(kIncrement); }
bool SPTElement::decrementAction() { return perform(kDecrement); }
bool SPTElement::startStopToggle() { return perform(kStartStopToggle); }
bool SPTElement::performTextOperation(const Value& operation) { return perform(kTextOperation, operation); }

// Offers the escape to the element and then to its hosts, from the inside out, until one accepts.
// remoteParent asks afresh at each step, and the bound on steps ends the climb if two hosts name
// each other.
bool SPTElement::performEscape() {
    if (perform(kEscape)) return true;
    auto parent = remoteParent();
    for (int step = 0; parent && step < kMaxRemoteParentSteps; ++step) {
        if (parent->perform(kEscape)) return true;
        parent = parent->remoteParent();
    }
    return false;
}

bool SPTElement::scrollToPoint(SPTPoint point) { return perform(kScrollToPoint, ax::AXValueCreate(toAX(point))); }

// Callers use the numbers and the application gets the words. Any other number gives none, and the
// two selection methods then send nothing and return false.
std::optional<std::string> SPTElement::selectionStringForSegment(int32_t segment) {
    switch (segment) {
        case 1: return "character";
        case 2: return "word";
        case 3: return "line";
        case 4: return "page";
        case 5: return "all";
        default: return std::nullopt;
    }
}

bool SPTElement::increaseWebSelection(int32_t segment) {
    auto name = selectionStringForSegment(segment);
    return name && perform(kIncreaseWebSelection, Value(*name));
}

bool SPTElement::decreaseWebSelection(int32_t segment) {
    auto name = selectionStringForSegment(segment);
    return name && perform(kDecreaseWebSelection, Value(*name));
}

// The two values are told apart by position: the flag first, then the text.
bool SPTElement::findSearchResult(bool flag, const std::string& searchText) {
    return perform(kFindSearchResult, Value::array({Value(flag), Value(searchText)}));
}

// Climbs the hosts like performEscape, with the same identifier at each step, because
// cachedCustomRotorActions offers the hosts' actions along with the element's own. The first
// acceptance ends the climb, so the action is not carried out by two levels.
bool SPTElement::performCustomActionWithIdentifier(const Value& identifier) {
    if (perform(kCustomAction, identifier)) return true;
    auto parent = remoteParent();
    for (int step = 0; parent && step < kMaxRemoteParentSteps; ++step) {
        if (parent->perform(kCustomAction, identifier)) return true;
        parent = parent->remoteParent();
    }
    return false;
}

bool SPTElement::jumpToTableIndex(const Value& indexEntry) { return perform(kJumpToTableIndex, indexEntry); }

// Rebuilds the text of a request from its speech actions, joined with ", ": the pieces "Mail", ""
// and "3 unread" give "Mail, 3 unread". Null actions and those for other components are passed
// over.
std::string SPTElement::announcementTextForRequest(const SPTOutputRequest& request) {
    std::string text;
    for (const auto& action : request.outputActions()) {
        if (!action || action->component() != SPTOutputComponentSpeech) continue;
        std::string piece = action->originalString();
        if (piece.empty()) continue;
        if (!text.empty()) text += ", ";
        text += piece;
    }
    return text;
}

// The text is the same whether the speech was completed or not; DidFinish carries the difference.
bool SPTElement::notifyAnnouncementFinished(const SPTOutputRequest& request) {
    return perform(kAnnouncementFinished, Value::dictionary({{"String", announcementTextForRequest(request)},
                                                             {"DidFinish", request.finishedSuccessfully()}}));
}

bool SPTElement::dispatchKeyboardEvent(const Value& eventData) { return perform(kDispatchKeyboardEvent, eventData); }
bool SPTElement::dismissAlternativeKeyboardPicker() { return perform(kDismissAlternativeKeyboardPicker); }
bool SPTElement::increaseTrackingDetail() { return perform(kIncreaseTrackingDetail); }
bool SPTElement::decreaseTrackingDetail() { return perform(kDecreaseTrackingDetail); }
bool SPTElement::setNativeFocus() { return perform(kSetNativeFocus); }
bool SPTElement::savePhotoLabelNimbrel(const std::string& label) { return perform(kSavePhotoLabel, Value(label)); }
bool SPTElement::deleteCharacterAtCursor() { return perform(kDeleteCharacterAtCursor); }

// A missing text is left out and not sent as an empty one: a count of 3 without text sends one
// entry, with an empty string two, so the receiver can tell them apart.
bool SPTElement::replaceCharactersAtCursor(uint64_t count, const std::optional<std::string>& string) {
    std::vector<Value> payload{Value(count)};
    if (string) payload.emplace_back(*string);
    return perform(kReplaceCharactersAtCursor, Value::array(std::move(payload)));
}

bool SPTElement::handwritingActivateKeyboardReturnKey() { return perform(kHandwritingReturnKey); }
bool SPTElement::pressTVRemoteSelectButton() { return perform(kTVRemoteSelect); }
bool SPTElement::pressTVRemoteMenuButton() { return perform(kTVRemoteMenu); }
bool SPTElement::pressTVRemoteUpButton() { return perform(kTVRemoteUp); }
bool SPTElement::pressTVRemoteDownButton() { return perform(kTVRemoteDown); }
bool SPTElement::pressTVRemoteRightButton() { return perform(kTVRemoteRight); }
bool SPTElement::pressTVRemoteLeftButton() { return perform(kTVRemoteLeft); }
bool SPTElement::setGesturePracticeInfo(const Value& info) { return perform(kGesturePracticeInfo, info); }

// ---- actions on the system-wide element ----------------------------------------------------------------

bool SPTElement::showPostrel(bool show) { return perform(kShowPostrel, Value(show)); }

// In unit test mode the event is recorded before it is sent, so a test can read it back even when
// the action is refused. Outside that mode nothing is kept.
bool SPTElement::repostEvent(const Value& eventData) {
    if (auto workspace = SPTWorkspace::sharedWorkspace(); workspace && workspace->inUnitTestMode()) {
        std::lock_guard lock(extrasMutex_);
        lastSystemDispatchedEvent_ = eventData;
    }
    return perform(kRepostEvent, eventData);
}

// Returns a copy made under the lock, so it stays valid when the next event is recorded. It is
// none until an event has been recorded.
std::optional<Value> SPTElement::lastSystemDispatchedEvent() const {
    std::lock_guard lock(extrasMutex_);
    return lastSystemDispatchedEvent_;
}

bool SPTElement::setEventCaptureMode(int64_t mode) { return perform(kEventCaptureMode, Value(mode)); }
bool SPTElement::sendTouchCancelledEvent() { return perform(kTouchCancelled); }
bool SPTElement::setRotationCapabilityEnabled(bool enabled) { return perform(kRotationCapability, Value(enabled)); }
bool SPTElement::sendUserEventOccurred() { return perform(kUserEventOccurred); }
bool SPTElement::setDeviceOrientation(int64_t orientation) { return perform(kDeviceOrientation, Value(orientation)); }
bool SPTElement::launchAppWithDisplayID(const Value& displayId) { return perform(kLaunchApp, displayId); }
bool SPTElement::sendBrightnessEvent(const Value& value) { return perform(kBrightnessEvent, value); }
bool SPTElement::showControlCenter(bool show) { return perform(kControlCenter, Value(show)); }
bool SPTElement::restoreUserPreferencesChangedByHandwriting() { return perform(kRestoreHandwritingPreferences); }

// The values are told apart by position: point, force, altitude, azimuth, context id. Nothing is
// converted here, so the point must already be in the coordinates of that context. A drag uses the
// same layout.
bool SPTElement::postStylusTouchAtPoint(SPTPoint point, float force, float altitude, float azimuth, uint32_t contextId) {
    return perform(kStylusTouch, Value::array({ax::AXValueCreate(toAX(point)), Value(double(force)), Value(double(altitude)),
                                               Value(double(azimuth)), Value(static_cast<int64_t>(contextId))}));
}
bool SPTElement::postStylusDragAtPoint(SPTPoint point, float force, float altitude, float azimuth, uint32_t contextId) {
    return perform(kStylusDrag, Value::array({ax::AXValueCreate(toAX(point)), Value(double(force)), Value(double(altitude)),
                                              Value(double(azimuth)), Value(static_cast<int64_t>(contextId))}));
}
// A lift has neither force nor angles, so the context id moves up to the second place.
bool SPTElement::postStylusLiftAtPoint(SPTPoint point, uint32_t contextId) {
    return perform(kStylusLift, Value::array({ax::AXValueCreate(toAX(point)), Value(static_cast<int64_t>(contextId))}));
}

// ---- neighbours, text operations, custom actions -------------------------------------------------------

std::vector<SPTElementPtr> SPTElement::elementsInDirection(int32_t direction, uint32_t count) {
    std::vector<SPTElementPtr> out;
    // 1 goes forward and 2 backward. Any other direction gives an empty list without asking the
    // application.
    if (!uiElement_ || (direction != 1 && direction != 2)) return out;
    auto proxies = direction == 1 ? uiElement_->nextElementsWithCount(count) : uiElement_->previousElementsWithCount(count);
    out.reserve(proxies.size());
    for (const auto& p : proxies)
        if (auto e = elementWithUIElement(p)) out.push_back(std::move(e));
    return out;
}

// A provider answers with its first opaque child, which enters its content; any other element asks
// for a single neighbour.
SPTElementPtr SPTElement::nextElement() {
    if (isAccessibilityOpaqueElementProvider()) return opaqueElementInDirection(1, nullptr, 0);
    auto next = elementsInDirection(1, 1);
    return next.empty() ? nullptr : next.back();
}

// Going backward enters a provider from its end, so its last opaque child is the answer.
SPTElementPtr SPTElement::previousElement() {
    if (isAccessibilityOpaqueElementProvider()) return opaqueElementInDirection(2, nullptr, 0);
    auto previous = elementsInDirection(2, 1);
    return previous.empty() ? nullptr : previous.back();
}

// The element's own trait settles the question if it is set. Failing that, web content asks the
// element that operates on its text, and anything else answers false.
bool SPTElement::textOperationsAvailable() {
    if (doesHaveTraits(ax::kAXTraitTextOperationsAvailable)) return true;
    if (!doesHaveTraits(ax::kAXTraitWebContent)) return false;
    auto operatorElement = textOperationsOperator();
    // An operator that is itself web content is turned down. The call below therefore reaches an
    // element that is not web content and answers from its own trait, so the recursion goes one
    // level deep and cannot circle.
    if (!operatorElement || operatorElement->doesHaveTraits(ax::kAXTraitWebContent)) return false;
    return operatorElement->textOperationsAvailable();
}

std::vector<Value> SPTElement::customRotorActions() {
    // Refresh the host's actions and ours, then read them as cached.
    if (auto parent = remoteParent(); parent && parent->uiElement()) parent->uiElement()->updateCache(kCustomActions);
    // The nearest host and this element are refreshed; hosts further out contribute what is cached
    // for them.
    if (uiElement_) uiElement_->updateCache(kCustomActions);
    return cachedCustomRotorActions();
}

std::vector<Value> SPTElement::cachedCustomRotorActions() {
    // Outermost host first, then each guest down to this element.
    std::vector<SPTElementPtr> chain{shared_from_this()};
    // Collects this element and at most kMaxRemoteParentSteps hosts, innermost first. Without the
    // bound, two hosts that name each other would keep the loop running.
    for (int step = 0; step < kMaxRemoteParentSteps; ++step) {
        auto parent = chain.back()->remoteParent();
        if (!parent) break;
        chain.push_back(std::move(parent));
    }
    std::vector<Value> out;
    // A level whose answer is not an array adds nothing. Equal actions on two levels are both
    // kept.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (auto own = ofType((*it)->catalogueRead(kCustomActions, false), &Value::isArray))
            out.insert(out.end(), own->elements().begin(), own->elements().end());
    return out;
}

// ---- hosted coordinates ---------------------------------------------------------------------------

SPTPoint SPTElement::convertPointToContextId(SPTPoint point, uint32_t contextId) {
    // Goes from the screen into the context. Without a proxy there is nothing to ask and the point
    // comes back as it was.
    if (!uiElement_) return point;
    return fromAX(uiElement_->convertPointToContext(toAX(point), contextId));
}

// The opposite direction, out of the context, with the same result for a missing proxy.
SPTPoint SPTElement::convertPointFromContextId(SPTPoint point, uint32_t contextId) {
    if (!uiElement_) return point;
    return fromAX(uiElement_->convertPointFromContext(toAX(point), contextId));
}

// Converts point by point, so the number and order of the points are kept. None stays none and an
// empty path stays empty.
std::optional<std::vector<SPTPoint>> SPTElement::convertPathFromContextId(const std::optional<std::vector<SPTPoint>>& path,
                                                                          uint32_t contextId) {
    if (!path) return std::nullopt;
    std::vector<SPTPoint> out;
    out.reserve(path->size());
    for (const auto& p : *path) out.push_back(convertPointFromContextId(p, contextId));
    return out;
}

}  // namespace spokeltouch
