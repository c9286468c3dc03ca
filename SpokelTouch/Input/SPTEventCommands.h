#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace spokeltouch {

// The command vocabulary: every command an SPTEvent can carry. Compared by string equality; the
// element manager finds its handler by the name. Some names have no producer on this device and
// keep their entries so that the command table and help mode can still name them.

// Tracking and touch state
inline constexpr const char SPTEventCommandIdle[] = "SPTEventCommandIdle";
inline constexpr const char SPTEventCommandTracking[] = "SPTEventCommandTracking";
inline constexpr const char kSPTEventCommandTapAndHoldEventMonitor[] = "kSPTEventCommandTapAndHoldEventMonitor";
inline constexpr const char SPTEventCommandSimulatedLongPress[] = "SPTEventCommandSimulatedLongPress";
inline constexpr const char SPTEventCommandTapAndHoldMode[] = "SPTEventCommandTapAndHoldMode";

// Hardware buttons
inline constexpr const char SPTEventCommandHomeButtonPress[] = "SPTEventCommandHomeButtonPress";
inline constexpr const char SPTEventCommandVolumeUpButtonPress[] = "SPTEventCommandVolumeUpButtonPress";
inline constexpr const char SPTEventCommandVolumeDownButtonPress[] = "SPTEventCommandVolumeDownButtonPress";
inline constexpr const char SPTEventCommandEjectButtonPress[] = "SPTEventCommandEjectButtonPress";

// Automation touches
inline constexpr const char SPTEventCommandTouchUp[] = "SPTEventCommandTouchUp";
inline constexpr const char SPTEventCommandTouchDown[] = "SPTEventCommandTouchDown";
inline constexpr const char SPTEventCommandTouchMove[] = "SPTEventCommandTouchMove";
inline constexpr const char SPTEventCommandTouchCancel[] = "SPTEventCommandTouchCancel";

// Element, line and character movement
inline constexpr const char SPTEventCommandPreviousElement[] = "SPTEventCommandPreviousElement";
inline constexpr const char SPTEventCommandNextElement[] = "SPTEventCommandNextElement";
inline constexpr const char SPTEventCommandFirstElement[] = "SPTEventCommandFirstElement";
inline constexpr const char SPTEventCommandLastElement[] = "SPTEventCommandLastElement";
inline constexpr const char SPTEventCommandPreviousContainer[] = "SPTEventCommandPreviousContainer";
inline constexpr const char SPTEventCommandNextContainer[] = "SPTEventCommandNextContainer";
inline constexpr const char SPTEventCommandMoveToStatusBar[] = "SPTEventCommandMoveToStatusBar";
inline constexpr const char SPTEventCommandNextLine[] = "SPTEventCommandNextLine";
inline constexpr const char SPTEventCommandPreviousLine[] = "SPTEventCommandPreviousLine";
inline constexpr const char SPTEventCommandNextCharacter[] = "SPTEventCommandNextCharacter";
inline constexpr const char SPTEventCommandPreviousCharacter[] = "SPTEventCommandPreviousCharacter";

// Volume and orientation
inline constexpr const char SPTEventCommandIncreaseVolume[] = "SPTEventCommandIncreaseVolume";
inline constexpr const char SPTEventCommandDecreaseVolume[] = "SPTEventCommandDecreaseVolume";
inline constexpr const char SPTEventCommandRotateOrientationLeft[] = "SPTEventCommandRotateOrientationLeft";
inline constexpr const char SPTEventCommandRotateOrientationRight[] = "SPTEventCommandRotateOrientationRight";

