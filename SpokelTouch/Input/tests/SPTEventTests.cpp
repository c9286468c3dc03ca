/*
 * Checks the objects that carry input through the program: events with their origin, command and
 * info map, key records, and gesture events built from hand records. Most tests build a raw
 * record, convert it through a static create method or factory, and read the answers back. A
 * conversion that has no suitable record to work on gives null, and tests pin that down next to
 * the normal cases. The inspector-mode test also changes process-wide preferences and resets them
 * itself at its end.
 */
#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/testing/DeviceTest.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTGestureEvent.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"

namespace spokeltouch {
namespace {

using kestros::accessibility::AXEventRecord;
using kestros::accessibility::AXKeyInfo;

// Adds nothing of its own; it gives these tests the DeviceTest environment, including the clock
// that one of them advances.
class SPTEventTest : public kestros::testing::DeviceTest {};

// In the tests below type 10 reads as key down, 11 as key up, and 12 as a modifier change that is
// neither.
AXEventRecord keyRecord(int32_t type, uint16_t code, uint32_t modifiers = 0) {
    AXKeyInfo info;
    info.keyCode = code;
    info.modifierState = modifiers;
    return AXEventRecord::key(type, info);
}

TEST_F(SPTEventTest, VocabularyHoldsTheHundredAndThirtyTwoNamesInOrder) {
    auto names = SPTEventCommandVocabulary();
    // Ends the test on a wrong size, since front() and back() are read further down.
    ASSERT_EQ(names.size(), 132u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 132u);
    size_t plain = 0, prefixedK = 0, appSwitch = 0;
    for (const char* n : names) {
        std::string s = n;
        // rfind with position 0 can match only at the start, so this is a prefix test. The three
        // prefixes exclude one another, and 128 + 2 + 2 = 132 leaves no name outside them.
        if (s.rfind("SPTEventCommand", 0) == 0) ++plain;
        else if (s.rfind("kSPTEventCommand", 0) == 0) ++prefixedK;
        else if (s.rfind("SPTEventAppSwitch", 0) == 0) ++appSwitch;
    }
    EXPECT_EQ(plain, 128u);
    EXPECT_EQ(prefixedK, 2u);
    EXPECT_EQ(appSwitch, 2u);
    EXPECT_STREQ(names.front(), "SPTEventCommandIdle");
    EXPECT_STREQ(names.back(), "SPTEventCommandCustomTwoFingerSwipeLeft");
    EXPECT_STREQ(SPTEventCommandNextElement, "SPTEventCommandNextElement");
    // The value equals the identifier, leading k included.
    EXPECT_STREQ(kSPTEventCommandToggleCrownNaviation, "kSPTEventCommandToggleCrownNaviation");
    EXPECT_TRUE(SPTEventCommandIsKnown("SPTEventAppSwitchNext"));
    EXPECT_FALSE(SPTEventCommandIsKnown("SPTEventCommandNope"));
}

TEST_F(SPTEventTest, SetInfoMergesAndKeepsTheKeyRecord) {
    auto key = SPTKeyInfo::create(keyRecord(10, 41));
    auto event = SPTEvent::keyEventWithCommand(SPTEventCommandEscape, key);
    EXPECT_TRUE(event->isKeyEvent());
    EXPECT_EQ(event->keyInfo(), key);
    event->setInfo({{kSPTEventInfoKeyTouchPoint, SPTPoint{1, 2}}});
    // Adds one entry and replaces another: the touch point changes from (1, 2) to (3, 4).
    event->setInfo({{kSPTEventInfoKeyVolumeChange, 0.5}, {kSPTEventInfoKeyTouchPoint, SPTPoint{3, 4}}});
    EXPECT_EQ(event->keyInfo(), key);  // key 102 survives maps that lack it
    EXPECT_EQ(event->valueForIndex<SPTPoint>(kSPTEventInfoKeyTouchPoint), (SPTPoint{3, 4}));
    EXPECT_EQ(event->valueForIndex<double>(kSPTEventInfoKeyVolumeChange), 0.5);
    // Key record, touch point and volume change: the replaced point is not counted twice.
    EXPECT_EQ(event->info()->size(), 3u);
}

TEST_F(SPTEventTest, TouchEventWithoutInfoAnswersNothingAndIsOnlyATouch) {
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandIdle);
    // An event made without info has no map at all, which differs from an empty one. Lookups must
    // still answer null rather than fail.
    EXPECT_FALSE(event->info().has_value());
    for (uint32_t k = 100; k <= 115; ++k) EXPECT_EQ(event->objectForIndex(k), nullptr) << k;
    EXPECT_TRUE(event->isTouchEvent());
    EXPECT_FALSE(event->isKeyEvent());
    EXPECT_FALSE(event->isExternalDeviceEvent());
    EXPECT_FALSE(event->isBrailleEvent());
    EXPECT_FALSE(event->isSystemServerEvent());
    EXPECT_FALSE(event->isQuillonTelvistaRemoteEvent());
}

TEST_F(SPTEventTest, FactoriesSetTheirOrigins) {
    struct Case {
        std::shared_ptr<SPTEvent> event;
        int32_t origin;
    } cases[] = {
        {SPTEvent::internalEventWithCommand("c"), 1},       {SPTEvent::touchEventWithCommand("c"), 2},
        {SPTEvent::externalDeviceEventWithCommand("c"), 3}, {SPTEvent::keyEventWithCommand("c", nullptr), 4},
        {SPTEvent::brailleEventWithCommand("c"), 5},        {SPTEvent::systemServerEventWithCommand("c"), 6},
        {SPTEvent::quillonTelvistaRemoteEventWithCommand("c"), 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.event->origin(), c.origin);
        EXPECT_EQ(c.event->command(), "c");
    }
}

TEST_F(SPTEventTest, EventIsStampedWithAbsoluteTime) {
    double before = kestros::time::absoluteTime();
    clock().advance(std::chrono::seconds(2));
    auto event = SPTEvent::internalEventWithCommand(SPTEventCommandCancelSpeaking);
    // The test clock moves only when told to, so the stamp is the earlier reading plus exactly the
    // 2 seconds.
    EXPECT_DOUBLE_EQ(event->time(), before + 2);
}

TEST_F(SPTEventTest, DescriptionShowsOriginAndCommand) {
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandIdle);
    std::string d = event->description();
    // The text starts with an address that differs from run to run, so the part before it and the
    // part after it are checked separately.
    EXPECT_EQ(d.rfind("SPTEvent:[0x", 0), 0u) << d;
    EXPECT_NE(d.find("] Type: 2. Info: (null) Command:SPTEventCommandIdle"), std::string::npos) << d;
}

