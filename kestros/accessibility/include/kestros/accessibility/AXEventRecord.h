#pragma once

// The event record the accessibility runtime hands around: a touch (hand) record with its paths,
// a crown turn, a button, switch or media-key record, or a keyboard key with its HID attribute
// block. Records travel between processes in the serialized form below (the event server's posts,
// the data of notification 1028); rebuilding checks every length and count, and bytes that do not
// make a record give an error, never a partial record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

// ---- record types ------------------------------------------------------------------------------
using AXEventType = int32_t;
inline constexpr AXEventType kAXEventTypeNone = 0;
inline constexpr AXEventType kAXEventTypeKeyDown = 10;
inline constexpr AXEventType kAXEventTypeKeyUp = 11;
inline constexpr AXEventType kAXEventTypeKeyModifiers = 12;
inline constexpr AXEventType kAXEventTypeHomeButtonDown = 1000;
inline constexpr AXEventType kAXEventTypeHomeButtonUp = 1001;  // "menu button"
inline constexpr AXEventType kAXEventTypeVolumeUpDown = 1006;
inline constexpr AXEventType kAXEventTypeVolumeUpUp = 1007;
inline constexpr AXEventType kAXEventTypeVolumeDownDown = 1008;
inline constexpr AXEventType kAXEventTypeVolumeDownUp = 1009;
inline constexpr AXEventType kAXEventTypeLockButtonDown = 1010;
inline constexpr AXEventType kAXEventTypeLockButtonUp = 1011;
inline constexpr AXEventType kAXEventTypeRingerSwitchOn = 1012;
inline constexpr AXEventType kAXEventTypeRingerSwitchOff = 1013;
inline constexpr AXEventType kAXEventTypeMediaKeyDown = 1022;
inline constexpr AXEventType kAXEventTypeMediaKeyUp = 1023;
inline constexpr AXEventType kAXEventTypeMediaFirst = 1025;
inline constexpr AXEventType kAXEventTypeMediaLast = 1030;
inline constexpr AXEventType kAXEventTypeEjectDown = 1029;
inline constexpr AXEventType kAXEventTypeEjectUp = 1030;
inline constexpr AXEventType kAXEventTypeProximity = 1031;
inline constexpr AXEventType kAXEventTypePlayKey = 1032;
inline constexpr AXEventType kAXEventTypePauseKey = 1033;
inline constexpr AXEventType kAXEventTypeCrown = 1054;
inline constexpr AXEventType kAXEventTypeHand = 3001;

// Button records: the types 1000 to 1033 (system events of the event server).
bool isButtonEventType(AXEventType type);
// The volume buttons (1006 to 1009).
bool isVolumeButtonEventType(AXEventType type);
bool isKeyEventType(AXEventType type);

// ---- hand records ------------------------------------------------------------------------------
// Hand event types.
inline constexpr uint32_t kAXHandEventFingerDown = 1;
inline constexpr uint32_t kAXHandEventFingerMoved = 2;
inline constexpr uint32_t kAXHandEventChordChange = 5;
inline constexpr uint32_t kAXHandEventFingerLift = 6;
inline constexpr uint32_t kAXHandEventCancel = 8;
inline constexpr uint32_t kAXHandEventInRange = 10;
inline constexpr uint32_t kAXHandEventInRangeLift = 11;

// Transducers of a path.
inline constexpr uint32_t kAXTransducerStylus = 0;
inline constexpr uint32_t kAXTransducerFinger = 2;
// Proximity mask bits: 1 in range, 2 touching (a path counts as a finger when bit 2 is set).
inline constexpr uint32_t kAXPathProximityInRange = 1;
inline constexpr uint32_t kAXPathProximityTouching = 2;

// Additional-flags bit 24: the record fell through to the device (no application took it).
inline constexpr uint32_t kAXEventFlagDidFallThruToDevice = 1u << 24;

struct AXPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AXPoint&) const = default;
};

struct AXHandPath {
    uint32_t index = 0;           // the finger's identifier
    AXPoint location;             // screen points (normalized 0..1 in the normalized form)
    double pressure = 0;          // the path's force ("quass") value
    uint32_t transducer = kAXTransducerFinger;
    uint32_t proximity = kAXPathProximityInRange | kAXPathProximityTouching;
    double altitude = 0;          // stylus only
    double azimuth = 0;           // stylus only
    bool operator==(const AXHandPath&) const = default;
};

