/*
 * Keeps the braille state of the screen reader: the element being shown, the last line, the
 * language's word substitutions and the dispatch of braille commands. Public calls may come from
 * other threads; element changes, events and table loading are queued to the thread of
 * kSPTBrailleThreadKey, which owns the element and the rotor selection. The last line, line range,
 * default language and last handled command are guarded by lock_ instead, and the substitution
 * table is swapped atomically as a whole. Settings listeners only arm timers, whose callbacks do
 * the work later. Queued blocks capture a bare this, so the manager must outlive them.
 */
#include "SpokelTouch/Output/SPTBrailleManager.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iterator>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/accessibility/SRTimer.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

// Guards the gManager pointer only, not the state inside the manager.
std::mutex gManagerLock;
std::unique_ptr<SPTBrailleManager> gManager;

// The command table's key: a stable hash of the command name.
uint64_t commandHash(std::string_view name) {
    // Filling the table and looking up an event both go through this function, so its constants
    // can change freely but only here. The unsigned multiplication wraps by definition.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::u16string toU16(std::string_view utf8) {
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The buffer belongs to the local ICU string, so the units are copied out before it goes away.
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

std::string toUTF8(const std::u16string& s) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Table keys and the words looked up both pass through here, which makes the match ignore case.
// The result serves only as a key: lowercasing can change the length, so it must not be used for
// positions in the text.
std::string lowerUTF8(const std::u16string& s) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    u.toLower();
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Whitespace and punctuation separate words for the substitution.
bool isDelimiter(char16_t c) { return u_isUWhiteSpace(c) || u_ispunct(c); }

// Works in both directions: "pt-BR" is cut to "pt", while a bare "fr" is widened to "fr-FR". With
// several dashes only the part before the first remains.
std::string shortForm(const std::string& code) {
    const auto dash = code.find('-');
    if (dash != std::string::npos) return code.substr(0, dash);
    std::string upper = code;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code + "-" + upper;
}

std::string underscored(std::string s) {
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

// Gives nullopt when the file cannot be opened, does not decode or is not a dictionary at the top.
// An empty dictionary is still a valid, empty table.
std::optional<SPTBrailleSubstitutions> readSubstitutionFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = kestros::plist::decode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!value || !value->isDictionary()) {
        SR_LOG(ax::kSRLogBraille, 1, "braille: substitution file {} is not a dictionary", path.string());
        return std::nullopt;
    }
    SPTBrailleSubstitutions table;
    // Entries whose value is not a string are skipped without failing the file. Keys that differ
    // only in case fall together, and the one read last wins.
    for (const auto& [word, replacement] : value->entries())
        if (replacement.isString()) table[lowerUTF8(toU16(word))] = replacement.stringValue();
    return table;
}

}  // namespace

SPTBrailleManager& SPTBrailleManager::manager() {
    std::lock_guard g(gManagerLock);
    // The constructor runs with gManagerLock held, so nothing it calls directly may come back to
    // manager(): a std::mutex cannot be locked twice by one thread.
    if (!gManager) gManager = std::make_unique<SPTBrailleManager>();
    return *gManager;
}

void SPTBrailleManager::resetForTests() {
    // Declared outside the locked block so that the old manager is destroyed at the end of the
    // function, after the wait and without the lock.
    std::unique_ptr<SPTBrailleManager> old;
    {
        std::lock_guard g(gManagerLock);
        old = std::move(gManager);
    }
    // Blocks already queued use the old manager through a bare pointer, so the braille thread has
    // to run dry before it is destroyed.
    if (old) ax::SRThreadKeys::threadForKey(kSPTBrailleThreadKey)->waitUntilIdle();
}

double SPTBrailleManager::currentDefaultBrailleAlertTimeout() {
    if (auto v = ax::copyAccessibilityValue(kSPTBrailleAlertTimeoutPreference); v && v->isNumber()) {
        // Zero, negative, infinite and NaN values all fall through to the default.
        const double d = v->asDouble();
        if (std::isfinite(d) && d > 0) return d;
    }
    return kSPTDefaultBrailleAlertTimeout;
}

