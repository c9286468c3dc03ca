#pragma once

// The screen reader's handle on one accessibility element of some application: a button, a
// text field, a cell, an application, or the system-wide element that stands for the screen.
//
// An SPTElement wraps one proxy (AXUIElement) and names its numbered attributes and actions.
// Reads answer the proxy's cache until the attribute is refreshed (the update* operations, and
// the few reads that refresh first). Two wrappers of the same element are equal and hash alike,
// whenever they were made, so wrappers work as keys. A copy shares nothing with its source but
// the element (and, for copyWithCache, the cached values).
//
// Several areas extend the class; each keeps to its marked block below and its own .cpp file.
//
// Threads: wrappers are made and used on the element-manager thread and read from others; the
// only lock is the class lock around the cached system application element.

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "SpokelTouch/Core/SPTGeometry.h"
#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/plist/Value.h"

namespace spokeltouch {

class SPTElement;
using SPTElementPtr = std::shared_ptr<SPTElement>;
class SPTElementSnapshot;
using SPTElementSnapshotPtr = std::shared_ptr<SPTElementSnapshot>;
class SPTOutputRequest;
class SPTAttributedString;

// A range of characters or table rows; (0x7FFFFFFF, 0) is "none".
struct SPTRange {
    uint32_t location = 0x7FFFFFFF;
    uint32_t length = 0;
    bool operator==(const SPTRange&) const = default;
    bool isNotFound() const { return location == 0x7FFFFFFF; }
};

// The five aspects an element is compared by (SPTElementAspect), as mask bits.
inline constexpr int32_t kSPTElementAspectLabel = 1;
inline constexpr int32_t kSPTElementAspectValue = 2;
inline constexpr int32_t kSPTElementAspectTraits = 4;
inline constexpr int32_t kSPTElementAspectRowRange = 8;
inline constexpr int32_t kSPTElementAspectFrame = 16;
inline constexpr int32_t kSPTElementAspectAll = 31;

// What an element answers for its five aspects, frozen or live.
struct SPTElementAspectValues {
    std::optional<std::string> label;
    std::optional<std::string> value;
    uint64_t traits = 0;
    SPTRange rowRange;
    SPTRect frame;
};

// Attribute 2601 of a text element: how handwriting and braille screen input write into it.
struct SPTElementGesturedTextInputAttributes {
    // The dictionary as the application answered it (empty when none).
    kestros::plist::Value attributes;
    bool isEmpty() const;
    std::optional<bool> boolForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
};

// Bundle identifiers of the applications the element tests for.
inline constexpr const char* kSPTSystemShellBundleIdentifier = "com.quillon.Whirlex";
inline constexpr const char* kSPTTVShellBundleIdentifier = "com.quillon.tvshell";
// The shell launches the setup assistant under this identifier.
inline constexpr const char* kSPTSetupAssistantBundleIdentifier = "com.quillon.PeltoGuidel";
inline constexpr const char* kSPTPhoneAppBundleIdentifier = "com.quillon.phone";
inline constexpr const char* kSPTWebBrowserBundleIdentifier = "com.quillon.webbrowser";
inline constexpr const char* kSPTOtherBrowserBundleIdentifier = "org.velmarsh.browser";
inline constexpr const char* kSPTTouchAssistantBundleIdentifier = "com.quillon.touchassist";
inline constexpr const char* kSPTMapAppBundleIdentifier = "com.quillon.Maps";
inline constexpr const char* kSPTBookReaderBundleIdentifier = "com.quillon.books";

class SPTElement : public std::enable_shared_from_this<SPTElement> {
public:
    using AXUIElementPtr = kestros::accessibility::AXUIElementPtr;
    using AXElementRef = kestros::accessibility::AXElementRef;
    using AXAttribute = kestros::accessibility::AXAttribute;
    using AXCache = std::unordered_map<AXAttribute, kestros::plist::Value>;

    // ---- creation (null when there is no element) ----------------------------------------------
    static SPTElementPtr elementWithUIElement(const AXUIElementPtr& uiElement);
    static SPTElementPtr elementWithAXUIElementRef(const AXElementRef& ref);
    // A proxy for ref starting with cache (none: empty), wrapped with the given identification.
    static SPTElementPtr elementWithAXUIElementRef(const AXElementRef& ref, const std::optional<AXCache>& cache,
                                                   SPTElementUniqueIdentificationPtr identification);
    static SPTElementPtr initWithUIElement(const AXUIElementPtr& uiElement,
                                           SPTElementUniqueIdentificationPtr identification = nullptr);
    static SPTElementPtr initWithAXElement(const AXElementRef& ref);
    // Hit tests of a screen point (orientation from the workspace's device orientation).
    static SPTElementPtr initWithPosition(SPTPoint point);
    static SPTElementPtr initWithPosition(SPTPoint point, const SPTElementPtr& startWithElement);
    static SPTElementPtr initApplicationWithPosition(SPTPoint point);
    // The hit-test orientation for a device orientation: 2..4 give 5 - o, others 0.
    static int32_t hitTestOrientationForDeviceOrientation(int32_t deviceOrientation);

