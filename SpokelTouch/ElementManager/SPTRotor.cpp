/*
 * Keeps a list of rotor types, the selected one and, for the custom type, an index into its
 * titles, and moves, names, speaks and saves the selection. A move goes through moveRotor to
 * setCurrentRotorType, which posts the change to the main queue and saves it; speech goes through
 * a weakly held gate. State is guarded by a recursive mutex, since locked methods call one
 * another. The element rotor adds a list of enabled items kept on a serial queue of its own, and
 * the speech rotor starts with a fixed list.
 */
#include "SpokelTouch/ElementManager/SPTRotor.h"

#include <algorithm>
#include <map>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/notify/NotificationCenter.h"

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// 3 to 5 are character, word and line in the name table below.
bool SPTRotorTypeIsTextUnit(SPTRotorType type) { return type >= 3 && type <= 5; }
bool SPTRotorTypeIsMathGranularity(SPTRotorType type) { return type >= 40 && type <= 43; }

std::optional<std::string> SPTRotorTypeNameKey(SPTRotorType type) {
    // Index = type; "" marks a type without a name of its own.
    static const char* const kKeys[] = {
        "",
        "search.rotor.adjust",
        "search.rotor.autofill",
        "search.rotor.character",
        "search.rotor.word",
        "search.rotor.line",
        "search.rotor.textselection",
        "search.rotor.vertical.navigation",
        "search.rotor.header",
        "search.rotor.link",
        "search.rotor.formelement",
        "search.rotor.table",
        "search.rotor.list",
        "search.rotor.visitedlink",
        "search.rotor.nonvisitedlink",
        "search.rotor.image",
        "search.rotor.statictext",
        "search.rotor.text.operation",
        "search.rotor.zoom",
        "search.rotor.typing.mode",
        "search.rotor.languages",
        "search.rotor.landmark",
        "search.rotor.button",
        "search.rotor.textfield",
        "search.rotor.internal.link",
        "search.rotor.table.row",
        "search.rotor.container",
        "search.rotor.searchresults",
        "search.rotor.searchfield",
        "search.rotor.exploration.mode",
        "search.rotor.same",
        "search.rotor.allitems",
        "", "", "", "", "", "",  // 32-37 heading levels
        "",                      // 38 custom rotor: named by its title
        "custom.actions.title",
        "search.rotor.math.granularity.1",
        "search.rotor.math.granularity.2",
        "search.rotor.math.granularity.3",
        "search.rotor.math.granularity.4",
        "search.rotor.hints",
        "search.rotor.handwriting",
        "search.rotor.braille.gesture",
        "search.rotor.tracking.detail",
        "search.rotor.volume",
        "search.rotor.rate",
        "search.rotor.typing.echo",
        "search.rotor.phonetics",
        "search.rotor.use.pitch",
        "search.rotor.punctuation",
        "search.rotor.sounds",
        "search.rotor.audio.ducking",
        "search.rotor.audio.destination",
        "search.rotor.navigation.direction",
        "search.rotor.tv.navigation",
        "search.rotor.tv.explorer.elements",
        "search.rotor.tv.speak.nonfocusable.elements.after.delay",
        "search.rotor.tv.silence.announcements",
    };
    // Ties the table to the upper bound in the next line; a new type at the end must change the
    // table and both numbers.
    static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 62);
    // The range tests come first, as the type is used as an index straight after them.
    if (type < 0 || type > 61 || kKeys[type][0] == '\0') return std::nullopt;
    return std::string(kKeys[type]);
}

// ---- SPTRotor ------------------------------------------------------------------------------------

SPTRotor::SPTRotor() : typeKey_(kSPTRotorTypePreferenceKey) {}

SPTRotor::~SPTRotor() = default;

int32_t SPTRotor::rotorCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(currentRotors_.size());
}

// Position of the first match, or -1 when the type is not in the list, which moveRotor relies on.
int32_t SPTRotor::indexOfRotorItem(SPTRotorType type) const {
    std::lock_guard lock(mutex_);
    auto it = std::find(currentRotors_.begin(), currentRotors_.end(), type);
    return it == currentRotors_.end() ? -1 : static_cast<int32_t>(it - currentRotors_.begin());
}