TEST_F(SPTEventTest, CompletedHandlingBlockIsReleasedWithTheEvent) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    {
        auto event = SPTEvent::touchEventWithCommand(SPTEventCommandIdle);
        event->setCompletedHandlingBlock([token] {});
        // From here on, the copy captured by the block is the only owner of the token, so its
        // lifetime shows the block's.
        token.reset();
        EXPECT_FALSE(weak.expired());
    }
    // The event went out of scope and must have taken the block with it; a surviving block would
    // keep the token, and whatever else it captured, alive.
    EXPECT_TRUE(weak.expired());
}

TEST_F(SPTEventTest, KeyRecordFlagsFollowTheRecordType) {
    auto up = SPTKeyInfo::create(keyRecord(11, 57));
    EXPECT_TRUE(up->keyUp());
    EXPECT_FALSE(up->keyDown());
    EXPECT_TRUE(up->isCapsLockKeyUp());
    auto down = SPTKeyInfo::create(keyRecord(10, 57));
    EXPECT_TRUE(down->keyDown());
    EXPECT_TRUE(down->isCapsLockKeyDown());
    auto modifiers = SPTKeyInfo::create(keyRecord(12, 0, kSPTKeyModifierShift));
    // A modifier change is neither a press nor a release, so code must not take "not down" to mean
    // "up".
    EXPECT_FALSE(modifiers->keyDown());
    EXPECT_FALSE(modifiers->keyUp());
    EXPECT_TRUE(modifiers->isShiftKeyPressed());
    // Without a record there is no key object, so callers have to expect null.
    EXPECT_EQ(SPTKeyInfo::create(std::nullopt), nullptr);
}

TEST_F(SPTEventTest, KeyRecordCopyKeepsChangedModifiersOnly) {
    auto key = SPTKeyInfo::create(keyRecord(10, 80, kSPTKeyModifierOption));
    key->setChangedModifiers(kSPTKeyModifierOption);
    key->setModifiersChanged(true);
    auto copy = key->copy();
    EXPECT_EQ(copy->changedModifiers(), kSPTKeyModifierOption);
    // The copy keeps which modifiers changed but starts with the changed mark cleared; the
    // original had it set to true.
    EXPECT_FALSE(copy->modifiersChanged());
    EXPECT_TRUE(copy->keyDown());
    EXPECT_TRUE(copy->isArrowKey());
    EXPECT_TRUE(copy->isOptionKeyPressed());
}