    // ---- shared system elements ------------------------------------------------------------------
    // One wrapper for the whole screen, the same for every caller.
    static SPTElementPtr systemWideElement();
    // The system shell's application (the last application the system-wide element lists);
    // cached until it dies or resetSystemAppElement. In test mode the injected one.
    static SPTElementPtr systemAppApplication();
    static void setSystemAppApplication(SPTElementPtr application);
    static void resetSystemAppElement();
    static SPTElementPtr leapDeckApplication() { return nullptr; }  // no handheld shell here

    // ---- identity and comparison -------------------------------------------------------------
    bool isEqual(const SPTElement& other) const;
    bool isEqual(const SPTElementPtr& other) const { return other && isEqual(*other); }
    bool operator==(const SPTElement& other) const { return isEqual(other); }
    size_t hash() const;
    // A new proxy of the same element with an empty cache, and the same identification.
    SPTElementPtr copy() const;
    // The same, starting with this proxy's cached values.
    SPTElementPtr copyWithCache() const;
    SPTElementUniqueIdentificationPtr uniqueIdentification();
    kestros::accessibility::AXElementIdentifier nonPersistentUniqueId() const;
    bool isApplication() const;
    int32_t pid() const;
    bool isValid() const;
    // Refreshes and reads 2088.
    bool isAlive();
    bool isValidForApplication(const SPTElementPtr& application) const;
    const AXUIElementPtr& uiElement() const { return uiElement_; }
    SPTElementPtr application();
    std::string description();

    // ---- traits --------------------------------------------------------------------------------
    uint64_t traits();
    bool doesHaveTraits(uint64_t mask);
    bool doesHaveAllTraits(uint64_t mask);
    bool onlyHasTraits(uint64_t mask);
    bool isHeader();
    bool isEditableTextArea();
    bool supportsHeaderElementOutput();
    bool readingContentCausesPageTurn();
    bool doesHaveTraitsForGesturedTextInput();

    // ---- applications --------------------------------------------------------------------------
    std::optional<std::string> bundleIdentifier();
    bool isLeapdeck();
    bool isSystemWideApp();
    bool isTVShell();
    bool isSetupAssistant();
    bool isPhoneApp();
    bool isWebBrowserApp();
    bool isOtherBrowserApp();
    bool isTouchAssistant();
    bool isMapApp();
    bool isBookReaderApp();

    // ---- labels and derived texts ----------------------------------------------------------------
    // The user label, else the element's own label when non-empty; none otherwise (never "").
    std::optional<std::string> label();
    // 2001 (refreshed first for elements that update frequently); an attributed label gives its
    // plain text.
    std::optional<std::string> originalLabel();
    // 2006 (refreshed first for frequently updating, editing or adjustable elements); an
    // attributed value gives its plain text.
    std::optional<std::string> value();
    std::optional<std::string> userDefinedLabel();
    void setUserDefinedLabel(const std::optional<std::string>&) {}  // labels are not kept on the wrapper here
    std::optional<std::string> definedLabel() { return std::nullopt; }
    void setDefinedLabel(const std::optional<std::string>&) {}
    std::optional<std::string> urlLabel() { return std::nullopt; }
    // The language to speak the content in when the system's spoken language cannot; stored.
    std::optional<std::string> supportedLanguageIfNecessary();
    std::optional<std::string> instructions();
    std::optional<std::string> toggleStatusLabel();
    std::string staticTextString();
    int32_t blockquoteLevel();

    // ---- cache refresh -------------------------------------------------------------------------
    // Frame, center point, label, value, traits and equivalence tag in one round trip.
    void updateCache();
    void updateFrame();
    void updatePaths();
    void updateLabel();
    void updateCenterPoint();
    void updateVisiblePoint();
    void updateExpandedStatus();
    void updateRoleDescription();
    void updateValue();
    void updateTraits();
    void updateLanguage();
    void updateEquivalenceTag();
    void updateRTL();
    void updateFlowToElements();
    void updatePageContent();
    void updateGesturedTextInputAttributes();

    // ---- aspects -------------------------------------------------------------------------------
    int32_t aspectMask() const { return aspectMask_.load(); }
    void setAspectMask(int32_t mask) { aspectMask_ = mask; }
    void resetAspectMask() { aspectMask_ = kSPTElementAspectAll; }
    // The aspects that differ from other's (all of them when other is null).
    int32_t differenceAspectMask(const SPTElementPtr& other);
    int32_t differenceAspectMask(const SPTElementSnapshotPtr& other);
    SPTElementAspectValues aspectValues();
    SPTElementSnapshotPtr snapshot();

