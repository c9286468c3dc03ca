#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestros/plist/Value.h"

namespace spokeltouch {

class SPTKeyInfo;
class SPTGestureEvent;

// A screen point (or, for touchRawLocation, a normalized one).
struct SPTPoint {
    float x = 0;
    float y = 0;
    bool operator==(const SPTPoint&) const = default;
};

// Where an event came from.
enum SPTEventOrigin : int32_t {
    kSPTEventOriginUnset = 0,
    kSPTEventOriginInternal = 1,        // the crown, the volume slide, the proximity sensor
    kSPTEventOriginTouch = 2,
    kSPTEventOriginExternalDevice = 3,
    kSPTEventOriginKey = 4,
    kSPTEventOriginBraille = 5,
    kSPTEventOriginSystemServer = 6,
    kSPTEventOriginQuillonTelvistaRemote = 7,
};

// Keys of an event's information map.
enum SPTEventInfoKey : uint32_t {
    kSPTEventInfoKeyTouchPoint = 101,            // SPTPoint, screen points
    kSPTEventInfoKeyKeyInfo = 102,               // std::shared_ptr<SPTKeyInfo>
    kSPTEventInfoKeyArrowKeyInfo = 103,          // no producer on this device
    kSPTEventInfoKeyBrailleKeys = 105,           // std::vector<std::string>; no producer
    kSPTEventInfoKeyRefreshWithRotorSelection = 106,  // bool
    kSPTEventInfoKeyGestureEvent = 108,          // std::shared_ptr<SPTGestureEvent>
    kSPTEventInfoKeyRotorSelection = 109,        // any object; the math position's index path (std::vector<uint32_t>)
    kSPTEventInfoKeyVolumeChange = 110,          // double
    kSPTEventInfoKeyTouchForce = 111,            // double (the finger's pressure)
    kSPTEventInfoKeyResumesTracking = 112,       // bool true
    kSPTEventInfoKeyFirstTrackingEvent = 113,    // bool
    kSPTEventInfoKeySystemServerArgument = 114,  // the finger identifier (int64_t)
};

// One value of the information map. std::any holds objects of other areas (a rotor selection).
using SPTEventObject = std::variant<std::monostate, bool, int64_t, double, SPTPoint, std::string,
                                    std::vector<std::string>, std::vector<uint32_t>, kestros::plist::Value,
                                    std::shared_ptr<SPTKeyInfo>, std::shared_ptr<SPTGestureEvent>, std::any>;
using SPTEventInfo = std::map<uint32_t, SPTEventObject>;

// The one record of an input command, whatever made it. Built on its source's thread, then
// read (never changed) on the element-manager thread.
class SPTEvent {
public:
    explicit SPTEvent(int32_t origin);  // initWithType: stamps the current absolute time
    ~SPTEvent();
    SPTEvent(const SPTEvent&) = delete;
    SPTEvent& operator=(const SPTEvent&) = delete;

    static std::shared_ptr<SPTEvent> internalEventWithCommand(const std::string& command,
                                                              const std::optional<SPTEventInfo>& info = std::nullopt);
    static std::shared_ptr<SPTEvent> touchEventWithCommand(const std::string& command,
                                                           const std::optional<SPTEventInfo>& info = std::nullopt);
    static std::shared_ptr<SPTEvent> externalDeviceEventWithCommand(const std::string& command,
                                                                    const std::optional<SPTEventInfo>& info = std::nullopt);
    static std::shared_ptr<SPTEvent> brailleEventWithCommand(const std::string& command,
                                                             const std::optional<SPTEventInfo>& info = std::nullopt);
    static std::shared_ptr<SPTEvent> systemServerEventWithCommand(const std::string& command,
                                                                  const std::optional<SPTEventInfo>& info = std::nullopt);
    static std::shared_ptr<SPTEvent> quillonTelvistaRemoteEventWithCommand(
        const std::string& command, const std::optional<SPTEventInfo>& info = std::nullopt);
    // Origin 4, the key record under key 102. An empty command is a key event without one.
    static std::shared_ptr<SPTEvent> keyEventWithCommand(const std::string& command,
                                                         std::shared_ptr<SPTKeyInfo> keyInfo);