// Speech and reading
inline constexpr const char SPTEventCommandCancelSpeaking[] = "SPTEventCommandCancelSpeaking";
inline constexpr const char SPTEventCommandContinueSpeaking[] = "SPTEventCommandContinueSpeaking";
inline constexpr const char SPTEventCommandPauseSpeaking[] = "SPTEventCommandPauseSpeaking";
inline constexpr const char SPTEventCommandToggleSpeaking[] = "SPTEventCommandToggleSpeaking";
inline constexpr const char SPTEventCommandReadAll[] = "SPTEventCommandReadAll";
inline constexpr const char SPTEventCommandReadFromTop[] = "SPTEventCommandReadFromTop";
inline constexpr const char SPTEventCommandCopySpeechToClipboard[] = "SPTEventCommandCopySpeechToClipboard";
inline constexpr const char SPTEventCommandTapAutofill[] = "SPTEventCommandTapAutofill";
inline constexpr const char SPTEventCommandReadWord[] = "SPTEventCommandReadWord";
inline constexpr const char SPTEventCommandOutputTextStyle[] = "SPTEventCommandOutputTextStyle";

// System controls from the screen edges
inline constexpr const char SPTEventCommandSystemControlTop[] = "SPTEventCommandSystemControlTop";
inline constexpr const char SPTEventCommandSystemControlBottom[] = "SPTEventCommandSystemControlBottom";
inline constexpr const char SPTEventCommandSystemControlLeft[] = "SPTEventCommandSystemControlLeft";
inline constexpr const char SPTEventCommandSystemControlRight[] = "SPTEventCommandSystemControlRight";
inline constexpr const char SPTEventCommandSystemControlTwoTop[] = "SPTEventCommandSystemControlTwoTop";

// Rotor and search
inline constexpr const char SPTEventCommandSearchRotorLeft[] = "SPTEventCommandSearchRotorLeft";
inline constexpr const char SPTEventCommandSearchRotorRight[] = "SPTEventCommandSearchRotorRight";
inline constexpr const char SPTEventCommandSearchRotorUp[] = "SPTEventCommandSearchRotorUp";
inline constexpr const char SPTEventCommandSearchRotorDown[] = "SPTEventCommandSearchRotorDown";
inline constexpr const char SPTEventCommandSearchRotorEcho[] = "SPTEventCommandSearchRotorEcho";
inline constexpr const char SPTEventCommandStartTextSearch[] = "SPTEventCommandStartTextSearch";
inline constexpr const char SPTEventCommandTextSearchForward[] = "SPTEventCommandTextSearchForward";
inline constexpr const char SPTEventCommandTextSearchBackward[] = "SPTEventCommandTextSearchBackward";
inline constexpr const char SPTEventCommandItemChooser[] = "SPTEventCommandItemChooser";
inline constexpr const char SPTEventCommandSingleLetterSearch[] = "SPTEventCommandSingleLetterSearch";
inline constexpr const char SPTEventCommandSearchRotorSetMathPosition[] = "SPTEventCommandSearchRotorSetMathPosition";

// Activation
inline constexpr const char SPTEventCommandSimpleTap[] = "SPTEventCommandSimpleTap";
inline constexpr const char SPTEventCommandDoubleTap[] = "SPTEventCommandDoubleTap";
inline constexpr const char SPTEventCommandSplitTapTap[] = "SPTEventCommandSplitTapTap";
inline constexpr const char SPTEventCommandStartStopToggle[] = "SPTEventCommandStartStopToggle";
inline constexpr const char SPTEventCommandLabelElement[] = "SPTEventCommandLabelElement";
inline constexpr const char kSPTEventCommandToggleCrownNaviation[] = "kSPTEventCommandToggleCrownNaviation";
inline constexpr const char SPTEventCommandPreview[] = "SPTEventCommandPreview";

// Scrolling and selection
inline constexpr const char SPTEventCommandScrollUpPage[] = "SPTEventCommandScrollUpPage";
inline constexpr const char SPTEventCommandScrollDownPage[] = "SPTEventCommandScrollDownPage";
inline constexpr const char SPTEventCommandScrollLeftPage[] = "SPTEventCommandScrollLeftPage";
inline constexpr const char SPTEventCommandScrollRightPage[] = "SPTEventCommandScrollRightPage";
inline constexpr const char SPTEventCommandScrollStatus[] = "SPTEventCommandScrollStatus";
inline constexpr const char SPTEventCommandScrollToPoint[] = "SPTEventCommandScrollToPoint";
inline constexpr const char SPTEventCommandSelectRight[] = "SPTEventCommandSelectRight";
inline constexpr const char SPTEventCommandSelectLeft[] = "SPTEventCommandSelectLeft";