    // ---- per-wrapper flags and sets (a copy starts without them) --------------------------------
    bool isFirstItemInList() const { return isFirstItemInList_.load(); }
    void setIsFirstItemInList(bool v) { isFirstItemInList_ = v; }
    bool isFirstItemInTable() const { return isFirstItemInTable_.load(); }
    void setIsFirstItemInTable(bool v) { isFirstItemInTable_ = v; }
    bool isFirstItemInLandmark() const { return isFirstItemInLandmark_.load(); }
    void setIsFirstItemInLandmark(bool v) { isFirstItemInLandmark_ = v; }
    void addTitleElementToCache(const SPTElementPtr& titleElement);
    bool elementActsAsTitleElement(const SPTElementPtr& element) const;
    bool shouldSkipValidateElement() const { return shouldSkipValidateElement_.load(); }
    void setShouldSkipValidateElement(bool v) { shouldSkipValidateElement_ = v; }
    uint32_t cachedDisplayId() const { return cachedDisplayId_.load(); }
    void setCachedDisplayId(uint32_t v) { cachedDisplayId_ = v; }
    // The stored display id, else 2123 (then stored).
    uint32_t displayId();
    // The text element handwriting and braille screen input write into (2600); stored once found.
    SPTElementPtr elementForGesturedTextInput();
    void clearElementForGesturedTextInput();
    SPTElementGesturedTextInputAttributes gesturedTextInputAttributes();

    // ---- features absent on this device ----------------------------------------------------------
    std::optional<std::vector<SPTElementPtr>> titleElements() { return std::nullopt; }
    void updateTitleElements() {}
    SPTElementPtr firstResponderElement() { return nullptr; }
    SPTElementPtr firstResponderElementForFocus() { return nullptr; }
    std::optional<std::vector<std::string>> customRotorTitles() { return std::nullopt; }
    std::optional<std::vector<SPTElementPtr>> customRotorItemsForIndex(int64_t) { return std::nullopt; }
    bool keyboardKeyAllowsTouchTyping() { return false; }
    bool overridesSpokelInstructions() { return false; }
    bool allowCustomActionHintSpeakOverride() { return false; }
    bool retainsCustomRotorActionSetting() { return false; }
    bool includeDuringContentReading() { return false; }
    bool isReadingContent() { return false; }
    bool isInAppSwitcher() { return false; }
    bool isInFolder() { return false; }
    // Touch containers are off on this device.
    bool isTouchContainer() { return false; }
    SPTElementPtr touchContainer() { return nullptr; }
    AXUIElementPtr touchContainerAXElement() { return nullptr; }

    // ---- activation, taps, scrolling, synthetic touches ------------------------------------------
    // Activates the element the way a finger tap would: its own activate action when that
    // works, else a synthetic tap at a point verified to hit it; then the selection sound.
    // secondTap skips the activate-first step for an element not verified on screen.
    void performSimpleTap(bool secondTap = false);
    bool attemptPerformActivateActionWithElement(const AXUIElementPtr& proxy);
    bool supportsActivate();
    bool supportsSecondaryActivate();
    bool supportsSecondaryActivation() { return supportsSecondaryActivate(); }
    void performDoubleTap();
    void performTapAtPoint(SPTPoint point, double force);
    // Whether a tap at the element's (clamped) point hits it; the point to use is written out.
    bool verifyElementExists(SPTPoint* dispatchPoint);
    // A point of the frame in screen coordinates, by kind 1..5 and device orientation.
    SPTPoint elementFrameLocation(int32_t kind);
    bool elementOnSameLine(const SPTElementPtr& other);
    void scrollUpPage();
    void scrollDownPage();
    void scrollLeftPage();
    void scrollRightPage();
    bool scrollNextPage();
    bool scrollPreviousPage();
    // On the main thread: scroll into view (through the remote parent when needed), then completion.
    void scrollToElementWithCompletion(std::function<void()> completion);
    void scrollRectToVisible(SPTRect rect, std::function<void()> completion);
    // Synthetic touches, posted through the system-wide element's event actions; each first
    // steps the pressure feedback sounds. False when the platform refused the post (a point,
    // force or delay it does not take).
    bool performSimpleTapAtPoint(SPTPoint point, double force = 0, uint32_t contextId = 0, double delay = 0);
    // Each post steps the pressure sounds unless the caller steps them itself (one finger posted
    // to several contexts is one step).
    bool postFingerTouchAtPoint(SPTPoint point, double force, uint32_t contextId, bool stepForceSounds = true);
    bool postFingerDragAtPoint(SPTPoint point, double force, uint32_t contextId, bool stepForceSounds = true);
    bool postFingerLiftAtPoint(SPTPoint point, uint32_t contextId, bool stepForceSounds = true);
    // At most one step of the pressure level (0..3) per call, each step up with its sound.
    void updateTouchForceSounds(double force);
    int32_t lastQuassSoundLevel() const { return lastQuassSoundLevel_.load(); }
    // The waits of performSimpleTap (0.5 s, 0.25 s) block the calling thread; tests replace the
    // sleep with one that moves the manual clock (empty restores the real sleep).
    static void setWaitHandlerForTests(std::function<void(double seconds)> handler);