SPTBrailleManager::SPTBrailleManager() {
    setUsesBrailleSubstitutions(true);
    initializeCommands();
    auto& settings = ax::AXSettings::shared();
    if (settings.bluetoothBrailleDisplay()) setBrailleEnabled(true);
    // Status cells and the braille table need a display driver: nothing to do here.
    languageTimer_ = ax::SRTimer::create([this] { updateBrailleLanguage(); });
    // The language is first read a second after construction, not here; until a table is set,
    // substitution leaves text unchanged.
    languageTimer_->dispatchAfterDelay(1.0);
    displaySettingTimer_ = ax::SRTimer::create([this] { handleSettingsChange(kSPTBrailleDisplayChangedNotification); });
    statusCellTimer_ = ax::SRTimer::create([this] { handleSettingsChange(kSPTBrailleStatusCellIndexChangedNotification); });
    settingsListeners_.push_back(settings.registerListener(ax::AXSetting::BluetoothBrailleDisplay, this,
                                                           [this] { displaySettingTimer_->dispatchAfterDelay(0.5); }));
    settingsListeners_.push_back(settings.registerListener(ax::AXSetting::BrailleStatusCellIndex, this,
                                                           [this] { statusCellTimer_->dispatchAfterDelay(0.5); }));
    lastBraillePanDirection_ = -1;
    // This timer is bound to the braille thread because the hint concerns the element, which that
    // thread owns.
    hintTimer_ = ax::SRTimer::create([this] { displayBrailleElementHint(); }, kSPTBrailleThreadKey);
    resetBrailleCursor();
}

SPTBrailleManager::~SPTBrailleManager() {
    // Listeners go before the timers, since their callbacks arm them. The timers follow because
    // their callbacks capture this.
    ax::AXSettings::shared().removeListeners(this);
    for (auto* t : {&languageTimer_, &displaySettingTimer_, &statusCellTimer_, &hintTimer_})
        if (*t) (*t)->invalidate();
    setBrailleSubstitutions(nullptr);
}

void SPTBrailleManager::initializeCommands() {
    // A new command needs its full name and handler here; handleEventOnThread ignores names
    // without an entry.
    const std::pair<const char*, Handler> table[] = {
        {"SPTEventCommandBraillePanLeft", &SPTBrailleManager::handleBraillePanLeft},
        {"SPTEventCommandBraillePanRight", &SPTBrailleManager::handleBraillePanRight},
        {"SPTEventCommandBrailleToggleContractions", &SPTBrailleManager::handleBrailleToggleContractions},
        {"SPTEventCommandBrailleToggleEightDot", &SPTBrailleManager::handleBrailleToggleEightDot},
        {"SPTEventCommandBrailleNextInputMode", &SPTBrailleManager::handleBrailleNextInputMode},
        {"SPTEventCommandBrailleNextOutputMode", &SPTBrailleManager::handleBrailleNextOutputMode},
        {"SPTEventCommandBrailleAnnouncementModeOn", &SPTBrailleManager::handleBrailleAnnouncementModeOn},
        {"SPTEventCommandBrailleRouter", &SPTBrailleManager::handleBrailleRouter},
        {"SPTEventCommandBrailleStatusRouter", &SPTBrailleManager::handleBrailleStatusRouter},
        {"SPTEventCommandBrailleTranslate", &SPTBrailleManager::handleBrailleTranslate},
    };
    for (const auto& [name, handler] : table) commands_[commandHash(name)] = handler;
}

// ---- Enabled state -----------------------------------------------------------------------------

void SPTBrailleManager::setBrailleEnabled(bool enabled) {
    // The flag changes at once on the calling thread, while the cleanup is queued. After switching
    // off, setBrailleElement therefore turns new elements away even before the cleanup has run.
    brailleEnabled_ = enabled;
    ax::SRThreadKeys::performWithThreadKey(kSPTBrailleThreadKey, [this, enabled] { setBrailleClientEnabled(enabled); });
}

void SPTBrailleManager::setBrailleClientEnabled(bool enabled) {
    // Switching on restores nothing. Switching off also clears hasActiveDisplay_, so enabling
    // again is not enough for setBrailleElement to accept elements: the display must be marked
    // active too.
    if (enabled) return;
    hasActiveDisplay_ = false;
    // Forgetting the element makes the same one count as new when it is next set, which resets the
    // cursor and arms the hint again.
    brailleElement_.reset();
    resetBrailleCursor();
    if (hintTimer_) hintTimer_->cancel();
}