struct AXHandInfo {
    uint32_t eventType = 0;       // kAXHandEvent...
    std::vector<AXHandPath> paths;
    // Fingers of the hand still down after this record.
    uint32_t currentFingerCount = 0;
    bool operator==(const AXHandInfo&) const = default;
};

// ---- key records -------------------------------------------------------------------------------
struct AXKeyInfo {
    uint16_t keyCode = 0;         // USB HID keyboard usage
    uint32_t modifierState = 0;
    bool keyDown = false;
    std::string unmodifiedInput;  // the original characters
    std::string modifiedInput;    // the characters
    bool operator==(const AXKeyInfo&) const = default;
};
// The 20-byte HID attribute block of a posted key: five 32-bit little-endian words.
using AXHIDAttributeBlock = std::array<uint8_t, 20>;
AXHIDAttributeBlock makeHIDAttributeBlock(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);
// The block the screen reader's typed keys carry: 1, 12, 1, 0, 0.
AXHIDAttributeBlock keyboardHIDAttributeBlock();

// ---- the record --------------------------------------------------------------------------------
struct AXEventRecord {
    AXEventType type = kAXEventTypeNone;
    uint64_t senderID = 0;        // stamped by the event server; see AXConstants.h
    uint32_t additionalFlags = 0;
    uint64_t time = 0;            // platform clock ticks (kestros::time::ticks())
    uint32_t contextID = 0;       // the window context a posted record is meant for
    AXPoint location;             // the record's own location (buttons: none)
    bool normalized = false;      // path locations 0..1 instead of screen points
    bool isSystemEvent = false;   // posted with sendHIDSystemEvent / as a system event
    std::string clientIdentifier; // a media key's target application
    int32_t subtype = 0;          // media keys: the usage (226 the mute key)
    std::optional<AXHandInfo> handInfo;
    // Crown (1054).
    double scrollAmount = 0;
    int64_t scrollTicks = 0;
    std::optional<AXKeyInfo> keyInfo;
    std::vector<uint8_t> hidAttributes;  // empty or the 20-byte block
    bool operator==(const AXEventRecord&) const = default;

    bool didFallThruToDevice() const { return (additionalFlags & kAXEventFlagDidFallThruToDevice) != 0; }
    // Paths whose proximity has the touching bit.
    uint32_t fingerCount() const;
    bool hasPaths() const { return handInfo && !handInfo->paths.empty(); }

    static AXEventRecord hand(uint32_t handEventType, std::vector<AXHandPath> paths, uint64_t time = 0);
    static AXEventRecord crown(double amount, int64_t ticks, uint64_t time = 0);
    static AXEventRecord button(AXEventType type, uint64_t time = 0);
    static AXEventRecord key(AXEventType type, AXKeyInfo info, uint64_t time = 0);

    AXEventRecord copy() const { return *this; }
    // The form the screen reader works on: path locations in screen points (of width x height),
    // not normalized. A record already in points is returned as it is.
    AXEventRecord denormalizedCopy(double screenWidth, double screenHeight) const;
    // The inverse: path locations 0..1 of the screen (what the event server is posted).
    AXEventRecord normalizedCopy(double screenWidth, double screenHeight) const;

    std::vector<uint8_t> serialize() const;
    // Bad bytes (short, wrong magic or version, counts beyond the data, lengths beyond the limits,
    // trailing bytes, non-finite numbers) give an error.
    static Result<AXEventRecord> rebuild(const uint8_t* bytes, size_t length);
    static Result<AXEventRecord> rebuild(const std::vector<uint8_t>& bytes) {
        return rebuild(bytes.data(), bytes.size());
    }

    // For logs and kestrosctl: {"type", "senderID", "flags", "time", "paths"?, ...}.
    plist::Value description() const;
};

// Limits of a rebuilt record.
inline constexpr size_t kAXMaxPaths = 32;
inline constexpr size_t kAXMaxStringBytes = 1024;

}  // namespace kestros::accessibility