// Toggles and modes
inline constexpr const char SPTEventCommandToggleMute[] = "SPTEventCommandToggleMute";
inline constexpr const char SPTEventCommandToggleScreenCurtain[] = "SPTEventCommandToggleScreenCurtain";
inline constexpr const char SPTEventCommandToggleRotationCapability[] = "SPTEventCommandToggleRotationCapability";
inline constexpr const char SPTEventCommandAnnounceQuickNav[] = "SPTEventCommandAnnounceQuickNav";
inline constexpr const char SPTEventCommandToggleQuickNav[] = "SPTEventCommandToggleQuickNav";
inline constexpr const char SPTEventCommandToggleSingleLetterQuickNav[] = "SPTEventCommandToggleSingleLetterQuickNav";
inline constexpr const char SPTEventCommandLockSpkKeyboardKeys[] = "SPTEventCommandLockSpkKeyboardKeys";
inline constexpr const char SPTEventCommandEscape[] = "SPTEventCommandEscape";
inline constexpr const char SPTEventCommandStartHelp[] = "SPTEventCommandStartHelp";

// App switching and light reading
inline constexpr const char SPTEventAppSwitchNext[] = "SPTEventAppSwitchNext";
inline constexpr const char SPTEventAppSwitchPrevious[] = "SPTEventAppSwitchPrevious";
inline constexpr const char SPTEventCommandReadContentLite[] = "SPTEventCommandReadContentLite";

// Braille display
inline constexpr const char SPTEventCommandBraillePanLeft[] = "SPTEventCommandBraillePanLeft";
inline constexpr const char SPTEventCommandBraillePanRight[] = "SPTEventCommandBraillePanRight";
inline constexpr const char SPTEventCommandBrailleToggleContractions[] = "SPTEventCommandBrailleToggleContractions";
inline constexpr const char SPTEventCommandBrailleToggleEightDot[] = "SPTEventCommandBrailleToggleEightDot";
inline constexpr const char SPTEventCommandBrailleNextInputMode[] = "SPTEventCommandBrailleNextInputMode";
inline constexpr const char SPTEventCommandBrailleNextOutputMode[] = "SPTEventCommandBrailleNextOutputMode";
inline constexpr const char SPTEventCommandBrailleAnnouncementModeOn[] = "SPTEventCommandBrailleAnnouncementModeOn";
inline constexpr const char SPTEventCommandBrailleRouter[] = "SPTEventCommandBrailleRouter";
inline constexpr const char SPTEventCommandBrailleStatusRouter[] = "SPTEventCommandBrailleStatusRouter";
inline constexpr const char SPTEventCommandBrailleRefreshBrailleLine[] = "SPTEventCommandBrailleRefreshBrailleLine";
inline constexpr const char SPTEventCommandBrailleTranslate[] = "SPTEventCommandBrailleTranslate";

// Element communities and side app
inline constexpr const char SPTEventCommandLeftElementCommunity[] = "SPTEventCommandLeftElementCommunity";
inline constexpr const char SPTEventCommandRightElementCommunity[] = "SPTEventCommandRightElementCommunity";
inline constexpr const char SPTEventCommandToggleSideAppOrSwitcher[] = "SPTEventCommandToggleSideAppOrSwitcher";
inline constexpr const char SPTEventCommandDismissSideAppOrSwitcher[] = "SPTEventCommandDismissSideAppOrSwitcher";