TEST_F(SPTEventTest, KeyRecordMediaAndPredicates) {
    AXEventRecord media = AXEventRecord::button(1023);
    // The media key code comes from the subtype, not from the number passed to button().
    media.subtype = 226;
    auto mediaKey = SPTKeyInfo::create(media);
    EXPECT_TRUE(mediaKey->isMediaKey());
    EXPECT_EQ(mediaKey->mediaKeyCode(), 226u);
    auto escape = SPTKeyInfo::create(keyRecord(10, 41, kSPTKeyModifierCommand | kSPTKeyModifierControl | kSPTKeyModifierCapsLockOn));
    // A key that is not a media key answers 0 here.
    EXPECT_EQ(escape->mediaKeyCode(), 0u);
    EXPECT_FALSE(escape->isBrightnessKey());
    EXPECT_TRUE(escape->isEscapeKey());
    EXPECT_TRUE(escape->isCommandKeyPressed());
    EXPECT_TRUE(escape->isControlKeyPressed());
    EXPECT_TRUE(escape->isCapsLockKeyToggledOn());
    EXPECT_FALSE(escape->isShiftKeyPressed());
    // The predicates follow the current key code: the same object was Escape at 41 and becomes an
    // arrow key at 79.
    escape->setKeyCode(79);
    EXPECT_TRUE(escape->isArrowKey());
}

TEST_F(SPTEventTest, KeyRecordGetsCharactersFromTheKeyMap) {
    auto key = SPTKeyInfo::create(keyRecord(10, 4, kSPTKeyModifierShift));
    EXPECT_EQ(key->characters(), "A");
    // Shift affects characters() but not this, which gives what the key yields without modifiers.
    EXPECT_EQ(key->originalCharacters(), "a");
    EXPECT_EQ(key->description(),
              "Key down: code: 4 (MODIFIED: A : UNMODIFIED: a), flags: 8, shift: 1, control: 0, option: 0, command: 0");
}

TEST_F(SPTEventTest, KeyEventWithoutARecordHoldsNoKeyEntry) {
    auto event = SPTEvent::keyEventWithCommand(SPTEventCommandEscape, nullptr);
    EXPECT_TRUE(event->isKeyEvent());
    EXPECT_EQ(event->keyInfo(), nullptr);
    // Either form will do, no map or a map without the entry. What must not appear is an entry
    // holding null.
    EXPECT_FALSE(event->info().has_value() && event->info()->contains(kSPTEventInfoKeyKeyInfo));
}

// Started with -x, only the workspace knows inspector mode; no key map is loaded then.
TEST_F(SPTEventTest, KeyRecordAsksTheWorkspaceForInspectorMode) {
    kestros::accessibility::AXPreferences::setAccessibilityEnabled(true);
    // Rules out the preference as the source, so that the mode set below can come only from the
    // workspace.
    ASSERT_FALSE(kestros::accessibility::AXPreferences::inspectorModeEnabled());
    auto workspace = SPTWorkspace::create();
    ASSERT_NE(workspace, nullptr);
    workspace->setInspectorModeEnabled(true);
    auto key = SPTKeyInfo::create(keyRecord(10, 4, kSPTKeyModifierShift));
    EXPECT_EQ(key->characters(), "");
    workspace->setInspectorModeEnabled(false);
    // Builds a new key record, since the one above was created while inspector mode was on.
    EXPECT_EQ(SPTKeyInfo::create(keyRecord(10, 4, kSPTKeyModifierShift))->characters(), "A");
    // The workspace goes first, then the process-wide settings and preferences return to their
    // defaults for the tests that follow.
    workspace.reset();
    kestros::accessibility::AXSettings::resetForTests();
    kestros::accessibility::AXPreferences::resetForTests();
}

TEST_F(SPTEventTest, AbsentKeyboardManagerAnswersNothing) {
    EXPECT_EQ(SPTKeyboardManager::keyboardManager(), nullptr);
    EXPECT_FALSE(SPTKeyboardManagerAbsent::isQuickNavOn());
    EXPECT_FALSE(SPTKeyboardManagerAbsent::captureModeEnabled());
    EXPECT_FALSE(SPTKeyboardManagerAbsent::modifierKeyLockEnabled());
    auto key = SPTKeyInfo::create(keyRecord(10, 4));
    EXPECT_TRUE(SPTKeyboardManagerAbsent::singleLetterCommandForKeyInfo(*key).empty());
    EXPECT_EQ(SPTKeyboardManagerAbsent::keyDownInfo(), nullptr);
}

