#pragma once

// Help mode: while it is on, a gesture, key or braille chord is not carried out but described
// aloud (and in braille): first what the wearer did, then what it would do. SPTCommandHelper holds
// the description tables and produces these descriptions; the element manager hands it every event
// while help is on (except escapes, bypassing events and tracking outside the practice region).
//
// Threads: processHelpForEvent runs on the thread that calls the element manager's handleEvent
// (usually the main thread); the help flag and the practice fields are read from the element
// manager's thread too, so the state sits behind one lock. Orientation changes arrive on the main
// queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <kestros/notify/NotificationCenter.h>

#include "SpokelTouch/Core/SPTGeometry.h"

namespace spokeltouch {

class SPTElement;
class SPTEvent;

// The help style setting (AXSettings helpStyle): how descriptions are worded.
enum SPTHelpStyle : int32_t {
    kSPTHelpStyleCommands = 0,
    kSPTHelpStyleHandwriting = 1,
    kSPTHelpStyleBrailleTyping = 2,
};

// The braille-typing posture: the device lies face up (table top), or is held screen away.
enum SPTBrailleTypingMode : int32_t {
    kSPTBrailleTypingModeScreenAway = 0,
    kSPTBrailleTypingModeTableTop = 1,
};

class SPTCommandHelper {
public:
    // The shared instance, made on first use; it lives for the whole process.
    static SPTCommandHelper& commandHelper();

    bool helpEnabled() const;
    // Stores the flag and starts or stops watching the orientation (without announcing); turning
    // help off clears the practice region and the practice element.
    void setHelpEnabled(bool enabled);

    std::shared_ptr<SPTElement> practiceElement() const;
    void setPracticeElement(std::shared_ptr<SPTElement> element);
    // Where tracking counts as practice; the zero rectangle when none.
    SPTRect practiceRegion() const;
    void setPracticeRegion(const SPTRect& region);

    // Describes the event aloud: what the wearer did, then what the command does.
    void processHelpForEvent(const std::shared_ptr<SPTEvent>& event);

    // --- The element manager's side of help mode (so that its routing and its two help handlers
    // call one place) ---
    // handleEvent's routing: true when the event goes to processHelpForEvent instead of its
    // handler (help is on, the event does not bypass help, and a tracking event lies inside the
    // practice region).
    bool shouldProcessEventInHelp(const SPTEvent& event) const;
    // The start-help handler: announces help mode, turns it on, practice region = the whole screen.
    void startHelpMode();
    // The escape handler's first step: with help on, describes the escape and, unless a touch
    // event meets a practice element, says "stopping.help.mode" and turns help off. Answers true
    // when help mode took the escape (the handler then stops).
    bool handleEscapeInHelpMode(const std::shared_ptr<SPTEvent>& event);
    // The side button and the element manager end help without a description; the home button
    // says "home.button.pressed" and "stopping.help.mode" first.
    void stopHelpModeForHomeButton();

    // Orientation (the accelerometer delegate): updates the braille-typing posture and announces a
    // change. Acceleration samples are not used.
    void accelerometerDidChangeDeviceOrientation(int64_t orientation);
    void accelerometerDidAccelerate(double, double, double, double, int32_t) {}

    int32_t currentTypingMode() const;
    std::string lastCommand() const;
    double lastCommandOutputTime() const;

    // The spoken (", ") or shown (" + ") names of the event's key; empty when none.
    std::string keyboardKeyStringForEvent(const SPTEvent& event, bool spoken) const;
    // The braille-typing description key of a command for the current posture; none when none.
    std::optional<std::string> stringForBrailleGestureCommand(const std::string& command) const;

    // Tests: help off, tables rebuilt (they read the device type), last command forgotten.
    static void resetForTests();

    SPTCommandHelper(const SPTCommandHelper&) = delete;
    SPTCommandHelper& operator=(const SPTCommandHelper&) = delete;

private:
    SPTCommandHelper();
    ~SPTCommandHelper();

    // A table entry: a key of a string table; a gesture may have a right-to-left form.
    struct Text {
        std::string key;
        std::string table;
        std::optional<std::string> rtlKey;
    };
    void buildTables();
    void addCommand(const char* command, std::optional<std::string> descriptionKey,
                    std::optional<std::string> gestureKey, const char* table = nullptr);
    std::optional<std::string> descriptionForCommand(const std::string& command) const;
    std::optional<std::string> gestureStringForCommand(const std::string& command, bool rightToLeft) const;
    void updateAccelerometerDataIfNeededAndAnnounce(bool announce);
    void setWatchingOrientation(bool watching);

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<SPTElement> practiceElement_;
    SPTRect practiceRegion_;
    bool helpEnabled_ = false;
    double lastCommandOutputTime_ = 0;
    std::string lastCommand_;
    std::unordered_map<std::string, Text> commandsToGestureStrings_;
    std::unordered_map<std::string, Text> commandsToCommandStrings_;
    std::unordered_map<std::string, Text> commandsToHandwritingStrings_;
    int32_t currentTypingMode_ = kSPTBrailleTypingModeScreenAway;
    bool watchingOrientation_ = false;
    kestros::notify::ObserverToken orientationObserver_;
};

}  // namespace spokeltouch