int32_t SPTRotor::rotorIndex() const {
    std::lock_guard lock(mutex_);
    // Takes the mutex a second time on the same thread, which works only because it is recursive.
    return indexOfRotorItem(currentRotorType_);
}

SPTRotorType SPTRotor::currentRotorType() const {
    std::lock_guard lock(mutex_);
    return currentRotorType_;
}

SPTRotorType SPTRotor::currentSelectionRotorType() const {
    std::lock_guard lock(mutex_);
    return currentSelectionRotorType_;
}

int32_t SPTRotor::customRotorIndex() const {
    std::lock_guard lock(mutex_);
    return customRotorIndex_;
}

void SPTRotor::saveCurrentType(SPTRotorType type) {
    // The key is a member, so the speech rotor saves its selection apart from the other rotors
    // with this same code.
    SPTConfiguration::rootConfiguration().setPreference(Value(int64_t{type}), typeKey_);
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setRotorType(type);
}

void SPTRotor::setCurrentRotorType(SPTRotorType type) {
    SPTRotorType old;
    {
        std::lock_guard lock(mutex_);
        // Selecting the current type again posts nothing and saves nothing.
        if (type == currentRotorType_) return;
        old = currentRotorType_;
        currentRotorType_ = type;
        // Remembers the last text unit while other types are selected: going from words to links
        // leaves this at words.
        if (SPTRotorTypeIsTextUnit(type)) currentSelectionRotorType_ = type;
    }
    // Observers (the display manager's visual rotor) run on main after the current work.
    Value change = Value::dictionary({{kSPTRotorDidChangeOldRotorKey, Value(int64_t{old})},
                                      {kSPTRotorDidChangeNewRotorKey, Value(int64_t{type})}});
    const void* object = this;
    // Posting later on the main queue keeps observers from running inside this call, where
    // moveRotor may still hold the mutex. The block captures the sender's pointer and does not
    // keep the rotor alive.
    kestros::dispatch::Queue::main()->async([object, change] {
        kestros::notify::NotificationCenter::defaultCenter().post(kSPTRotorDidChangeNotification, object, change);
    });
    SR_LOG(ax::kSRLogElements, 3, "Rotor type {} -> {}", old, type);
    saveCurrentType(type);
}

void SPTRotor::increment(bool* didWrap) { moveRotor(true, didWrap); }
void SPTRotor::decrement(bool* didWrap) { moveRotor(false, didWrap); }

// Within the custom type a move first steps through the titles; once it runs off either end, it
// goes on to the neighbouring type in the list and wraps at the list's ends.
void SPTRotor::moveRotor(bool forward, bool* didWrap) {
    std::unique_lock lock(mutex_);
    // This return and the one for a step between titles leave didWrap as the caller set it, so
    // callers need to give it a value first.
    if (currentRotors_.empty()) return;
    if (currentRotorType_ == kSPTRotorTypeCustom) {
        customRotorIndex_ += forward ? 1 : -1;
        // With three titles, a step forwards from index 2 gives 3, fails this test and goes on to
        // the next type.
        if (customRotorIndex_ >= 0 && customRotorIndex_ < static_cast<int32_t>(customRotorTitles_.size())) return;
    }
    if (didWrap) *didWrap = false;
    const int32_t count = static_cast<int32_t>(currentRotors_.size());
    const int32_t index = indexOfRotorItem(currentRotorType_);
    // When the selected type is not in the list, both directions start at the first entry.
    int32_t next = index < 0 ? 0 : index + (forward ? 1 : -1);
    if (next < 0 || next >= count) {
        if (didWrap) *didWrap = true;
        // In a list of four, forwards from 3 gives 4 and wraps to 0, and backwards from 0 gives -1
        // and wraps to 3. A list of one wraps to itself.
        next = forward ? 0 : count - 1;
    }
    const SPTRotorType type = currentRotors_[static_cast<size_t>(next)];
    // setCurrentRotorType takes the (recursive) lock itself; the list cannot change meanwhile.
    setCurrentRotorType(type);
    // Entering forwards starts at the first title and entering backwards at the last, so the
    // titles read as a continuation of the list. Without titles a backwards entry gives -1, which
    // the string methods do not use as they check for titles first.
    if (type == kSPTRotorTypeCustom)
        customRotorIndex_ = forward ? 0 : static_cast<int32_t>(customRotorTitles_.size()) - 1;
    lock.unlock();
    // Saves even when the move wrapped to the same type, where setCurrentRotorType returned early.
    saveCurrentType(type);
}

