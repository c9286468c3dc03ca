/*
 * Keeps emergency numbers in eight lists, one per source, and answers two questions from them:
 * whether a given number is an emergency number, and which one to dial. The lists are read and
 * changed on one serial queue: setters post their work and return, while queries wait for their
 * turn and the answer. Incoming texts are parsed into entries of number and category when a list
 * is set, so lookups compare ready entries. The shared object is built on first use under a mutex,
 * and its defaults are queued before a caller can reach it.
 */
#include "QRM/Modules/CallModule/EmergencyNumbers.h"

#include <sstream>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger enLog() { return makeStaticLogger("call.EmergencyNumbers"); }

// Guards slot(). As a function-local static it is built on first use, so a call made during
// another file's static initialisation still finds it ready.
std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<EmergencyNumbers>& slot() {
    static std::shared_ptr<EmergencyNumbers> s;
    return s;
}

}  // namespace

const char* toString(EmergencyNumbersListType type) {
    // Indexed by the enum's numeric value, so the order here must follow the enum.
    static const char* names[] = {"EmergencyNumbersListType::kCarrier",     "EmergencyNumbersListType::kSIM",
                                  "EmergencyNumbersListType::kNetwork",     "EmergencyNumbersListType::kBasebandNV",
                                  "EmergencyNumbersListType::kBasebandHardcoded", "EmergencyNumbersListType::kDefault",
                                  "EmergencyNumbersListType::kNimbrel",     "EmergencyNumbersListType::kTest",
                                  "EmergencyNumbersListType::kMaxNumberListType"};
    auto i = static_cast<uint32_t>(type);
    return i < 9 ? names[i] : "??";
}

std::shared_ptr<EmergencyNumbers> EmergencyNumbers::create() {
    std::vector<std::string> defaults{"911", "112", "*911", "#911"};
    std::shared_ptr<EmergencyNumbers> e;
    if (getProductCapabilities().fPhoneServicesSecondary) e = std::make_shared<NimbrelEmergencyNumbers>(defaults);
    else e = std::make_shared<EmergencyNumbers>(defaults);
    // Must follow make_shared: inside the constructor weak_from_this() is still empty, and the
    // queued load would find no object and do nothing.
    e->loadDefaults();
    return e;
}

EmergencyNumbers& EmergencyNumbers::instance() {
    std::lock_guard lock(slotMutex());
    if (!slot()) slot() = create();
    return *slot();
}

// The next instance() call builds a new object with fresh defaults. The slot gives up its
// ownership here, so a reference obtained earlier must not be used afterwards.
void EmergencyNumbers::resetInstanceForTesting() {
    std::lock_guard lock(slotMutex());
    slot().reset();
}

EmergencyNumbers::EmergencyNumbers(std::vector<std::string> defaults)
    : queue_(kestros::dispatch::Queue::createSerial("EmergencyNumbers")), defaults_(std::move(defaults)) {}

void EmergencyNumbers::loadDefaults() {
    // The weak pointer keeps queued work from prolonging the object's life; if the object is gone,
    // the block does nothing. Being first on the serial queue, the defaults are in place before
    // any later update or query runs.
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->setEmergencyNumbers_sync(kDefault, self->defaults_, false);
        if (IsInternalBuild() || IsCarrierBuild()) self->setEmergencyNumbers_sync(kTest, {kTestEmergencyNumber}, false);
    });
}

bool EmergencyNumbers::acceptsListType(EmergencyNumbersListType type) const {
    // The range part also protects the index into lists_.
    return type >= kCarrier && type < kMaxNumberListType && type != kNimbrel;
}

bool NimbrelEmergencyNumbers::acceptsListType(EmergencyNumbersListType type) const {
    // With this variant, updates for the carrier, SIM, network and baseband lists are refused, so
    // those lists stay empty.
    return type == kDefault || type == kNimbrel || type == kTest;
}

void EmergencyNumbers::setEmergencyNumbers(EmergencyNumbersListType type, const std::vector<std::string>& texts) {
    queue_->async([weak = weak_from_this(), type, texts] {
        if (auto self = weak.lock()) self->setEmergencyNumbers_sync(type, texts, true);
    });
}

// Checks only the range, not acceptsListType, and fires no event. Clearing a list the object does
// not accept changes nothing, as it is already empty.
void EmergencyNumbers::clearEmergencyNumbers(EmergencyNumbersListType type) {
    queue_->async([weak = weak_from_this(), type] {
        auto self = weak.lock();
        if (self && type >= kCarrier && type < kMaxNumberListType) self->lists_[type].clear();
    });
}