void SPTBrailleManager::handleSettingsChange(const std::string& name) {
    if (name == kSPTBrailleDisplayChangedNotification) {
        // Braille follows the stored display: on while one is configured, off when it is removed.
        setBrailleEnabled(ax::AXSettings::shared().bluetoothBrailleDisplay().has_value());
    } else if (name == kSPTBrailleStatusCellIndexChangedNotification) {
        // Status cells need a display driver.
    }
}

// ---- Language and substitutions ----------------------------------------------------------------

void SPTBrailleManager::updateBrailleLanguage() {
    // The user's selected language comes first, then the default dialect, then the system's spoken
    // language. An empty string at one step falls through like a missing value, and "en-US" covers
    // both an empty final answer and a missing workspace.
    std::string language;
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        if (auto s = ws->selectedLanguage(); s && !s->empty()) language = *s;
        else if (auto d = ws->defaultDialect(); d && !d->empty()) language = *d;
        else language = ws->systemSpokenLanguage();
    }
    if (language.empty()) language = "en-US";
    {
        std::lock_guard g(lock_);
        currentDefaultLanguage_ = language;
    }
    // Reading the table touches the disk, so it is left to the braille thread. For a short while
    // currentDefaultLanguage() can already name the new language while the old table is still in
    // use.
    ax::SRThreadKeys::performWithThreadKey(kSPTBrailleThreadKey,
                                           [this, language] { setBrailleSubstitutionLanguage(language); });
}

