/*
 * Holds the shared helpers behind the app's screens: coalesced updates, error checks, minute
 * rounding, word-prefix search and random numbers. A mark goes into a table keyed by the object's
 * address, and the first one queues a flush on the main queue that runs the marked methods and
 * removes the entry. The table has no lock, so marking and asking both assert the main thread.
 * Prefix search splits both texts with the same word splitter, so their words are folded alike and
 * can be compared directly.
 */
#include "PeltoMaps/Foundation/MapsSharedExtras.h"

#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Locale.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"

namespace peltomaps {

namespace {

// What the update mechanism attaches to an object between its first mark and the flush: kept
// beside the object rather than in it, so that any object can take coalesced updates.
struct Attached {
    // A sorted set, so a method marked twice runs once, and methods run in name order rather than
    // in the order they were marked. The transparent comparison allows lookup by string view.
    std::optional<std::set<std::string, std::less<>>> pending;
    bool scheduled = false;
};

std::unordered_map<const MapsUpdatable*, Attached>& attachedValues() {
    // Allocated once and never deleted, so no destructor runs at exit; the registered reset just
    // empties it.
    static auto* table = [] {
        auto* made = new std::unordered_map<const MapsUpdatable*, Attached>;
        kestros::registerSingletonReset([made] { made->clear(); });
        return made;
    }();
    return *table;
}

void flush(const std::shared_ptr<MapsUpdatable>& object) {
    auto& table = attachedValues();
    std::set<std::string, std::less<>> names;
    // The names are copied because a running method may mark or unmark others, which changes the
    // stored set. Unmarking a name during the flush therefore does not stop it from running.
    if (auto it = table.find(object.get()); it != table.end() && it->second.pending) names = *it->second.pending;
    // A name the object does not implement is skipped.
    for (const auto& name : names) (void)object->performUpdateSelector(name);
    // Erased by key, since a method may have added entries and invalidated the iterator. Removing
    // the entry also clears the scheduled flag, so the next mark queues a new flush.
    table.erase(object.get());
}

}  // namespace

namespace MapsSharedExtras {

void _maps_setNeedsUpdateWithSelector(const std::shared_ptr<MapsUpdatable>& object, std::string_view selector) {
    _maps_setNeedsUpdate(object, true, selector);
}

void _maps_setNeedsUpdate(const std::shared_ptr<MapsUpdatable>& object, bool needsUpdate, std::string_view selector) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (!object) return;
    auto& table = attachedValues();
    // Unmarking leaves the queued flush in place; if no names remain, it runs nothing and just
    // removes the entry.
    if (!needsUpdate) {
        auto it = table.find(object.get());
        if (it != table.end() && it->second.pending) {
            if (auto name = it->second.pending->find(selector); name != it->second.pending->end())
                it->second.pending->erase(name);
        }
        return;
    }
    Attached& attached = table[object.get()];
    if (!attached.pending) attached.pending.emplace();
    attached.pending->emplace(selector);
    if (attached.scheduled) return;
    attached.scheduled = true;
    // The captured pointer keeps the object alive until its entry is gone, so its address can't be
    // reused by another object while it is still a key.
    kestros::dispatch::Queue::main()->async([object] { flush(object); });
}

bool _maps_needsUpdateWithSelector(const MapsUpdatable& object, std::string_view selector) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    auto& table = attachedValues();
    auto it = table.find(&object);
    // Looks up without inserting, so asking leaves no entry behind. During a flush the names still
    // count as pending, because the entry is erased last.
    return it != table.end() && it->second.pending && it->second.pending->count(selector) != 0;
}

kestros::Error _maps_cancellationError() {
    return kestros::Error(kestros::Error::kCocoaDomain, kMapsUserCancelledErrorCode);
}

bool _maps_isCancellation(const kestros::Error& error) {
    return error.is(kestros::Error::kCocoaDomain, kMapsUserCancelledErrorCode);
}

bool _maps_isErrorOfDomain(const kestros::Error& error, std::string_view domain, int64_t code) {
    return error.domain() == domain && error.code() == code;
}

double _maps_timeIntervalRoundedToMinutesFromTimeInterval(double seconds) {
    const double minutes = std::round(seconds / 60.0);
    // Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
    // large values are clamped first. For example, -90 s is -1.5 minutes, which rounds to -2 and
    // gives -120.
    int32_t whole;
    if (std::isnan(minutes)) whole = 0;
    else if (minutes >= double(INT32_MAX)) whole = INT32_MAX;
    else if (minutes <= double(INT32_MIN)) whole = INT32_MIN;
    else whole = int32_t(minutes);
    return double(whole) * 60.0;
}

namespace {

struct Word {
    icu::UnicodeString folded;
    int32_t start = 0;
    int32_t length = 0;  // before folding, which may change it
};

// The words of text by the current locale's word boundaries (runs of spaces and punctuation are
// no words), each case-folded with its start in UTF-16 units.
std::vector<Word> wordsOf(std::string_view text) {
    std::vector<Word> words;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    if (u.isEmpty()) return words;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(kestros::bundle::currentLocaleIdentifier().c_str());
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(locale, status));
    // A failure reads as a text without words: an empty list of ranges for the search text, no
    // match for the receiver.
    if (U_FAILURE(status) || !it) return words;
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // The status describes the stretch that ends at the current boundary, here from start to
        // end.
        if (it->getRuleStatus() == UBRK_WORD_NONE) continue;
        icu::UnicodeString word(u, start, end - start);
        word.foldCase();
        // The length comes from the boundaries because folding can change it: "Straße" has 6
        // units, but its folded form "strasse" has 7.
        words.push_back({std::move(word), start, end - start});
    }
    return words;
}

}  // namespace

std::optional<std::vector<kestros::strings::Range>> _maps_prefixMatchesForSearchString(std::string_view receiver,
                                                                                       std::string_view search) {
    const std::vector<Word> searchWords = wordsOf(search);
    std::vector<kestros::strings::Range> ranges;
    if (searchWords.empty()) return ranges;
    const std::vector<Word> receiverWords = wordsOf(receiver);
    // Every search word starts again from the receiver's first word, so order does not matter and
    // two search words may share a match. "yo ne" against "New York" gives start 4, length 2, then
    // start 0, length 2.
    for (const Word& wanted : searchWords) {
        const Word* found = nullptr;
        for (const Word& word : receiverWords) {
            if (word.folded.startsWith(wanted.folded)) {
                found = &word;
                break;
            }
        }
        // One unmatched word discards the ranges already found.
        if (!found) return std::nullopt;
        ranges.push_back({size_t(found->start), size_t(wanted.length)});
    }
    return ranges;
}

}  // namespace MapsSharedExtras

namespace Shuffling {

uint32_t cryptographicRandom32() {
    uint32_t value = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&value);
    size_t have = 0;
    // getrandom only returns fewer bytes when a signal interrupts it.
    for (int attempt = 0; have < sizeof value && attempt < 100; ++attempt) {
        const ssize_t got = getrandom(bytes + have, sizeof value - have, 0);
        // Only a positive result moves the fill position, so a short read continues at the next
        // unfilled byte and a failed one is tried again.
        if (got > 0) have += size_t(got);
    }
    return value;
}

}  // namespace Shuffling

}  // namespace peltomaps