// Replaces the whole list instead of merging, so an empty vector empties it; duplicates are kept
// in order. A refused type leaves the list as it was and fires nothing.
void EmergencyNumbers::setEmergencyNumbers_sync(EmergencyNumbersListType type, const std::vector<std::string>& texts,
                                                bool notify) {
    queue_->assertCurrent();
    if (!acceptsListType(type)) {
        enLog().logf(fku::level::kInfo, "%s%s", refusalText(), toString(type));
        return;
    }
    if (enLog().enabled(fku::level::kInfo)) {
        std::string line = addingText();
        for (const auto& t : texts) line += t + ";";
        enLog().write(fku::level::kInfo, line + " from " + toString(type));
    }
    auto& list = lists_[type];
    list.clear();
    for (const auto& text : texts) {
        std::string number = text, category;
        // The category ends at the next comma, and anything beyond is dropped: "112,5,x" gives
        // number 112 and category 5. Without a comma the category stays empty and becomes 0.
        if (auto comma = text.find(','); comma != std::string::npos) {
            number = text.substr(0, comma);
            auto rest = text.substr(comma + 1);
            category = rest.substr(0, rest.find(','));
        }
        // The size check keeps a lone quote, which is both front and back, from being taken for a
        // pair.
        if (number.size() > 1 && number.front() == '"' && number.back() == '"') number = number.substr(1, number.size() - 2);
        uint32_t cat = 0;
        for (char c : category) {
            // Parsing stops at the first character that is not a digit: "12a" gives 12, "a12"
            // gives 0.
            if (c < '0' || c > '9') break;
            cat = cat * 10 + static_cast<uint32_t>(c - '0');
        }
        // The type chosen here is what isEmergencyNumber later copies into the caller's number,
        // which is how a test number is told from a real one.
        QRMPhoneNumber entry(number, number == kTestEmergencyNumber ? kPhoneNumberEmergencyTest : kPhoneNumberEmergency);
        entry.setEmergencyCategory(static_cast<int32_t>(cat));
        list.push_back(Entry{entry, cat});
    }
    // The event bridge tells clients that the lists changed.
    if (notify) event::global::emergencyNumbersAvailable.fire();
}

// Equal digits are not enough: the type of number must agree too. The exception list is looked up
// for each match, not stored with the entry. Without settings, or when the value is missing or not
// an array, the match stands.
bool EmergencyNumbers::matches(const Entry& entry, const QRMPhoneNumber& number) const {
    std::string text = number.digitsWithInternationalPrefix();
    if (entry.text() != text || entry.number.getTypeOfNumber() != number.getTypeOfNumber()) return false;
    auto settings = getCarrierSettings();
    auto exceptions = settings ? settings->copyValue("com.quillon.carrier", "EmergencyNumberExceptions", std::nullopt, false)
                               : std::nullopt;
    if (!exceptions || !exceptions->isArray()) {
        enLog().write(fku::level::kInfo, "Found emergency number and it's not in exception list");
        return true;
    }
    enLog().write(fku::level::kInfo, "Found a skip list. Checking the number against the skip list.");
    bool skip = false;
    for (const auto& item : exceptions->elements()) {
        // A bundle may hold a number without quotes: it is compared by its decimal text.
        std::string itemText;
        // A numeric 911 becomes "911", while 911.5 or -1 leaves the text empty and matches
        // nothing. Leading zeros do not survive as a number, so 000 has to be given as a string.
        if (item.isString()) itemText = item.stringValue();
        else if (item.isNumber() && item.asDouble() >= 0 && item.asDouble() == static_cast<double>(item.asInt64()))
            itemText = std::to_string(item.asInt64());
        // Once set, skip stays set, so the log says "yes" for the remaining items as well.
        if (!itemText.empty() && itemText == text) skip = true;
        enLog().log(fku::level::kInfo, "Comparing original number [{}] vs. skip list: [{}]. Should we skip? [{}]", text,
                    itemText, skip ? "yes" : "no");
    }
    if (skip) {
        enLog().log(fku::level::kInfo, "{} matched but it's part of the emergency number exception list, so skipping", text);
        return false;
    }
    enLog().write(fku::level::kInfo, "Found emergency number and it's not in exception list");
    return true;
}

bool EmergencyNumbers::isEmergencyNumber(QRMPhoneNumber& number) {
    return queue_->syncValue([&] { return isEmergencyNumber_sync(number); });
}

// Lists are scanned in enum order and the first match wins. If the carrier list holds 112 with
// category 5 and the default list holds it with 0, the caller's number gets 5. Without a match the
// number is left untouched.
bool EmergencyNumbers::isEmergencyNumber_sync(QRMPhoneNumber& number) {
    // The bound equals kMaxNumberListType, as in the other loops over the lists; a new list type
    // means changing them all.
    for (int type = 0; type < 8; ++type) {
        for (const auto& entry : lists_[type]) {
            if (!matches(entry, number)) continue;
            enLog().log(fku::level::kInfo, "Scanning list {}. Matched (Number, Category): '{}', '{}'",
                        toString(static_cast<EmergencyNumbersListType>(type)), entry.text(), entry.category);
            number.setEmergencyCategory(static_cast<int32_t>(entry.category));
            number.setType(entry.number.getType());
            return true;
        }
    }
    return false;
}