// Outside locations far off the glass must not turn into infinities in the recognizer's floats.
TEST_F(SPTEventTest, GestureEventHoldsPathLocationsToTheGlass) {
    kestros::accessibility::AXHandPath far, nan, inside;
    far.index = 1;
    far.location = {1e300, -1e300};
    nan.index = 2;
    // One coordinate that is not a number is enough to drop the whole path, since it cannot be
    // held to a range.
    nan.location = {std::nan(""), 10};
    inside.index = 3;
    inside.location = {50, 100};
    auto e = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(1, {far, nan, inside}), {200, 200});
    ASSERT_NE(e, nullptr);
    // Two of the three paths remain, so index 1 below is the third path, the one inside the
    // screen.
    ASSERT_EQ(e->fingers().size(), 2u);
    // Too far right is held to 1 and too far up to 0, the edges of the normalized range.
    EXPECT_EQ(e->fingers()[0].location.x, 1.0f);
    EXPECT_EQ(e->fingers()[0].location.y, 0.0f);
    EXPECT_FLOAT_EQ(e->fingers()[1].location.x, 0.25f);
    EXPECT_FLOAT_EQ(e->fingers()[1].location.y, 0.5f);
    // Without a screen size the points stay in screen points, still bounded.
    auto raw = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(1, {far}), {0, 0});
    // With a screen size of zero there is nothing to divide by, so a fixed bound keeps the value
    // finite.
    ASSERT_EQ(raw->fingers().size(), 1u);
    EXPECT_TRUE(std::isfinite(raw->fingers()[0].location.x));
    EXPECT_LE(raw->fingers()[0].location.x, 16384.0f);
}

TEST_F(SPTEventTest, GestureEventTakesOnlyHandRecords) {
    EXPECT_EQ(SPTGestureEvent::gestureEventWithEventRepresentation(keyRecord(10, 4), {200, 200}), nullptr);
    // A hand record without paths is still valid: it gives an event with no fingers, and type 1
    // alone makes it a down event.
    auto e = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(1, {}), {200, 200});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->deviceIdentifier(), 1u);
    EXPECT_TRUE(e->isDownEvent());
}

TEST_F(SPTEventTest, GestureEventNormalizesTouchingPathsAndSkipsTheRest) {
    using kestros::accessibility::AXHandPath;
    AXHandPath finger;
    finger.index = 3;
    finger.location = {50, 150};
    finger.pressure = 0.7;
    // Differs from the finger only in index and proximity, so proximity must be the reason it is
    // skipped.
    AXHandPath hovering = finger;
    hovering.index = 4;
    hovering.proximity = kestros::accessibility::kAXPathProximityInRange;
    AXHandPath stylus = finger;
    stylus.index = 5;
    stylus.transducer = kestros::accessibility::kAXTransducerStylus;
    stylus.altitude = 1.0;
    auto e = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(2, {finger, hovering, stylus}), {200, 200});
    // The hovering path leaves no gap: the stylus moves up to index 1.
    ASSERT_EQ(e->fingers().size(), 2u);
    EXPECT_EQ(e->fingers()[0].identifier, 3u);
    // Locations are divided by the screen size: 50 / 200 = 0.25 and 150 / 200 = 0.75.
    EXPECT_FLOAT_EQ(e->fingers()[0].location.x, 0.25f);
    EXPECT_FLOAT_EQ(e->fingers()[0].location.y, 0.75f);
    // The path's pressure of 0.7 arrives under this name.
    EXPECT_FLOAT_EQ(e->fingers()[0].quassValue, 0.7f);
    EXPECT_FALSE(e->fingers()[0].isStylus);
    EXPECT_TRUE(e->fingers()[1].isStylus);
    EXPECT_FLOAT_EQ(e->fingers()[1].altitude, 1.0f);
    EXPECT_NE(e->description().find("\nAXEventRep:"), std::string::npos);
}

TEST_F(SPTEventTest, GestureEventLiftAndCancelKinds) {
    using kestros::accessibility::AXHandPath;
    AXHandPath finger;
    for (uint32_t type : {6u, 9u, 10u}) {
        auto e = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(type, {finger}), {200, 200});
        EXPECT_TRUE(e->isLiftEvent()) << type;
        EXPECT_TRUE(e->fingers().empty()) << type;  // a lift adds no fingers
    }
    // A cancel is kept apart from the lifts, so code that ends a gesture has to ask for both.
    auto cancel = SPTGestureEvent::gestureEventWithEventRepresentation(AXEventRecord::hand(8, {finger}), {200, 200});
    EXPECT_TRUE(cancel->isCancelEvent());
    EXPECT_FALSE(cancel->isLiftEvent());
    // The flag sits on an ordinary type 2 record: it travels separately from the event type.
    AXEventRecord fell = AXEventRecord::hand(2, {finger});
    fell.additionalFlags = kestros::accessibility::kAXEventFlagDidFallThruToDevice;
    EXPECT_TRUE(SPTGestureEvent::gestureEventWithEventRepresentation(fell, {200, 200})->didFallThruToDevice());
}

}  // namespace
}  // namespace spokeltouch