std::optional<std::string> SPTRotor::currentRotorString() {
    std::lock_guard lock(mutex_);
    if (currentRotorType_ == kSPTRotorTypeCustom && !customRotorTitles_.empty()) {
        // Replacing the titles does not touch the index, so it is brought into range here: index 4
        // with two titles becomes 1. The emptiness test above keeps the upper bound from falling
        // below the lower one.
        customRotorIndex_ = std::clamp(customRotorIndex_, 0, static_cast<int32_t>(customRotorTitles_.size()) - 1);
        return customRotorTitles_[static_cast<size_t>(customRotorIndex_)];
    }
    return stringForRotorType(currentRotorType_, false);
}

std::optional<std::string> SPTRotor::currentVisualRotorString() {
    std::lock_guard lock(mutex_);
    if (currentRotorType_ == kSPTRotorTypeCustom && !customRotorTitles_.empty()) {
        customRotorIndex_ = std::clamp(customRotorIndex_, 0, static_cast<int32_t>(customRotorTitles_.size()) - 1);
        return customRotorTitles_[static_cast<size_t>(customRotorIndex_)];
    }
    // Differs from currentRotorString only in asking for the visual form of the name.
    return stringForRotorType(currentRotorType_, true);
}

std::optional<std::string> SPTRotor::currentRotorHint() const {
    if (currentRotorType() != kSPTRotorTypeTextSelection) return std::nullopt;
    return SPTLocalizedString(kSPTLocalizedStringsTable, "rotor.text.selection.hint");
}

// Speaks the name, then after a pause the hint if hints are on and the type has one. A type
// without a name is not spoken at all.
void SPTRotor::speakRotorType() {
    const std::optional<std::string> name = currentRotorString();
    if (!name) return;
    auto request = SPTOutputRequest::createRequest();
    request->addString(name);
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (workspace && !workspace->isBaseSystemSpokenEqualToLocalization()) {
        // The last action is still the name here, so the language override goes on the name and
        // has to be set before the hint is added.
        if (auto action = request->lastAction())
            action->setObject(workspace->systemSpokenLanguage(), SPTOutputVariantOverrideLanguage);
    }
    if (workspace && workspace->hintsEnabled()) {
        if (auto hint = currentRotorHint()) {
            request->addPause(0.8);
            request->addString(hint);
        }
    }
    request->setGeneratesBraille(true);
    request->setBrailleType(2);
    sendThroughGate(request);
}

void SPTRotor::setOutputGate(std::weak_ptr<SPTElementManagerBase> gate) {
    std::lock_guard lock(mutex_);
    // Held weakly, so the rotor does not keep the element manager alive.
    outputGate_ = std::move(gate);
}

void SPTRotor::sendThroughGate(const SPTOutputRequestPtr& request) {
    std::shared_ptr<SPTElementManagerBase> gate;
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is taken under the lock; the request is sent after it is released, so
        // the gate does not run with the rotor's mutex held by this method.
        gate = outputGate_.lock();
    }
    // With no gate set, or after the gate is gone, the request sends itself.
    if (gate) gate->sendRequest(request);
    else request->send();
}

std::set<SPTRotorType> SPTRotor::rotorItems() const {
    std::lock_guard lock(mutex_);
    return std::set<SPTRotorType>(currentRotors_.begin(), currentRotors_.end());
}

