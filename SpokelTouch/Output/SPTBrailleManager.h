#pragma once

// Braille output. Requests that generate braille carry a braille action which the braille
// component hands here with its type, timeout, language and line range. This device has no
// braille display driver: writing a line, panning, routing, status cells, modes and the element
// hint are present without effect, so that callers read as on a device with a display. What acts
// is the enabled state, the braille language and its substitution table, the text substitution
// and the command table.
//
// Work is posted to the manager's thread key "SPTBrailleManager"; the substitution table is read
// and written atomically since the element model's threads substitute text.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {
class SRTimer;
}

namespace spokeltouch {

class SPTElement;
class SPTEvent;

inline constexpr const char* kSPTBrailleThreadKey = "SPTBrailleManager";
inline constexpr const char* kSPTBrailleSubstitutionsFolder = "SPTBrailleSubstitutions";
// The names handleSettingsChange takes: the stored Bluetooth braille display changed, the master
// status cell index changed (the platform settings object's change notifications for them).
inline constexpr const char* kSPTBrailleDisplayChangedNotification = "com.quillon.accessibility.braille.display.changed";
inline constexpr const char* kSPTBrailleStatusCellIndexChangedNotification =
    "com.quillon.accessibility.braille.statuscell.changed";
// The braille alert duration (accessibility domain, seconds).
inline constexpr const char* kSPTBrailleAlertTimeoutPreference = "BrailleAlertTimeout";
inline constexpr double kSPTDefaultBrailleAlertTimeout = 5.0;

using SPTBrailleSubstitutions = std::map<std::string, std::string>;

// What the braille component last handed to the manager (there is no display to write it to).
struct SPTBrailleLine {
    std::string text;
    int32_t type = 0;
    double timeout = 0;
    std::string language;
    SPTOutputRange lineRange;
};

class SPTBrailleManager {
public:
    static SPTBrailleManager& manager();
    // Seconds a braille alert stays on the display (the platform setting; 5 when unset).
    static double currentDefaultBrailleAlertTimeout();

    void setBrailleEnabled(bool enabled);
    bool brailleEnabled() const { return brailleEnabled_.load(); }

    // Braille language from the workspace (selected, default dialect, system, "en-US"), then the
    // substitution table of that language on the manager's thread.
    void updateBrailleLanguage();
    // Loads the substitution table of the language from the bundle's substitution folder (none
    // when no file or the code is not a plain language code). Runs on the manager's thread.
    void setBrailleSubstitutionLanguage(const std::string& language);
    void updateUsesNemethForMath() {}
    void handleSettingsChange(const std::string& notificationName);

    // Braille commands (pan, router, modes...): posted to the manager's thread, looked up in the
    // command table; unknown commands are ignored.
    void handleEvent(const std::shared_ptr<SPTEvent>& event);

    // Replaces each word whose lower-case form has a substitution, walking left to right.
    void applyBrailleSubstitutions(std::u16string& text) const;
    void applyBrailleSubstitutions(std::string& utf8) const;

    // No display driver: no effect.
    void setBrailleString(const std::string& text, int32_t type, double timeout, const std::string& langCode,
                          SPTOutputRange lineRange);

    void setBrailleElement(const std::shared_ptr<SPTElement>& element);
    void setBrailleElement(const std::shared_ptr<SPTElement>& element, bool resetBrailleCursor, std::any rotorSelection);
    void refreshBrailleLine() {}
    std::shared_ptr<SPTElement> brailleElement();
    // The rotor selection handed over with the braille element (the math position, or empty).
    std::any rotorSelection();

    bool usesBrailleSubstitutions() const { return usesBrailleSubstitutions_.load(); }
    void setUsesBrailleSubstitutions(bool uses) { usesBrailleSubstitutions_ = uses; }
    std::shared_ptr<const SPTBrailleSubstitutions> brailleSubstitutions() const;
    void setBrailleSubstitutions(std::shared_ptr<const SPTBrailleSubstitutions> substitutions);
    SPTOutputRange brailleLineRange() const;
    void setBrailleLineRange(SPTOutputRange range);