    // ---- attributes and actions (catalog) ----
    // Named reads, parameterized reads, writes and actions of the element (SPTElement+Catalogue.cpp).
    // Reads answer the proxy's cache unless noted "refreshed first". An absent or wrong-typed
    // answer reads as none, false, 0, the zero rectangle or the none range.
    // Hosts of remote content hold their guests; the chain is the applications' answer, so walks up
    // it stop after this many steps (a loop of remote parents would never end).
    static constexpr int kMaxRemoteParentSteps = 8;
    // Identity, text and geometry.
    std::optional<std::string> hint();
    std::optional<std::string> language();
    std::optional<std::string> roleDescription();
    std::optional<std::string> identifier();
    std::optional<std::string> equivalenceTag();
    std::optional<std::string> elementStoredUserLabel();
    std::optional<std::string> photoDescription();
    std::optional<std::string> invalidStatus();
    int64_t expandedStatus();
    bool isRequired();
    bool isComboBox();
    bool isInTableCell();
    bool isAccessibleElement();
    bool isRemoteElement();
    bool isRTL();
    SPTRect frame();
    std::optional<std::vector<SPTPoint>> path();
    SPTPoint centerPoint();
    SPTPoint visiblePoint();
    SPTRect textCursorFrame();  // refreshed first
    uint32_t windowContextId();
    std::vector<kestros::plist::Value> contextDescriptors();
    float activationDelay();
    double delayBeforeUpdatingOnActivation();
    bool elementVisibilityAffectsLayout();
    SPTRect gesturePracticeRegion();  // refreshed first
    bool shouldSpeakMathEquationTrait();
    bool supportsDirectionQuassManipulation();
    bool isInternationalKeyboardKey();
    bool allowsAutoAlternativeCharacterActivation();
    bool shouldAnnounceFontInfo();
    bool shouldStartReadAllOnFocus();
    bool shouldSpeakScrollStatusOnEntry();
    bool suppressCustomActionHint();
    bool supportsPressedState();
    bool isPressed();                       // refreshed first
    bool isAwayAlertItem();
    bool isAwayAlertItemNew();
    bool avoidAnnouncingDirectTouchArea();  // refreshed first
    bool webSearchResultsActive();          // refreshed first
    bool lastHitTestNearBorder();           // refreshed first
    int64_t mapFeatureType();
    bool isMapItem() { return mapFeatureType() != 0; }
    float minValue();
    float maxValue();
    float absoluteValue();  // refreshed first

    // Structure, containers and navigation.
    SPTElementPtr remoteParent();  // refreshed first
    bool isAccessibilityOpaqueElementProvider();
    SPTElementPtr opaqueParent();  // not refreshed
    std::vector<SPTElementPtr> visibleOpaqueElements();
    // An opaque provider answers its first (last) opaque child; others 2090 (2091), descending
    // once into a provider.
    SPTElementPtr firstContainedElement();
    SPTElementPtr lastContainedElement();
    SPTElementPtr nextContainer();
    SPTElementPtr previousContainer();
    SPTElementPtr linkedElement();
    std::vector<SPTElementPtr> flowToElements();
    std::vector<SPTElementPtr> headerElements();
    SPTElementPtr summaryElement();
    SPTElementPtr firstVisibleElementInList();
    SPTElementPtr firstElementInApplication();
    SPTElementPtr firstElementInApplicationForFocus();
    SPTElementPtr nativeFocusElement();
    SPTElementPtr nativeFocusPreferredElement();
    std::vector<SPTElementPtr> explorerElements();
    std::vector<SPTElementPtr> accessibleDescendants();
    SPTElementPtr accessibleAncestor();
    SPTElementPtr isolatedWindow();
    std::optional<std::string> elementCommunityIdentifier();
    SPTElementPtr textInputElement();  // not refreshed
    SPTRange textInputElementRange();
    SPTElementPtr activeKeyboard();
    SPTElementPtr textOperationsOperator();
    SPTRange rowRange();
    SPTRange columnRange();
    SPTRange indexPathAsRange();
    std::vector<SPTElementPtr> focusedApplications();  // asked of the system-wide element
    std::vector<AXUIElementPtr> typingCandidateElements();

    // Text, lines and pages.
    SPTRange selectedTextRange();  // refreshed first
    int64_t lineStartPosition();
    int64_t lineEndPosition();
    std::optional<kestros::plist::Value> textOperations();
    std::optional<std::string> scrollStatus();
    std::optional<std::string> pageContent();
    bool showsDualPages();
    bool supportsRangeForLineNumber();
    bool supportsFrameForRange();
    // URLs travel as text; none unless the text has a scheme.
    std::optional<std::string> url();
    std::optional<std::string> webAreaURL();
    std::optional<kestros::plist::Value> textMarkerRange();
    std::optional<kestros::plist::Value> textMarkerRangeForSelection();
    SPTRange textMarkerSelectionRange();
    std::optional<kestros::plist::Value> pageTextMarkerRange();