void SPTRotor::setRotorItems(const std::set<SPTRotorType>& items) {
    std::lock_guard lock(mutex_);
    // A set iterates in ascending order, so the list ends up sorted by type number: {8, 3} becomes
    // 3, 8. Use setCurrentRotors where the order of the moves matters.
    currentRotors_.assign(items.begin(), items.end());
}

std::vector<SPTRotorType> SPTRotor::currentRotors() const {
    std::lock_guard lock(mutex_);
    return currentRotors_;
}

void SPTRotor::setCurrentRotors(std::vector<SPTRotorType> rotors) {
    std::lock_guard lock(mutex_);
    // The selected type is left alone and may be missing from the new list; the next move then
    // starts at the first entry.
    currentRotors_ = std::move(rotors);
}

std::vector<std::string> SPTRotor::customRotorTitles() const {
    std::lock_guard lock(mutex_);
    return customRotorTitles_;
}

void SPTRotor::setCustomRotorTitles(std::vector<std::string> titles) {
    std::lock_guard lock(mutex_);
    customRotorTitles_ = std::move(titles);
}

std::vector<Value> SPTRotor::customRotorActions() const {
    std::lock_guard lock(mutex_);
    return customRotorActions_;
}

void SPTRotor::setCustomRotorActions(std::vector<Value> actions) {
    std::lock_guard lock(mutex_);
    customRotorActions_ = std::move(actions);
}