    // Read-outs for tests and inspection.
    std::optional<SPTBrailleLine> lastBrailleLine() const;
    std::string currentDefaultLanguage() const;
    bool hasActiveDisplay() const { return hasActiveDisplay_.load(); }
    size_t commandCount() const { return commands_.size(); }
    // The substitution file names tried for a language, in order (without ".plist").
    static std::vector<std::string> substitutionFileCandidates(const std::string& language);
    // The command names handled and what each did last (tests): the handler's name.
    std::string lastHandledCommand() const;
    int32_t lastBraillePanDirection() const { return lastBraillePanDirection_; }

    // Tests: a fresh manager.
    static void resetForTests();
    // Tests: behave as with a display attached (no driver here ever reports one).
    void setHasActiveDisplayForTests(bool active) { hasActiveDisplay_ = active; }

    SPTBrailleManager();
    ~SPTBrailleManager();

private:
    using Handler = void (SPTBrailleManager::*)(const std::shared_ptr<SPTEvent>&);
    void initializeCommands();
    void handleEventOnThread(const std::shared_ptr<SPTEvent>& event);
    void setBrailleClientEnabled(bool enabled);
    void resetBrailleCursor();
    void setBrailleElementOnThread(const std::shared_ptr<SPTElement>& element, bool reset, std::any selection);
    void displayBrailleElementHint() {}
    void noteHandled(const char* name);

    void handleBraillePanLeft(const std::shared_ptr<SPTEvent>&);
    void handleBraillePanRight(const std::shared_ptr<SPTEvent>&);
    void handleBrailleToggleContractions(const std::shared_ptr<SPTEvent>&);
    void handleBrailleToggleEightDot(const std::shared_ptr<SPTEvent>&);
    void handleBrailleNextInputMode(const std::shared_ptr<SPTEvent>&);
    void handleBrailleNextOutputMode(const std::shared_ptr<SPTEvent>&);
    void handleBrailleAnnouncementModeOn(const std::shared_ptr<SPTEvent>&);
    void handleBrailleRouter(const std::shared_ptr<SPTEvent>&);
    void handleBrailleStatusRouter(const std::shared_ptr<SPTEvent>&);
    void handleBrailleTranslate(const std::shared_ptr<SPTEvent>&);
    void handleBrailleMode(const std::shared_ptr<SPTEvent>&, bool input);

    // Owned by the manager's thread.
    std::shared_ptr<SPTElement> brailleElement_;
    SPTOutputRange brailleDescriptionRange_;
    std::shared_ptr<kestros::accessibility::SRTimer> hintTimer_;
    uint32_t brailleElementIndex_ = 0;
    std::any rotorSelection_;
    std::atomic<int32_t> lastBraillePanDirection_{-1};

    std::atomic<bool> brailleEnabled_{false};
    std::atomic<bool> usesBrailleSubstitutions_{false};
    std::atomic<bool> hasActiveDisplay_{false};
    mutable std::mutex lock_;  // the substitutions pointer, the languages, the line range, lastHandled_
    std::shared_ptr<const SPTBrailleSubstitutions> brailleSubstitutions_;
    std::string currentDefaultLanguage_;
    std::string currentSetBrailleLanguage_;
    SPTOutputRange brailleLineRange_;
    std::string lastHandled_;
    std::optional<SPTBrailleLine> lastLine_;
    std::map<uint64_t, Handler> commands_;  // command-name hash to handler; filled once
    std::vector<uint64_t> settingsListeners_;
    std::shared_ptr<kestros::accessibility::SRTimer> languageTimer_;
    std::shared_ptr<kestros::accessibility::SRTimer> displaySettingTimer_;
    std::shared_ptr<kestros::accessibility::SRTimer> statusCellTimer_;
};

}  // namespace spokeltouch