    // State of the device and the system application.
    bool isSystemLocked();
    bool isVoiceControlRunning();
    // Asked of the system application by every other element.
    bool isVeloraTalkingOrListening();
    int64_t applicationOrientation();
    bool isSystemBatteryLow();
    int64_t currentCallState();
    bool isSystemWideGestureInProgress();
    bool isSystemSleeping();
    std::optional<kestros::plist::Value> launchableApps();
    std::optional<kestros::plist::Value> appSwitcherApps();
    bool isQuietModeEnabled();
    SPTPoint centerPointOfScreen();
    bool isSoftwareKeyboardActive();
    bool usingHardwareKeyboard();
    bool isCameraIrisOpen();
    bool isDictationListening();
    SPTElementPtr firstElementInStatusBar();
    SPTElementPtr lastElementInStatusBar();
    std::optional<std::string> currentHardwareKeyboardLayout();
    std::optional<std::string> currentSoftwareKeyboardLayout();
    std::optional<std::string> currentSoftwareKeyboardLanguage();
    bool isSoftwareKeyboardMimic();
    bool softwareKeyboardSupportsGestureKeyboard();
    bool isTourGuideRunning();

    // Generic element reads: refreshed first (elementForAttribute) or not.
    SPTElementPtr elementForAttribute(AXAttribute attribute);
    SPTElementPtr elementForAttribute(AXAttribute attribute, bool shouldUpdateCache);
    std::vector<SPTElementPtr> elementsForAttribute(AXAttribute attribute);
    std::vector<SPTElementPtr> elementsForAttribute(AXAttribute attribute, const kestros::plist::Value& parameter);
    std::optional<kestros::plist::Value> objectForRange(SPTRange range, AXAttribute parameterizedAttribute);
    // Wraps only an element reference answer.
    SPTElementPtr elementForParameterizedAttribute(AXAttribute attribute, const kestros::plist::Value& parameter);

    // Parameterized reads.
    // Direction 1 next, 2 previous; the first element of the answer; the receiver itself when a
    // start element is given that has no proxy.
    SPTElementPtr opaqueElementInDirection(int32_t direction, const SPTElementPtr& startElement, uint64_t searchTraits);
    SPTElementPtr ancestryForTraits(uint64_t traits);
    std::optional<std::string> dataDetectorURL(SPTPoint point);
    bool isElementFirstElement(bool first, bool last, uint64_t traits);
    SPTElementPtr elementAtRow(int64_t row, int64_t column);
    SPTElementPtr tableViewCellWithRowIndexPath(SPTRange indexPath);
    // 0x7FFFFFFF when the answer is no number.
    int64_t lineNumberForPoint(SPTPoint point);
    SPTRect frameForLineNumber(int64_t line);
    std::optional<std::string> stringForLineNumber(int64_t line);
    SPTRange rangeForLineNumber(int64_t line);
    std::optional<kestros::plist::Value> lineNumberAndColumnForPoint(SPTPoint point);
    SPTRange rangeForLineNumberAndColumn(const kestros::plist::Value& lineAndColumn);
    std::optional<std::string> valueForRange(SPTRange range);
    SPTRect boundsForRange(SPTRange range);
    // A plain string answer, or {"string": text, "runs": [{"location", "length", "attributes"}]}.
    std::optional<class SPTAttributedString> attributedValueForRange(SPTRange range);
    // The label (2001) when the application gave it with attributes; none when plain or absent.
    std::optional<SPTAttributedString> attributedLabel();
    // An application's attributed text (the forms above); none for anything else or past the
    // bounds (1 MiB of text, 10000 runs). Runs outside the text or overlapping are dropped.
    static std::optional<SPTAttributedString> attributedStringFromValue(const kestros::plist::Value& value);
    SPTRect frameForRange(SPTRange range);
    std::optional<kestros::plist::Value> textMarkersForRange(SPTRange range);
    SPTRect textMarkerFrame(const kestros::plist::Value& markerRange);
    // Text runs merged; element references wrapped.
    struct TextMarkerEntry {
        std::string text;       // when element is null
        SPTElementPtr element;
    };
    std::vector<TextMarkerEntry> textMarkerArrayOfText(const kestros::plist::Value& markerRange);
    std::optional<kestros::plist::Value> textLineStartMarker(const kestros::plist::Value& marker);
    std::optional<kestros::plist::Value> textLineEndMarker(const kestros::plist::Value& marker);  // refreshed first
    std::optional<kestros::plist::Value> textNextMarker(const kestros::plist::Value& marker);
    std::optional<kestros::plist::Value> textPreviousMarker(const kestros::plist::Value& marker);
    SPTElementPtr elementForTextMarker(const kestros::plist::Value& marker);
    std::optional<kestros::plist::Value> textMarkerForPoint(SPTPoint point);
    std::optional<std::string> stringForTextMarkers(const kestros::plist::Value& markers);
    SPTRange lineRangeForPosition(uint32_t position);
    std::optional<kestros::plist::Value> textMarkersForPoints(const std::vector<SPTPoint>& points);
    SPTRange rangeForTextMarker(const kestros::plist::Value& markers);
    void setSelectionToTextMarker(const kestros::plist::Value& marker);
    // In screen coordinates; the given rectangle when there is no answer.
    SPTRect convertRectFromContextId(SPTRect rect, uint32_t contextId);
    std::optional<kestros::plist::Value> mapDetailedInformationAtPoint(SPTPoint point);
    bool roadContainsTrackingPoint(SPTPoint point);
    std::vector<SPTElementPtr> upcomingRoadsAtPoint(SPTPoint point, float direction);
    // -1 when the answer is no number.
    float distanceToEndOfRoad(SPTPoint point, float direction);
    float distanceToOtherRoad(SPTPoint point, float direction, const SPTElementPtr& otherRoad);