QRMPhoneNumber EmergencyNumbers::getPreferredEmergencyNumber(bool test) {
    return queue_->syncValue([&] { return getPreferredEmergencyNumber_sync(test); });
}

// Order of choice: the preferred number, then the first entry with category 255, then the first
// with 0, then the first entry of the first list that has one. With 112 at category 0 in the
// carrier list and 911 at 255 in the SIM list, 112 is taken first and then replaced by 911.
QRMPhoneNumber EmergencyNumbers::getPreferredEmergencyNumber_sync(bool test) {
    const Entry* result = nullptr;
    int resultType = kCarrier;
    bool allFound = false, noneFound = false, ended = false;
    for (int type = 0; type < 8 && !ended; ++type) {
        enLog().log(fku::level::kDebug, "Going through emergency list {}", toString(static_cast<EmergencyNumbersListType>(type)));
        for (const auto& entry : lists_[type]) {
            enLog().log(fku::level::kDebug, "Looking at emergency number {} with category {}", entry.text(), entry.category);
            // In test mode noneFound merely records that the test number was found. The continue
            // below keeps every other number from being chosen.
            if (test) {
                if (entry.text() == kTestEmergencyNumber) {
                    enLog().write(fku::level::kInfo, "Testing so found default test number");
                    result = &entry;
                    resultType = type;
                    noneFound = true;
                }
                continue;
            }
            if (entry.text() == preferred_.digitsWithInternationalPrefix()) {
                enLog().log(fku::level::kDebug, "Found a match to the preferred emergency number! Using it! [{}]",
                            preferred_.digitsWithInternationalPrefix());
                result = &entry;
                resultType = type;
                ended = true;
                break;
            }
            // After a 255 match the scan goes on only because the preferred number may still turn
            // up and override it.
            if (allFound) continue;
            if (entry.category == 255) {
                enLog().write(fku::level::kDebug, "Matched category ALL!");
                result = &entry;
                resultType = type;
                allFound = true;
            } else if (!noneFound && entry.category == 0) {
                enLog().write(fku::level::kDebug, "Matched category NONE!");
                result = &entry;
                resultType = type;
                noneFound = true;
            }
        }
    }
    if (!ended && !allFound && !noneFound) {
        enLog().write(fku::level::kDebug, "Did not match ALL or NONE category!");
        // This return has to stay ahead of the fallback, which takes whatever number comes first.
        if (test) {
            enLog().write(fku::level::kError, "No test emergency number; not dialling a real one in its place");
            return QRMPhoneNumber();
        }
        for (int type = 0; type < 8 && !result; ++type)
            if (!lists_[type].empty()) {
                result = &lists_[type].front();
                resultType = type;
            }
    }
    // With all lists empty, result is still null, and the line logs an empty number, category 0
    // and the carrier list.
    enLog().log(fku::level::kInfo, "Matched emergency number {} with category {} in emergency list {}",
                result ? result->text() : std::string(), result ? result->category : 0u,
                toString(static_cast<EmergencyNumbersListType>(resultType)));
    // Returned by value, because result points into a list that the next queued update may clear.
    return result ? result->number : QRMPhoneNumber();
}

std::map<EmergencyNumbersListType, std::vector<std::string>> EmergencyNumbers::copyEmergencyNumbers() {
    return queue_->syncValue([&] { return copyEmergencyNumbers_sync(); });
}

std::map<EmergencyNumbersListType, std::vector<std::string>> EmergencyNumbers::copyEmergencyNumbers_sync() const {
    std::map<EmergencyNumbersListType, std::vector<std::string>> out;
    for (int type = 0; type < 8; ++type) {
        // An empty list gets no key in the map, so callers must allow for missing types. The texts
        // have the "number,category" form that setEmergencyNumbers parses, such as "112,5".
        if (lists_[type].empty()) continue;
        auto& texts = out[static_cast<EmergencyNumbersListType>(type)];
        for (const auto& e : lists_[type])
            texts.push_back(e.number.enteredWithInternationalPrefix() + "," + std::to_string(e.category));
    }
    return out;
}

std::string EmergencyNumbers::dumpState() {
    return queue_->syncValue([&] { return dumpState_sync(); });
}

std::string EmergencyNumbers::dumpState_sync() const {
    std::ostringstream o;
    // Unlike the copy, the dump gives empty lists a line too, with nothing after the name.
    for (int type = 0; type < 8; ++type) {
        o << toString(static_cast<EmergencyNumbersListType>(type)) << ": ";
        for (const auto& e : lists_[type]) o << "[" << e.text() << "," << e.category << "],";
        o << "\n";
    }
    return o.str();
}