// Keyboard editing
inline constexpr const char SPTEventCommandLeftArrow[] = "SPTEventCommandLeftArrow";
inline constexpr const char SPTEventCommandRightArrow[] = "SPTEventCommandRightArrow";
inline constexpr const char SPTEventCommandUpArrow[] = "SPTEventCommandUpArrow";
inline constexpr const char SPTEventCommandDownArrow[] = "SPTEventCommandDownArrow";
inline constexpr const char SPTEventCommandDelete[] = "SPTEventCommandDelete";
inline constexpr const char SPTEventCommandReturn[] = "SPTEventCommandReturn";
inline constexpr const char SPTEventCommandTab[] = "SPTEventCommandTab";
inline constexpr const char SPTEventCommandShiftTab[] = "SPTEventCommandShiftTab";
inline constexpr const char SPTEventCommandCut[] = "SPTEventCommandCut";
inline constexpr const char SPTEventCommandCopy[] = "SPTEventCommandCopy";
inline constexpr const char SPTEventCommandPaste[] = "SPTEventCommandPaste";
inline constexpr const char SPTEventCommandSelectAll[] = "SPTEventCommandSelectAll";
inline constexpr const char SPTEventCommandUndo[] = "SPTEventCommandUndo";
inline constexpr const char SPTEventCommandRedo[] = "SPTEventCommandRedo";

// Speech rotor
inline constexpr const char SPTEventCommandSpeechRotorDecrementValue[] = "SPTEventCommandSpeechRotorDecrementValue";
inline constexpr const char SPTEventCommandSpeechRotorIncrementValue[] = "SPTEventCommandSpeechRotorIncrementValue";
inline constexpr const char SPTEventCommandSpeechRotorNext[] = "SPTEventCommandSpeechRotorNext";
inline constexpr const char SPTEventCommandSpeechRotorPrevious[] = "SPTEventCommandSpeechRotorPrevious";

// Gesture typing
inline constexpr const char SPTEventCommandGestureTypingType[] = "SPTEventCommandGestureTypingType";
inline constexpr const char SPTEventCommandGestureTypingCommitTyping[] = "SPTEventCommandGestureTypingCommitTyping";
inline constexpr const char SPTEventCommandGestureTypingTypePeriod[] = "SPTEventCommandGestureTypingTypePeriod";
inline constexpr const char SPTEventCommandGestureTypingTypeEnter[] = "SPTEventCommandGestureTypingTypeEnter";
inline constexpr const char SPTEventCommandGestureTypingShift[] = "SPTEventCommandGestureTypingShift";
inline constexpr const char SPTEventCommandGestureTypingShiftLock[] = "SPTEventCommandGestureTypingShiftLock";
inline constexpr const char SPTEventCommandGestureTypingDelete[] = "SPTEventCommandGestureTypingDelete";
inline constexpr const char SPTEventCommandGestureTypingNextSuggestion[] = "SPTEventCommandGestureTypingNextSuggestion";
inline constexpr const char SPTEventCommandGestureTypingPreviousSuggestion[] = "SPTEventCommandGestureTypingPreviousSuggestion";
inline constexpr const char SPTEventCommandGestureTypingNextKeyplane[] = "SPTEventCommandGestureTypingNextKeyplane";
inline constexpr const char SPTEventCommandGestureTypingPreviousKeyplane[] = "SPTEventCommandGestureTypingPreviousKeyplane";
inline constexpr const char SPTEventCommandGestureTypingNextInternationalKeyboard[] = "SPTEventCommandGestureTypingNextInternationalKeyboard";

// Screen edges
inline constexpr const char SPTEventCommandEdgeTop[] = "SPTEventCommandEdgeTop";
inline constexpr const char SPTEventCommandEdgeBottom[] = "SPTEventCommandEdgeBottom";
inline constexpr const char SPTEventCommandEdgeRight[] = "SPTEventCommandEdgeRight";
inline constexpr const char SPTEventCommandEdgeLeft[] = "SPTEventCommandEdgeLeft";

// Custom two-finger swipes
inline constexpr const char SPTEventCommandCustomTwoFingerSwipeRight[] = "SPTEventCommandCustomTwoFingerSwipeRight";
inline constexpr const char SPTEventCommandCustomTwoFingerSwipeLeft[] = "SPTEventCommandCustomTwoFingerSwipeLeft";

// All of the names above, in declaration order.
inline constexpr std::size_t kSPTEventCommandCount = 132;
std::span<const char* const> SPTEventCommandVocabulary();

// True for a name of the vocabulary.
bool SPTEventCommandIsKnown(std::string_view command);

}  // namespace spokeltouch