// Lists file names from the most specific to the loosest. Where there is no canonical form,
// "pt-BR" gives "pt_BR" and then "pt", and "de" gives "de" and then "de_DE". Order matters, as the
// caller stops at the first file that exists.
std::vector<std::string> SPTBrailleManager::substitutionFileCandidates(const std::string& language) {
    std::vector<std::string> names;
    auto add = [&](const std::string& code) {
        const std::string name = underscored(code);
        // Duplicates are compared after the dashes are replaced, so "en-US" and "en_US" make one
        // candidate.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    add(language);
    if (auto canonical = SPTCanonicalLanguage(language); canonical && !canonical->empty()) {
        add(*canonical);
        add(shortForm(*canonical));
    }
    add(shortForm(language));
    return names;
}

void SPTBrailleManager::setBrailleSubstitutionLanguage(const std::string& language) {
    std::shared_ptr<const SPTBrailleSubstitutions> table;
    auto bundle = kestros::bundle::Bundle::main();
    if (bundle) {
        for (const auto& name : substitutionFileCandidates(language)) {
            // The language can come from an application (the language rotor): only plain codes
            // name files.
            if (!SPTIsSafeLanguageFileName(name)) continue;
            auto path = bundle->pathForResource(name, "plist", kSPTBrailleSubstitutionsFolder);
            if (!path) continue;
            if (auto read = readSubstitutionFile(*path)) table = std::make_shared<SPTBrailleSubstitutions>(std::move(*read));
            // The first file found ends the search even if it could not be read; looser names are
            // tried only when a file is absent.
            break;
        }
    }
    // Reached with a null table too, so that the words of the previous language do not stay in
    // force when the new one has no file.
    setBrailleSubstitutions(std::move(table));
}

std::shared_ptr<const SPTBrailleSubstitutions> SPTBrailleManager::brailleSubstitutions() const {
    // A caller gets its own reference, so the table it is using stays alive and unchanged if the
    // language switches meanwhile. Tables are replaced, never edited in place.
    return std::atomic_load(&brailleSubstitutions_);
}

void SPTBrailleManager::setBrailleSubstitutions(std::shared_ptr<const SPTBrailleSubstitutions> substitutions) {
    std::atomic_store(&brailleSubstitutions_, std::move(substitutions));
}

void SPTBrailleManager::applyBrailleSubstitutions(std::u16string& text) const {
    if (!usesBrailleSubstitutions()) return;
    const auto table = brailleSubstitutions();
    if (!table || table->empty()) return;
    // The words of the text as it was before any replacement.
    std::vector<std::u16string> words;
    // Punctuation ends a word, so "don't" is looked up as "don" and "t", and a table key
    // containing a space or punctuation never matches.
    std::u16string word;
    for (char16_t c : text) {
        if (isDelimiter(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));

    // Words are searched in order from position, which stays just behind the last one handled.
    // With "hi" mapped to "hello", "hi hi" becomes "hello hi" with position 5 and 3 units
    // remaining; the second "hi" is then found at 6. Replacements are never scanned again, so one
    // containing its own key does not repeat.
    size_t position = 0;
    size_t remaining = text.size();
    for (const auto& w : words) {
        const size_t found = text.substr(position, remaining).find(w);
        if (found == std::u16string::npos) continue;
        const size_t at = position + found;
        // The match ignores case, but the replacement goes in exactly as the table spells it,
        // without taking over the word's capitals.
        auto it = table->find(lowerUTF8(w));
        if (it != table->end()) {
            const std::u16string replacement = toU16(it->second);
            text.replace(at, w.size(), replacement);
            position = at + replacement.size();
        } else {
            // Words without a replacement must be stepped over as well. In "cat at", searching for
            // "at" from 0 would hit the inside of "cat"; from 3 it finds the real word at 4.
            position = at + w.size();
        }
        remaining = text.size() - position;
    }
}

void SPTBrailleManager::applyBrailleSubstitutions(std::string& utf8) const {
    // The work is done in UTF-16 because the delimiter test takes whole units, not UTF-8 bytes.
    std::u16string u = toU16(utf8);
    applyBrailleSubstitutions(u);
    utf8 = toUTF8(u);
}

std::string SPTBrailleManager::currentDefaultLanguage() const {
    std::lock_guard g(lock_);
    return currentDefaultLanguage_;
}

// ---- Lines, ranges and the element -------------------------------------------------------------

void SPTBrailleManager::setBrailleString(const std::string& text, int32_t type, double timeout,
                                         const std::string& langCode, SPTOutputRange lineRange) {
    // No display driver on this device: there is no line to write; the line is only kept.
    std::lock_guard g(lock_);
    lastLine_ = SPTBrailleLine{text, type, timeout, langCode, lineRange};
}

std::optional<SPTBrailleLine> SPTBrailleManager::lastBrailleLine() const {
    std::lock_guard g(lock_);
    // Returned as a copy, so the caller can read it after the lock is released.
    return lastLine_;
}

SPTOutputRange SPTBrailleManager::brailleLineRange() const {
    std::lock_guard g(lock_);
    return brailleLineRange_;
}

void SPTBrailleManager::setBrailleLineRange(SPTOutputRange range) {
    std::lock_guard g(lock_);
    brailleLineRange_ = range;
}

void SPTBrailleManager::resetBrailleCursor() {
    // setBrailleLineRange takes lock_ itself, so callers need not hold it.
    setBrailleLineRange(SPTOutputRange{});
    brailleDescriptionRange_ = SPTOutputRange{};
}

void SPTBrailleManager::setBrailleElement(const std::shared_ptr<SPTElement>& element) {
    // The empty selection is stored like any other, so this form clears the rotor selection even
    // when the element stays the same.
    setBrailleElement(element, false, std::any());
}

void SPTBrailleManager::setBrailleElement(const std::shared_ptr<SPTElement>& element, bool reset, std::any selection) {
    // Checked on the caller's thread before queueing. An element set while braille is off or no
    // display is active is dropped, not kept for later.
    if (!brailleEnabled() || !hasActiveDisplay()) return;
    ax::SRThreadKeys::performWithThreadKey(kSPTBrailleThreadKey, [this, element, reset, selection] {
        setBrailleElementOnThread(element, reset, selection);
    });
}

void SPTBrailleManager::setBrailleElementOnThread(const std::shared_ptr<SPTElement>& element, bool reset,
                                                  std::any selection) {
    // Compared before the member is overwritten, and by pointer: another object for the same item
    // on screen counts as a change.
    const bool same = element == brailleElement_;
    brailleElement_ = element;
    rotorSelection_ = std::move(selection);
    if (!same) {
        if (element) {
            // The counter goes from 4294967295 to 1, so 0 is never handed to an element here.
            brailleElementIndex_ = brailleElementIndex_ == UINT32_MAX ? 1 : brailleElementIndex_ + 1;
            // The hint waits two seconds on a new element. Setting the same element again leaves
            // the timer alone, so repeated updates do not put the hint off.
            hintTimer_->dispatchAfterDelay(2.0);
        } else {
            hintTimer_->cancel();
        }
        resetBrailleCursor();
        refreshBrailleLine();
    } else {
        // The reader's place in the line survives an update of the same element unless the caller
        // asks for a reset.
        if (reset) resetBrailleCursor();
        refreshBrailleLine();
    }
}

std::shared_ptr<SPTElement> SPTBrailleManager::brailleElement() {
    // On the braille thread the member is read directly, since asking that thread for a value from
    // itself would mean waiting for its own work. Other threads get null when no value comes back.
    if (ax::SRThreadKeys::isOnThreadForKey(kSPTBrailleThreadKey)) return brailleElement_;
    return ax::SRThreadKeys::valueForThreadKey(kSPTBrailleThreadKey, [this] { return brailleElement_; })
        .value_or(nullptr);
}

std::any SPTBrailleManager::rotorSelection() {
    if (ax::SRThreadKeys::isOnThreadForKey(kSPTBrailleThreadKey)) return rotorSelection_;
    // An empty result can mean either that there is no selection or that the thread gave no
    // answer.
    return ax::SRThreadKeys::valueForThreadKey(kSPTBrailleThreadKey, [this] { return rotorSelection_; })
        .value_or(std::any());
}

// ---- Commands ----------------------------------------------------------------------------------

void SPTBrailleManager::handleEvent(const std::shared_ptr<SPTEvent>& event) {
    // Null events stop here, which is why the code on the braille thread uses the event without
    // checking.
    if (!event) return;
    ax::SRThreadKeys::performWithThreadKey(kSPTBrailleThreadKey, [this, event] { handleEventOnThread(event); });
}

void SPTBrailleManager::handleEventOnThread(const std::shared_ptr<SPTEvent>& event) {
    // Comes before the lookup, so commands without a handler still count as user activity.
    if (auto ws = SPTWorkspace::sharedWorkspace()) ws->userEventOccured();
    auto it = commands_.find(commandHash(event->command()));
    // An unknown command leaves lastHandledCommand() at the previous one.
    if (it == commands_.end()) return;
    (this->*(it->second))(event);
}

void SPTBrailleManager::noteHandled(const char* name) {
    std::lock_guard g(lock_);
    lastHandled_ = name;
}

std::string SPTBrailleManager::lastHandledCommand() const {
    std::lock_guard g(lock_);
    return lastHandled_;
}

// Without a display driver the handlers have nothing to move or switch.
void SPTBrailleManager::handleBraillePanLeft(const std::shared_ptr<SPTEvent>&) { noteHandled("PanLeft"); }
// The handlers record a short name, not the event's: "SPTEventCommandBraillePanRight" reads back
// as "PanRight".
void SPTBrailleManager::handleBraillePanRight(const std::shared_ptr<SPTEvent>&) { noteHandled("PanRight"); }
void SPTBrailleManager::handleBrailleToggleContractions(const std::shared_ptr<SPTEvent>&) {
    noteHandled("ToggleContractions");
}
void SPTBrailleManager::handleBrailleToggleEightDot(const std::shared_ptr<SPTEvent>&) { noteHandled("ToggleEightDot"); }
void SPTBrailleManager::handleBrailleNextInputMode(const std::shared_ptr<SPTEvent>& e) {
    // Input and output modes share handleBrailleMode; the flag is true for input and false for
    // output.
    handleBrailleMode(e, true);
    noteHandled("NextInputMode");
}
void SPTBrailleManager::handleBrailleNextOutputMode(const std::shared_ptr<SPTEvent>& e) {
    handleBrailleMode(e, false);
    noteHandled("NextOutputMode");
}
void SPTBrailleManager::handleBrailleAnnouncementModeOn(const std::shared_ptr<SPTEvent>&) {
    noteHandled("AnnouncementModeOn");
}
void SPTBrailleManager::handleBrailleRouter(const std::shared_ptr<SPTEvent>&) { noteHandled("Router"); }
void SPTBrailleManager::handleBrailleStatusRouter(const std::shared_ptr<SPTEvent>&) { noteHandled("StatusRouter"); }
void SPTBrailleManager::handleBrailleTranslate(const std::shared_ptr<SPTEvent>&) { noteHandled("Translate"); }
void SPTBrailleManager::handleBrailleMode(const std::shared_ptr<SPTEvent>&, bool) {}

}  // namespace spokeltouch