    // Writes.
    void setSelectedTextRange(SPTRange range, bool refreshBraille = false);
    void insertText(const std::string& text, int64_t position);
    void insertTextAtCurrentPosition(const std::string& text) { insertText(text, -1); }
    void setFirstResponder(const SPTElementPtr& element);
    void setCurrentWordContextForBook(const kestros::plist::Value& context);
    void setSpokelFocused(bool focused);
    void setAccelemoterDisabled(bool disabled);

    // Actions on the element (true when the application performed it).
    bool zoomInAtLocation(SPTPoint point);
    bool zoomOutAtLocation(SPTPoint point);
    bool incrementAction();
    bool decrementAction();
    bool startStopToggle();
    bool performTextOperation(const kestros::plist::Value& operation);
    // Falls back to the remote parent's escape.
    bool performEscape();
    bool scrollToPoint(SPTPoint point);
    // Segments 1 character, 2 word, 3 line, 4 page, 5 all.
    bool increaseWebSelection(int32_t segment);
    bool decreaseWebSelection(int32_t segment);
    static std::optional<std::string> selectionStringForSegment(int32_t segment);
    bool findSearchResult(bool flag, const std::string& searchText);
    // Falls back to the remote parent's same action.
    bool performCustomActionWithIdentifier(const kestros::plist::Value& identifier);
    bool jumpToTableIndex(const kestros::plist::Value& indexEntry);
    // {"String": the request's texts joined with ", ", "DidFinish": finished successfully}.
    bool notifyAnnouncementFinished(const class SPTOutputRequest& request);
    static std::string announcementTextForRequest(const SPTOutputRequest& request);
    bool dispatchKeyboardEvent(const kestros::plist::Value& eventData);
    bool dismissAlternativeKeyboardPicker();
    bool increaseTrackingDetail();
    bool decreaseTrackingDetail();
    bool setNativeFocus();
    bool savePhotoLabelNimbrel(const std::string& label);
    bool deleteCharacterAtCursor();
    bool replaceCharactersAtCursor(uint64_t count, const std::optional<std::string>& string);
    bool handwritingActivateKeyboardReturnKey();
    bool pressTVRemoteSelectButton();
    bool pressTVRemoteMenuButton();
    bool pressTVRemoteUpButton();
    bool pressTVRemoteDownButton();
    bool pressTVRemoteRightButton();
    bool pressTVRemoteLeftButton();
    bool setGesturePracticeInfo(const kestros::plist::Value& info);

    // Actions on the system-wide element (callers send them to systemWideElement()).
    bool showPostrel(bool show);
    // In the workspace's test mode the event is also kept (lastSystemDispatchedEvent).
    bool repostEvent(const kestros::plist::Value& eventData);
    std::optional<kestros::plist::Value> lastSystemDispatchedEvent() const;
    bool setEventCaptureMode(int64_t mode);
    // (The finger posts 5004-5006 and the tap 5008 are the synthetic touches above.)
    bool sendTouchCancelledEvent();
    bool setRotationCapabilityEnabled(bool enabled);
    bool sendUserEventOccurred();
    bool setDeviceOrientation(int64_t orientation);
    bool launchAppWithDisplayID(const kestros::plist::Value& displayId);
    bool sendBrightnessEvent(const kestros::plist::Value& value);
    bool showControlCenter(bool show);
    bool restoreUserPreferencesChangedByHandwriting();
    bool postStylusTouchAtPoint(SPTPoint point, float force, float altitude, float azimuth, uint32_t contextId);
    bool postStylusDragAtPoint(SPTPoint point, float force, float altitude, float azimuth, uint32_t contextId);
    bool postStylusLiftAtPoint(SPTPoint point, uint32_t contextId);

    // Neighbours in reading order: direction 1 next, 2 previous, nearest first; other directions
    // give none.
    std::vector<SPTElementPtr> elementsInDirection(int32_t direction, uint32_t count);
    SPTElementPtr nextElement();
    SPTElementPtr previousElement();
    bool textOperationsAvailable();
    // The remote parent's actions (recursively) first, then the element's own 2036; both refreshed.
    std::vector<kestros::plist::Value> customRotorActions();
    std::vector<kestros::plist::Value> cachedCustomRotorActions();

