#pragma once

// The output event: the integer-keyed map through which requests, runners and components talk.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch {

class SPTOutputRequest;
class SPTOutputRequestRunner;

enum SPTOutputEventKey : int32_t {
    SPTOutputEventKeyType = 1,           // int64_t: the event type
    SPTOutputEventKeyNotification = 10,  // int64_t: the notification kind of a type-5 event
    SPTOutputEventKeyAction = 11,        // the action in a completion map; the boundary (int64_t) in stop/pause
    SPTOutputEventKeyOwner = 13,         // std::shared_ptr<SPTOutputRequestRunner>
    SPTOutputEventKeyObject = 14,        // request (2, 3, 4), action (5/19, 6) or SPTOutputRange (5/22)
    SPTOutputEventKeyLanguage = 15,      // std::string: the language of the action's request (6)
    SPTOutputEventKeyContinue = 20,      // bool: the request goes on after the completed action
    SPTOutputEventKeyAllRequests = 24,   // bool, of a stop event
};

enum SPTOutputEventType : int32_t {
    SPTOutputEventProcessRequest = 2,
    SPTOutputEventRequestFinished = 3,
    SPTOutputEventProcessActions = 4,
    SPTOutputEventNotification = 5,
    SPTOutputEventPerformAction = 6,
    SPTOutputEventStopSpeaking = 7,
    SPTOutputEventPauseSpeaking = 8,
    SPTOutputEventContinueSpeaking = 9,
};

enum SPTOutputNotification : int32_t {
    SPTOutputNotificationActionComplete = 19,
    SPTOutputNotificationRequestStopped = 21,
    SPTOutputNotificationRangeWillOutput = 22,
};

class SPTOutputEvent {
public:
    SPTOutputEvent() = default;
    explicit SPTOutputEvent(int32_t type) { setType(type); }

    void set(int32_t key, std::any value);  // an empty value removes the key
    std::any get(int32_t key) const;        // empty when absent
    bool has(int32_t key) const { return values_.count(key) != 0; }
    void remove(int32_t key) { values_.erase(key); }

    int32_t type() const;  // 0 when absent
    void setType(int32_t type) { set(SPTOutputEventKeyType, int64_t{type}); }
    std::optional<int64_t> integer(int32_t key) const;  // bools, ints and doubles convert
    bool boolean(int32_t key) const;
    std::shared_ptr<SPTOutputRequest> request(int32_t key = SPTOutputEventKeyObject) const;
    SPTOutputActionPtr action(int32_t key = SPTOutputEventKeyObject) const;
    std::shared_ptr<SPTOutputRequestRunner> owner() const;
    std::optional<SPTOutputRange> range(int32_t key = SPTOutputEventKeyObject) const;
    std::optional<std::string> string(int32_t key) const;

    const std::map<int32_t, std::any>& values() const { return values_; }

private:
    std::map<int32_t, std::any> values_;
};

}  // namespace spokeltouch
