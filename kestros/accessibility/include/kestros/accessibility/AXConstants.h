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

// ---- entitlements ------------------------------------------------------------------------------
inline constexpr const char* kAXAPIEntitlement = "com.quillon.accessibility.api";
inline constexpr const char* kAXUIServerEntitlement = "com.quillon.accessibility.AccessibilityUIServer";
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

}  // namespace kestros::accessibility