    // Hosted coordinates (no display): screen <-> window context.
    SPTPoint convertPointToContextId(SPTPoint point, uint32_t contextId);
    SPTPoint convertPointFromContextId(SPTPoint point, uint32_t contextId);
    std::optional<std::vector<SPTPoint>> convertPathFromContextId(const std::optional<std::vector<SPTPoint>>& path,
                                                                  uint32_t contextId);

private:
    std::optional<kestros::plist::Value> catalogueRead(AXAttribute attribute, bool refresh);
    std::optional<std::string> catalogueString(AXAttribute attribute, bool refresh = false);
    bool catalogueBool(AXAttribute attribute, bool refresh = false);
    std::optional<double> catalogueNumber(AXAttribute attribute, bool refresh = false);
    SPTRect catalogueRect(AXAttribute attribute, bool refresh = false);
    SPTRange catalogueRange(AXAttribute attribute, bool refresh = false);
    SPTPoint cataloguePoint(AXAttribute attribute, bool refresh = false);
    std::optional<kestros::plist::Value> parameterized(AXAttribute attribute, const kestros::plist::Value& parameter);
    // A proxy for an element reference in attribute's answer, when this element may name it.
    SPTElementPtr wrapAnswer(AXAttribute attribute, const std::optional<kestros::plist::Value>& answer);
    bool perform(int32_t action, const kestros::plist::Value& value = {});
    SPTElementPtr firstOrLastOpaqueChild(bool first);

    std::optional<kestros::plist::Value> lastSystemDispatchedEvent_;

public:
    // ---- end attributes and actions ----

    // ---- description (desc) ----
    // What the screen reader says and shows for the element (SPTElement+Description.cpp).
    // Options of addTextualInformationToRequest, a signed 32-bit mask chosen by the caller.
    static constexpr int32_t kDescribeHint = 0x2;                  // hint and instructions (hint setting on)
    static constexpr int32_t kDescribeNoButtonTraitWords = 0x4;
    static constexpr int32_t kDescribeNoLabelNoTraits = 0x8;       // with 0x10000: the selected word
    static constexpr int32_t kDescribeTouchContainer = 0x20;
    static constexpr int32_t kDescribeValueFromCursor = 0x40;      // together with 0x80000
    static constexpr int32_t kDescribeLabelOnly = 0x80;            // label at typing pitch
    static constexpr int32_t kDescribeHintOnly = 0x100;
    static constexpr int32_t kDescribeRegion = 0x400;
    static constexpr int32_t kDescribeCustomActionsHint = 0x800;
    static constexpr int32_t kDescribeNoValue = 0x1000;
    static constexpr int32_t kDescribeNoStatusBarWord = 0x2000;
    static constexpr int32_t kDescribeNoTraits = 0x4000;
    static constexpr int32_t kDescribeScrollStatus = 0x8000;
    static constexpr int32_t kDescribeSelectedWord = 0x10000;
    static constexpr int32_t kDescribeBlockquoteLevel = 0x20000;
    static constexpr int32_t kDescribeNoLabel = 0x40000;
    static constexpr int32_t kDescribeValueFromCursorToo = 0x80000;
    static constexpr int32_t kDescribeUseAspectMask = 0x100000;
    static constexpr int32_t kDescribeContextDescriptors = 0x200000;

    // Appends the spoken description. The last seen line and column (a dictionary the element
    // answers ranges for) and the last seen context descriptors (category -> value) may be none.
    void addTextualInformationToRequest(SPTOutputRequest& request, int32_t options);
    void addTextualInformationToRequest(SPTOutputRequest& request, int32_t options,
                                        const std::optional<kestros::plist::Value>& lastSeenContextDescriptors);
    void addTextualInformationToRequest(SPTOutputRequest& request, int32_t options,
                                        const std::optional<kestros::plist::Value>& lastSeenLineAndColumn,
                                        const std::optional<kestros::plist::Value>& lastSeenContextDescriptors);
    // The trait words in order; order (when given) gets, per word, the trait it is recorded under.
    // None while the workspace's inspector mode is on.
    std::optional<std::vector<std::string>> arrayOfTraitsAsStringsWithTraitOrder(std::vector<uint64_t>* order);
    std::optional<std::vector<std::string>> arrayOfTraitsAsStrings() { return arrayOfTraitsAsStringsWithTraitOrder(nullptr); }
    // The labels of the request's header elements (std::any holding SPTElementPtr) other than this.
    void applyHeaderElementsToRequest(SPTOutputRequest& request);
    // Appends the braille line holding position (UTF-16) of the element's braille description;
    // the line and description ranges are written when the pointers are given.
    void addTextualInformationToBrailleLine(SPTAttributedString& line, uint32_t position,
                                            const kestros::plist::Value& rotorSelection,
                                            bool shouldPreferRotorSelection, SPTRange* lineRange,
                                            SPTRange* descriptionRange);
    // Where the element lies on the screen ("" on devices without region words).
    std::string regionDescription();
    // The language the description speaks in: the element's (canonical), or the website override.
    std::optional<std::string> descriptionLanguage();
    // The element an attributed string's attachment attribute names (a proxy, an element
    // reference or its dictionary form); null when it names none.
    static SPTElementPtr elementWithAttachment(const std::any& attachment);
    // Lets output requests describe attachments (options 1); the element manager installs it.
    static void installOutputAttachmentHandler();

private:
    void applyLabelToRequest(SPTOutputRequest& request, bool includeBlockQuote, const std::optional<std::string>& language);
    void applyValueToRequest(SPTOutputRequest& request, int32_t options,
                             const std::optional<kestros::plist::Value>& lastSeenLineAndColumn,
                             const std::optional<std::string>& language);
    void applyTraitsToRequest(SPTOutputRequest& request, int32_t options);
    void applySelectedTrait(SPTOutputRequest& request);
    void applyExpandedStatus(SPTOutputRequest& request);
    void applyInvalidStatus(SPTOutputRequest& request);
    void applyRoleDescription(SPTOutputRequest& request);
    void applyTextEditingInformation(const std::optional<std::string>& language, SPTOutputRequest& request);
    std::optional<std::string> removeBadDeveloperDecisions(const std::optional<std::string>& label);
    // (language or none, UTF-16 range) pieces of a text.
    std::vector<std::pair<std::optional<std::string>, SPTRange>> languageRangesForText(const std::string& text);
    bool isFirstOrLastOfGroup(uint64_t traits, bool* first);

public:
    // ---- end description ----