// Maps a settings identifier to its type number, none for an identifier that is not in the table.
// The transparent comparator lets the string view be looked up without building a string.
std::optional<SPTRotorType> SPTRotor::rotorTypeForPreferenceString(std::string_view identifier) {
    // The settings' rotor item identifiers (kAXDefaultRotorItems and the rest of the settings list).
    static const std::map<std::string, SPTRotorType, std::less<>> kTypes = {
        {"speaking rate", 49},   {"volume", 48},          {"handwriting", 45},
        {"braille gesture input", 46}, {"hints", 44},     {"audio ducking", 55},
        {"characters", 3},       {"words", 4},            {"lines", 5},
        {"header", 8},           {"link", 9},             {"text selection", 6},
        {"form element", 10},    {"table start", 11},     {"list start", 12},
        {"visited link", 13},    {"non-visited link", 14}, {"internal link", 24},
        {"same item", 30},       {"all items", 31},       {"image", 15},
        {"static text", 16},     {"text zoom", 18},       {"landmark", 21},
        {"button", 22},          {"search field", 28},    {"text field", 23},
        {"containers", 26},      {"vertical navigation", 7}, {"punctuation", 53},
        {"sounds", 54},          {"typing mode", 19},     {"navigation direction", 57},
    };
    auto it = kTypes.find(identifier);
    if (it == kTypes.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SPTRotor::stringForRotorType(SPTRotorType type, bool visual) {
    const std::optional<std::string> key = SPTRotorTypeNameKey(type);
    if (!key) return std::nullopt;
    if (visual) {
        // For links this tries "search.rotor.link.visual" first and falls back to
        // "search.rotor.link" when there is no such text.
        if (auto text = SPTLocalizedString(kSPTLocalizedStringsTable, *key + ".visual")) return text;
    }
    return SPTLocalizedString(kSPTLocalizedStringsTable, *key);
}

// ---- SPTElementRotor -----------------------------------------------------------------------------

SPTElementRotor::SPTElementRotor()
    : enabledWebRotorItemsQueue_(kestros::dispatch::Queue::createSerial(kSPTWebRotorItemQueueLabel)) {}

// Creation takes two steps because start calls shared_from_this, which needs a shared pointer that
// already owns the object and so cannot be used in the constructor.
std::shared_ptr<SPTElementRotor> SPTElementRotor::create() {
    std::shared_ptr<SPTElementRotor> rotor(new SPTElementRotor());
    rotor->start();
    return rotor;
}

void SPTElementRotor::start() {
    // Must come first: the fallback for a saved text input mode searches the items loaded here.
    updateWebRotorItems();
    // Stays 0 when no preference is stored or it is not a number.
    SPTRotorType saved = 0;
    if (auto value = SPTConfiguration::rootConfiguration().preferenceForKey(typeKey_)) {
        if (value->isNumber()) saved = static_cast<SPTRotorType>(value->asInt64());
    }
    // A text input mode is not kept across starts: it needs the wearer to have chosen it.
    if (SPTRotorTypeIsTextInputMode(saved)) saved = firstNonGesturedTextInputRotorTypeWithFallback(saved);
    setCurrentRotorType(saved);
    // The listener holds a weak pointer, so being registered does not keep the rotor alive, and a
    // late call finds nothing to update.
    std::weak_ptr<SPTElementRotor> weak = std::static_pointer_cast<SPTElementRotor>(shared_from_this());
    ax::AXSettings::shared().registerListener(ax::AXSetting::RotorItems, this, [weak] {
        if (auto rotor = weak.lock()) rotor->updateWebRotorItems();
    });
}

// Listeners are registered under this object's address, so they are removed by the same key.
SPTElementRotor::~SPTElementRotor() { ax::AXSettings::shared().removeListeners(this); }

// Copies the settings list and adds the type number to each item whose identifier is known. Items
// with an unknown identifier are kept without a type, and those that are not dictionaries are
// skipped.
void SPTElementRotor::updateWebRotorItems() {
    std::vector<Value> items;
    const Value list = ax::AXSettings::shared().rotorItems();
    for (const Value& item : list.elements()) {
        if (!item.isDictionary()) continue;
        std::vector<kestros::plist::Entry> entries(item.entries().begin(), item.entries().end());
        if (auto identifier = item.getString(kSPTRotorItemKey)) {
            if (auto type = rotorTypeForPreferenceString(*identifier))
                entries.emplace_back(kSPTRotorTypeItemKey, Value(int64_t{*type}));
        }
        items.push_back(Value::dictionary(std::move(entries)));
    }
    // The list is built before entering the queue, which is held only for the swap. A synchronous
    // call on a serial queue deadlocks when made from that queue, so neither this method nor
    // currentEnabledWebRotorItems may run on it.
    enabledWebRotorItemsQueue_->sync([&] { enabledWebRotorItems_ = std::move(items); });
}

std::vector<Value> SPTElementRotor::currentEnabledWebRotorItems() const {
    std::vector<Value> items;
    enabledWebRotorItemsQueue_->sync([&] { items = enabledWebRotorItems_; });
    return items;
}

SPTRotorType SPTElementRotor::firstNonGesturedTextInputRotorTypeWithFallback(SPTRotorType fallback) const {
    for (const Value& item : currentEnabledWebRotorItems()) {
        // An item without a type reads as 0 and goes through the same test as the others.
        const SPTRotorType type = static_cast<SPTRotorType>(item.getInt(kSPTRotorTypeItemKey).value_or(0));
        if (!SPTRotorTypeIsTextInputMode(type)) return type;
    }
    // Reached when the list is empty or holds text input modes only; start passes the saved type,
    // which is then kept.
    return fallback;
}

// ---- SPTSpeechRotor ------------------------------------------------------------------------------

SPTSpeechRotor::SPTSpeechRotor() {
    // The base constructor has already set the general key; replacing it keeps the two selections
    // from overwriting each other.
    typeKey_ = kSPTSpeechRotorTypePreferenceKey;
    // This is the order in which moves step through the types.
    currentRotors_ = {kSPTRotorTypeVolume, kSPTRotorTypeRate,      kSPTRotorTypePunctuation, kSPTRotorTypeTypingEcho,
                      kSPTRotorTypeSounds, kSPTRotorTypePhonetics, kSPTRotorTypeUsePitch,    kSPTRotorTypeAudioDucking};
    // The audio route is looked at once, here; a later change of route does not alter the list by
    // itself.
    if (SPTOutputManager::outputManager().externalAudioRouteSelected())
        currentRotors_.push_back(kSPTRotorTypeAudioDestination);
}

// Unlike the element rotor this needs no second step, as it registers no listener and does not
// restore a saved type.
std::shared_ptr<SPTSpeechRotor> SPTSpeechRotor::create() { return std::make_shared<SPTSpeechRotor>(); }

}  // namespace spokeltouch
