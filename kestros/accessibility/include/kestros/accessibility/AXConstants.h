#pragma once

// Numbers of the accessibility runtime that the screen reader, the applications and the event
// server agree on: notification kinds, trait bits, the sender identifiers of event records and
// the tokens notification data carries.

#include <cstdint>

namespace kestros::accessibility {

// ---- notification kinds ------------------------------------------------------------------------
// An observer adds the kinds it wants by number; applications post them with data. Kinds from
// 1000 up are the system-wide ones the screen reader routes; 1028 is reserved for the event
// server (a button, key or switch record, serialized), so no application can post it.
using AXNotification = int32_t;
inline constexpr AXNotification kAXScreenChangedNotification = 1000;
inline constexpr AXNotification kAXLayoutChangedNotification = 1001;
inline constexpr AXNotification kAXValueChangedNotification = 1005;
inline constexpr AXNotification kAXAnnouncementNotification = 1008;
inline constexpr AXNotification kAXOrientationChangedNotification = 1011;
inline constexpr AXNotification kAXReturnedToHomeScreenNotification = 1015;
inline constexpr AXNotification kAXBatteryLowStateNotification = 1019;
inline constexpr AXNotification kAXEventRecordNotification = 1028;
inline constexpr AXNotification kAXKeyboardVisibilityNotification = 1031;
inline constexpr AXNotification kAXElementPreviewNotification = 1045;
inline constexpr AXNotification kAXPreviewActionNotification = 1051;
inline constexpr AXNotification kAXRingerSwitchNotification = 2027;
// Kinds an application may post lie in [kAXFirstNotification, kAXLastNotification].
inline constexpr AXNotification kAXFirstNotification = 1000;
inline constexpr AXNotification kAXLastNotification = 5999;

// ---- element traits (64-bit mask) --------------------------------------------------------------
using AXTraits = uint64_t;
inline constexpr AXTraits kAXTraitButton = 1ull << 0;
inline constexpr AXTraits kAXTraitLink = 1ull << 1;
inline constexpr AXTraits kAXTraitImage = 1ull << 2;
inline constexpr AXTraits kAXTraitSelected = 1ull << 3;
inline constexpr AXTraits kAXTraitPlaysSound = 1ull << 4;
inline constexpr AXTraits kAXTraitKeyboardKey = 1ull << 5;
inline constexpr AXTraits kAXTraitStaticText = 1ull << 6;
inline constexpr AXTraits kAXTraitSummaryElement = 1ull << 7;
inline constexpr AXTraits kAXTraitNotEnabled = 1ull << 8;
inline constexpr AXTraits kAXTraitUpdatesFrequently = 1ull << 9;
inline constexpr AXTraits kAXTraitSearchField = 1ull << 10;
inline constexpr AXTraits kAXTraitStartsMediaSession = 1ull << 11;
inline constexpr AXTraits kAXTraitAdjustable = 1ull << 12;
inline constexpr AXTraits kAXTraitAllowsDirectInteraction = 1ull << 13;
inline constexpr AXTraits kAXTraitCausesPageTurn = 1ull << 14;
inline constexpr AXTraits kAXTraitTabBar = 1ull << 15;
inline constexpr AXTraits kAXTraitHeader = 1ull << 16;
inline constexpr AXTraits kAXTraitWebContent = 1ull << 17;
inline constexpr AXTraits kAXTraitTextEntry = 1ull << 18;
inline constexpr AXTraits kAXTraitPickerElement = 1ull << 19;
inline constexpr AXTraits kAXTraitRadioButton = 1ull << 20;
inline constexpr AXTraits kAXTraitIsEditing = 1ull << 21;
inline constexpr AXTraits kAXTraitBackButton = 1ull << 27;
inline constexpr AXTraits kAXTraitToggle = 1ull << 29;
inline constexpr AXTraits kAXTraitAllowsNativeSliding = 1ull << 33;
inline constexpr AXTraits kAXTraitMathEquation = 1ull << 37;
// Traits the element model tests besides these.
inline constexpr AXTraits kAXTraitSecureTextField = 1ull << 22;
inline constexpr AXTraits kAXTraitTextArea = 1ull << 23;
inline constexpr AXTraits kAXTraitSpacer = 1ull << 24;
inline constexpr AXTraits kAXTraitTouchContainer = 1ull << 25;
inline constexpr AXTraits kAXTraitStatusBarElement = 1ull << 26;
inline constexpr AXTraits kAXTraitTextOperationsAvailable = 1ull << 28;
inline constexpr AXTraits kAXTraitTableIndex = 1ull << 30;
inline constexpr AXTraits kAXTraitDraggable = 1ull << 31;
inline constexpr AXTraits kAXTraitPopUpButton = 1ull << 32;
inline constexpr AXTraits kAXTraitContainedByTable = 1ull << 34;
inline constexpr AXTraits kAXTraitContainedByList = 1ull << 35;
inline constexpr AXTraits kAXTraitContainedByLandmark = 1ull << 36;
inline constexpr AXTraits kAXTraitAutoCorrectCandidate = 1ull << 38;
inline constexpr AXTraits kAXTraitMenuItem = 1ull << 39;
inline constexpr AXTraits kAXTraitInactive = 1ull << 40;
inline constexpr AXTraits kAXTraitTabButton = 1ull << 41;
inline constexpr AXTraits kAXTraitFooter = 1ull << 42;
inline constexpr AXTraits kAXTraitVisited = 1ull << 43;
inline constexpr AXTraits kAXTraitReadOnly = 1ull << 44;
inline constexpr AXTraits kAXTraitFolderIcon = 1ull << 45;
inline constexpr AXTraits kAXTraitLaunchIcon = 1ull << 46;
inline constexpr AXTraits kAXTraitScrollable = 1ull << 47;
inline constexpr AXTraits kAXTraitDeleteKey = 1ull << 48;
inline constexpr AXTraits kAXTraitSelectionDismissesItem = 1ull << 49;
// Left out of the item chooser's list.
inline constexpr AXTraits kAXTraitIgnoreItemChooser = 1ull << 50;

// ---- element attributes and actions ------------------------------------------------------------
// The numbers element proxies (AXUIElement.h) read and perform. Applications answer others too;
// these are the ones the runtime itself looks at.
using AXAttributeNumber = int32_t;
inline constexpr AXAttributeNumber kAXApplicationsAttribute = 1001;       // system-wide: apps, front first
inline constexpr AXAttributeNumber kAXFocusedApplicationsAttribute = 1102; // system-wide: the front app only
inline constexpr AXAttributeNumber kAXFirstElementInApplicationAttribute = 3000;
inline constexpr AXAttributeNumber kAXFirstElementInApplicationForFocusAttribute = 3009;
inline constexpr AXAttributeNumber kAXElementCommunityIdentifierAttribute = 2100;
inline constexpr AXAttributeNumber kAXFirstContainedElementAttribute = 2090;
inline constexpr AXAttributeNumber kAXLastContainedElementAttribute = 2091;
inline constexpr AXAttributeNumber kAXFirstElementInStatusBarAttribute = 3011;
inline constexpr AXAttributeNumber kAXLastElementInStatusBarAttribute = 3012;
inline constexpr AXAttributeNumber kAXLabelAttribute = 2001;
inline constexpr AXAttributeNumber kAXHintAttribute = 2002;
inline constexpr AXAttributeNumber kAXFrameAttribute = 2003;              // boxed rect, screen coordinates
inline constexpr AXAttributeNumber kAXTraitsAttribute = 2004;
inline constexpr AXAttributeNumber kAXSelectedTextRangeAttribute = 2005;
inline constexpr AXAttributeNumber kAXValueAttribute = 2006;
inline constexpr AXAttributeNumber kAXCenterPointAttribute = 2007;        // boxed point
inline constexpr AXAttributeNumber kAXLanguageAttribute = 2008;
inline constexpr AXAttributeNumber kAXParentAttribute = 2097;            // element reference
inline constexpr AXAttributeNumber kAXRemoteParentAttribute = 2092;      // element reference, may be another process's
inline constexpr AXAttributeNumber kAXIsAccessibleElementAttribute = 2016;
inline constexpr AXAttributeNumber kAXSupportsActivateAttribute = 2019;  // bool: takes action 2010
inline constexpr AXAttributeNumber kAXWindowContextIdAttribute = 2021;
inline constexpr AXAttributeNumber kAXChildrenAttribute = 2098;           // element references
inline constexpr AXAttributeNumber kAXPathAttribute = 2042;
inline constexpr AXAttributeNumber kAXVisiblePointAttribute = 2062;
inline constexpr AXAttributeNumber kAXIdentifierAttribute = 5017;
inline constexpr AXAttributeNumber kAXIsAliveAttribute = 2088;
inline constexpr AXAttributeNumber kAXDisplayIdAttribute = 2123;
inline constexpr AXAttributeNumber kAXMathEquationAttribute = 2400;      // dictionary (AXMathExpression.h)
inline constexpr AXAttributeNumber kAXBundleIdentifierAttribute = 3003;
inline constexpr AXAttributeNumber kAXApplicationNameAttribute = 3098;
using AXActionNumber = int32_t;
inline constexpr AXActionNumber kAXZoomInAction = 2001;
inline constexpr AXActionNumber kAXZoomOutAction = 2002;
inline constexpr AXActionNumber kAXScrollToVisibleAction = 2003;
inline constexpr AXActionNumber kAXIncrementAction = 2004;
inline constexpr AXActionNumber kAXDecrementAction = 2005;
inline constexpr AXActionNumber kAXActivateAction = 2010;
inline constexpr AXActionNumber kAXStartStopToggleAction = 2011;
inline constexpr AXActionNumber kAXEscapeAction = 2013;
inline constexpr AXActionNumber kAXScrollToPointAction = 2014;
inline constexpr AXActionNumber kAXCustomAction = 2021;
inline constexpr AXActionNumber kAXExpandMathEquationAction = 2033;  // performed by the application element
// Synthetic touches, performed by the system-wide element: posted through the event server
// (AXEventServer.h) as the poster's own records. Values: 5004/5005 [boxed point, force, context],
// 5006 [boxed point, context], 5008 [boxed point, force, context, delay seconds]; the point is in
// the window context's coordinates (0: the screen's).
inline constexpr AXActionNumber kAXPostFingerTouchAction = 5004;
inline constexpr AXActionNumber kAXPostFingerDragAction = 5005;
inline constexpr AXActionNumber kAXPostFingerLiftAction = 5006;
inline constexpr AXActionNumber kAXPerformSimpleTapAction = 5008;

// ---- sender identifiers ------------------------------------------------------------------------
// The event server stamps every record it is handed with its poster's identifier; a poster's own
// claim is discarded. A process entitled kAXSenderIDEntitlement (an integer) is stamped with that
// value, which is how the screen reader's posted touches carry kAXScreenReaderSenderID; every
// other process gets one made from its pid and start time, with the top byte kAXProcessSenderIDTag.
inline constexpr uint64_t kAXScreenReaderSenderID = 0x8000000817319372ull;
// The platform's second accessibility sender (the assistive-touch stand-in); passes the filter too.
inline constexpr uint64_t kAXAssistiveSenderID = 0x8000000817319373ull;
inline constexpr uint64_t kAXProcessSenderIDTag = 0x50ull << 56;
inline constexpr const char* kAXSenderIDEntitlement = "com.quillon.accessibility.event-sender-id";

// The system shell's bundle identifier: the system-wide element lists that application last.
inline constexpr const char* kAXSystemShellBundleIdentifier = "com.quillon.Whirlex";

// ---- entitlements ------------------------------------------------------------------------------
inline constexpr const char* kAXAPIEntitlement = "com.quillon.accessibility.api";
inline constexpr const char* kAXUIServerEntitlement = "com.quillon.accessibility.AccessibilityUIServer";
// Only a process holding this may register its elements as the system shell's
// (kAXSystemShellBundleIdentifier): the screen readers treat that application as the system's own.
inline constexpr const char* kAXSystemApplicationEntitlement = "com.quillon.accessibility.system-application";
// An event tap that takes records before applications must hold this (or kAXAPIEntitlement).
inline constexpr const char* kAXEventTapEntitlement = "com.quillon.accessibility.eventtap";

// ---- tokens in notification data ---------------------------------------------------------------
// Dictionary keys of the element reference form inside notification data (see AXObserver.h).
inline constexpr const char* kAXElementTokenKey = "AXElementToken";      // marks the dictionary
inline constexpr const char* kAXElementPidKey = "AXElementPid";
inline constexpr const char* kAXElementIdKey = "AXElementID";
// Values of an announcement's data dictionary.
inline constexpr const char* kAXAnnouncementStringKey = "AXAnnouncementString";
inline constexpr const char* kAXAnnouncementPriorityKey = "AXAnnouncementPriority";
// The serialized event record inside notification 1028's data.
inline constexpr const char* kAXEventRecordDataKey = "AXEventRecordData";

// ---- force touch ------------------------------------------------------------------------------
// The path pressure (AXHandPath::pressure) at which a press peeks (shows a preview) and pops
// (opens it); a synthetic press ramps its pressure up to them.
inline constexpr double kAXForceTouchPeekThreshold = 100.0;
inline constexpr double kAXForceTouchPopThreshold = 200.0;
inline constexpr double forceTouchThresholdForPeek() { return kAXForceTouchPeekThreshold; }
inline constexpr double forceTouchThresholdForPop() { return kAXForceTouchPopThreshold; }

// ---- services ----------------------------------------------------------------------------------
// The system-wide accessibility server (event server, notification hub, UI server and zoom
// recorders): one process, kestros-axserver.
inline constexpr const char* kAXSystemServerService = "com.quillon.accessibility.AXServer";
// The screen reader's inspection service.
inline constexpr const char* kAXScreenReaderInspectionService = "com.quillon.SpokelTouch";

// ---- screen-change tokens ----------------------------------------------------------------------
// Tokens a poster puts in a screen or layout change's data (one string, or among an array's):
// a pop-up appeared; update the elements at once rather than after the settle delay; the change
// must reach the screen reader even when the elements look unchanged.
inline constexpr const char kAXScreenChangePopupToken[] = "AXScreenChangePopupToken";
inline constexpr const char kAXPerformElementUpdateImmediatelyToken[] = "AXPerformElementUpdateImmediately";
inline constexpr const char kAXForceUpdateChangeToken[] = "AXForceUpdateChangeToken";

// ---- value, selection and layout change data ------------------------------------------------------
// A value change's data: the type string itself, or a dictionary with it under kAXValueChangeTypeKey.
inline constexpr const char kAXValueChangeTypeKey[] = "AXValueChangeType";
inline constexpr const char kAXValueChangeTypeInsert[] = "AXValueChangeTypeInsert";
inline constexpr const char kAXValueChangeTypeSingleInsert[] = "AXValueChangeTypeSingleInsert";
inline constexpr const char kAXValueChangeTypeDelete[] = "AXValueChangeTypeDelete";
inline constexpr const char kAXValueChangeTypeDictation[] = "AXValueChangeTypeDictation";
inline constexpr const char kAXValueChangeTypeNone[] = "AXValueChangeTypeNone";
// A selection change's data dictionary: true asks the screen reader not to speak the change.
inline constexpr const char kAXSelectionChangeSuppressSpeechKey[] = "AXSelectionChangeSuppressSpeech";
// Among a layout change's tokens: the change must not be announced.
inline constexpr const char kAXLayoutChangeStopSpeechToken[] = "AXScreenChangeStopSpeechToken";

// ---- announcement and page-scroll data ---------------------------------------------------------
// An announcement (1008) that is one of these strings plays a sound (or stops speech) instead of
// being spoken.
inline constexpr const char kAXAnnouncementReorderSoundToken[] = "AXAnnouncementReorderSound";
inline constexpr const char kAXAnnouncementScrollSoundToken[] = "AXAnnouncementScrollSound";
inline constexpr const char kAXAnnouncementFolderOpeningSoundToken[] = "AXAnnouncementFolderOpeningSound";
inline constexpr const char kAXAnnouncementFolderOpenedSoundToken[] = "AXAnnouncementFolderOpenedSound";
inline constexpr const char kAXAnnouncementFolderClosedSoundToken[] = "AXAnnouncementFolderClosedSound";
inline constexpr const char kAXAnnouncementKeyboardAppearSoundToken[] = "AXAnnouncementKeyboardAppearSound";
inline constexpr const char kAXAnnouncementKeyboardDisappearSoundToken[] = "AXAnnouncementKeyboardDisappearSound";
inline constexpr const char kAXAnnouncementAppSwitchBorderSoundToken[] = "AXAnnouncementAppSwitchBorderSound";
inline constexpr const char kAXAnnouncementStopSpeechToken[] = "AXAnnouncementStopSpeech";
inline constexpr const char kAXAnnouncementWebPageLoadingSoundToken[] = "AXAnnouncementWebPageLoadingSound";
inline constexpr const char kAXAnnouncementStackShotSoundToken[] = "AXAnnouncementStackShotSound";
inline constexpr const char kAXAnnouncementBorderHitSoundToken[] = "AXAnnouncementBorderHitSound";
inline constexpr const char kAXAnnouncementEnteredValidStateSoundToken[] = "AXAnnouncementEnteredValidStateSound";
inline constexpr const char kAXAnnouncementExitedValidStateSoundToken[] = "AXAnnouncementExitedValidStateSound";
// Attributes of an announcement's text (read at its first character). In the dictionary form
// ({kAXAnnouncementStringKey: text, ...}) the dictionary's other keys are these attributes of the
// whole text; kAXAnnouncementPriorityKey is the priority attribute (an integer).
inline constexpr const char kAXAnnouncementAssistantStringAttribute[] = "AXAnnouncementAssistantString";
inline constexpr const char kAXAnnouncementHintAttribute[] = "AXAnnouncementHint";
inline constexpr const char kAXAnnouncementTextDeletionAttribute[] = "AXAnnouncementTextDeletion";
inline constexpr const char kAXAnnouncementLiveRegionAttribute[] = "AXAnnouncementLiveRegion";
inline constexpr const char kAXAnnouncementDictationAttribute[] = "AXAnnouncementDictation";
inline constexpr const char kAXAnnouncementTextOperationAttribute[] = "AXAnnouncementTextOperation";
inline constexpr const char kAXAnnouncementSystemNotificationAlertAttribute[] = "AXAnnouncementSystemNotificationAlert";
inline constexpr const char kAXAnnouncementTextInsertionAttribute[] = "AXAnnouncementTextInsertion";
inline constexpr const char kAXAnnouncementSystemAnnouncementAttribute[] = "AXAnnouncementSystemAnnouncement";
inline constexpr const char kAXAnnouncementVeryPoliteAttribute[] = "AXAnnouncementVeryPolite";
inline constexpr const char kAXAnnouncementPoliteAttribute[] = "AXAnnouncementPolite";
// A page scroll's (1009) data: the status text (plain, attributed or the dictionary form with
// kAXAnnouncementStringKey), or one of these tokens; attributes of an attributed status.
inline constexpr const char kAXScrollFailedToken[] = "AXScrollFailed";
inline constexpr const char kAXScrollContentPullDownToken[] = "AXScrollContentPullDown";
inline constexpr const char kAXScrollCrownScrollAttribute[] = "AXScrollCrownScroll";
inline constexpr const char kAXScrollSpeakElementAttribute[] = "AXScrollSpeakElement";
// The action a screen reader performs on the posting application's element when an announcement
// was spoken (or dropped): value {"String": the text, "DidFinish": bool}.
inline constexpr AXActionNumber kAXAnnouncementFinishedAction = 2025;

}  // namespace kestros::accessibility