    // ---- math (catalog) ----
    // Math equations (SPTElement+Math.cpp): the application's equation (2400) made into an
    // expression of the core library on each call; its descriptions become attributed strings
    // that speech honours (math equation, ignore leading commas, literal ranges, pitch).
    // The attribute carrying a run's place in the equation tree ("0.1.0").
    static constexpr const char* kMathTreePositionAttribute = "AXTokenMathTreePosition";
    std::optional<kestros::plist::Value> rawMathEquation();
    std::optional<class SPTAttributedString> mathEquationDescription();
    std::optional<SPTAttributedString> mathBrailleDescription();
    std::optional<std::string> mathSummary();
    // The smallest depth from 2 at which the expression splits into more than one segment.
    std::optional<uint32_t> minimumSegmentDepth();
    bool canNavigateMathSegments() { return minimumSegmentDepth().has_value(); }
    // Levels 1..4 (rotor types 40..43): level 1 cuts at the full depth, level 4 at the minimum.
    std::vector<SPTAttributedString> mathSegmentsWithGranularityLevel(uint32_t level);
    // The cut depth for a level; with no minimum depth the full depth.
    static uint32_t segmentDepthForGranularityLevel(uint32_t level, uint32_t maximumDepth,
                                                    std::optional<uint32_t> minimumDepth);
    bool canExpandMathEquation();
    // Asks the application element to perform 2033 with the raw equation.
    bool expandMathEquation();
    // ---- end math ----

    explicit SPTElement(AXUIElementPtr uiElement);
    ~SPTElement();
    SPTElement(const SPTElement&) = delete;
    SPTElement& operator=(const SPTElement&) = delete;

private:
    // Direct proxy reads used by the wrapper's own operations, so they do not depend on the
    // catalogue's named reads.
    std::optional<std::string> readString(AXAttribute attribute);
    bool readBool(AXAttribute attribute);
    SPTRect readFrame();
    SPTPoint readCenterPoint();
    SPTRange readRowRange();
    uint32_t readWindowContextId();
    AXUIElementPtr readRemoteParent();
    SPTPoint convertToScreen(SPTPoint point, uint32_t contextId);
    SPTPoint convertFromScreen(SPTPoint point, uint32_t contextId);
    SPTRect convertRectToScreen(SPTRect rect, uint32_t contextId);
    bool performAction(const AXUIElementPtr& proxy, int32_t action, const kestros::plist::Value& value = {});
    bool performPageScroll(int32_t action);
    int32_t differenceAspectMaskWith(const SPTElementAspectValues& other);

    AXUIElementPtr uiElement_;
    SPTElementUniqueIdentificationPtr uniqueIdentification_;
    SPTElementPtr elementForGesturedTextInput_;
    // Set on the element-manager thread, read from others.
    std::atomic<int32_t> aspectMask_{kSPTElementAspectAll};
    std::atomic<int32_t> lastQuassSoundLevel_{0};
    std::atomic<bool> shouldSkipValidateElement_{false};
    std::atomic<uint32_t> cachedDisplayId_{0};
    // Per-wrapper extras; none of them travel with a copy.
    std::optional<std::string> supportedLanguageResult_;  // "" records "none"
    std::atomic<bool> isFirstItemInList_{false};
    std::atomic<bool> isFirstItemInTable_{false};
    std::atomic<bool> isFirstItemInLandmark_{false};
    std::vector<SPTElementPtr> titleElementCache_;
    mutable std::mutex extrasMutex_;
};

struct SPTElementHash {
    size_t operator()(const SPTElementPtr& e) const { return e ? e->hash() : 0; }
};
struct SPTElementEqual {
    bool operator()(const SPTElementPtr& a, const SPTElementPtr& b) const {
        return a == b || (a && b && a->isEqual(*b));
    }
};

// Whether two elements differ in being a button, a header or a text entry.
bool SPTElementTraitKindsDiffer(const SPTElementPtr& a, const SPTElementPtr& b);

}  // namespace spokeltouch