    double time() const { return time_; }
    int32_t origin() const { return origin_; }
    void setOrigin(int32_t origin) { origin_ = origin; }
    // Empty when the event has no command.
    const std::string& command() const { return command_; }
    void setCommand(const std::string& command) { command_ = command; }
    SPTPoint touchPoint() const { return touchPoint_; }
    void setTouchPoint(SPTPoint p) { touchPoint_ = p; }
    SPTPoint touchRawLocation() const { return touchRawLocation_; }
    void setTouchRawLocation(SPTPoint p) { touchRawLocation_ = p; }
    float touchVelocity() const { return touchVelocity_; }
    void setTouchVelocity(float v) { touchVelocity_ = v; }
    uint32_t fingerCount() const { return fingerCount_; }
    void setFingerCount(uint32_t n) { fingerCount_ = n; }
    bool bypassHelp() const { return bypassHelp_; }
    void setBypassHelp(bool b) { bypassHelp_ = b; }
    float touchForce() const { return touchForce_; }
    void setTouchForce(float f) { touchForce_ = f; }
    const std::function<void()>& completedHandlingBlock() const { return completedHandlingBlock_; }
    void setCompletedHandlingBlock(std::function<void()> block) { completedHandlingBlock_ = std::move(block); }

    bool isKeyEvent() const { return origin_ == kSPTEventOriginKey; }
    bool isTouchEvent() const { return origin_ == kSPTEventOriginTouch; }
    bool isExternalDeviceEvent() const { return origin_ == kSPTEventOriginExternalDevice; }
    bool isBrailleEvent() const { return origin_ == kSPTEventOriginBraille; }
    bool isSystemServerEvent() const { return origin_ == kSPTEventOriginSystemServer; }
    bool isQuillonTelvistaRemoteEvent() const { return origin_ == kSPTEventOriginQuillonTelvistaRemote; }

    // Merges into the map the event already has (existing keys overwritten), else keeps a copy.
    void setInfo(const SPTEventInfo& info);
    // The whole map; nullopt when none was ever made.
    const std::optional<SPTEventInfo>& info() const { return info_; }
    void setObject(SPTEventObject object, uint32_t index);
    // The object under the key, or nullptr (also when there is no map).
    const SPTEventObject* objectForIndex(uint32_t index) const;
    // Typed reads: nullopt when absent or of another type.
    template <typename T>
    std::optional<T> valueForIndex(uint32_t index) const {
        const SPTEventObject* o = objectForIndex(index);
        if (o == nullptr) return std::nullopt;
        if (const T* v = std::get_if<T>(o)) return *v;
        return std::nullopt;
    }

    std::shared_ptr<SPTKeyInfo> keyInfo() const;
    void setKeyInfo(std::shared_ptr<SPTKeyInfo> keyInfo);

    // "SPTEvent:[%p] Type: %d. Info: %@ Command:%@"
    std::string description() const;

private:
    static std::shared_ptr<SPTEvent> make(int32_t origin, const std::string& command,
                                          const std::optional<SPTEventInfo>& info);

    double time_;
    int32_t origin_;
    std::string command_;
    std::optional<SPTEventInfo> info_;
    SPTPoint touchPoint_;
    SPTPoint touchRawLocation_;
    float touchVelocity_ = 0;
    uint32_t fingerCount_ = 0;
    bool bypassHelp_ = false;
    float touchForce_ = 0;
    std::function<void()> completedHandlingBlock_;
};

// A printable form of one information value (as the description shows it).
std::string SPTEventObjectDescription(const SPTEventObject& object);

}  // namespace spokeltouch
