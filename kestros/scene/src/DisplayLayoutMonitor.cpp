/*
 * Publishes a display layout as a plist file plus a distributed notification, and lets monitors
 * follow it. The publisher checks and encodes the layout, then replaces the file and posts while
 * holding one process-wide mutex. A monitor's observer judges each post as it arrives, takes the
 * layout from the post or, if it is not there, from the file, and passes it to the monitor's
 * serial queue, where the handler runs. The Display argument does not choose between files: one
 * path serves them all.
 */
#include "kestros/scene/DisplayLayoutMonitor.h"

#include <filesystem>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Publication.h"
#include "Publication.h"

namespace kestros::scene {
namespace {

constexpr const char* kErrorDomain = "kestros.scene.layout";
constexpr const char* kLayoutKey = "layout";
// A layout of kDisplayLayoutMaxElements elements is a few KiB; a file of more is no layout.
constexpr size_t kMaxFileBytes = 256 * 1024;
// What a post can carry with room left for the name and framing in one broker datagram.
constexpr size_t kMaxPostedLayoutBytes = 48 * 1024;

Error malformed(const std::string& what) { return Error(kErrorDomain, 1, "display layout: " + what); }

// Publishers of this process, one at a time, so that the file and the posts follow one order.
std::mutex& publishMutex() {
    // Creating the mutex also registers the reset that removes the layout file, so the
    // registration happens once per process. The mutex is never freed and stays usable during
    // static destruction.
    static std::mutex* m = [] {
        registerSingletonReset([] { DisplayLayoutTable::reset(); });
        return new std::mutex;
    }();
    return *m;
}

std::filesystem::path layoutPath() { return root::path(kDisplayLayoutFile); }

// Reads of a file that does not match what its publisher vouched for before it is refused: the
// publisher may have replaced it in between (each read after that sees the newer file), and in a
// burst of changes (apps launched one after another) it may do so several times.
constexpr int kVouchedReads = 10;

// The file is taken only as its publisher wrote it: its own (of owner, when known), written by
// nobody else, its bytes the ones the publisher vouched for.
Result<DisplayLayout> readPublished(bool* exists, std::optional<uid_t> owner = std::nullopt) {
    auto path = layoutPath();
    // Only a failed vouching check is tried again. A missing file, a failed owner check or a read
    // error ends the loop at once. Attempts 1 to 9 go round again, the tenth returns the refusal.
    for (int attempt = 1;; ++attempt) {
        std::error_code ec;
        *exists = std::filesystem::exists(path, ec);
        // A missing file is no error here. The empty layout returned looks like a published layout
        // with no elements, so callers must look at *exists to tell the two apart.
        if (!*exists) return DisplayLayout{};
        if (auto s = detail::checkPublishedFile(path, owner); !s) return malformed("refused: " + s.error().description());
        auto bytes = root::readFile(path, kMaxFileBytes);
        if (!bytes) return bytes.error();
        const std::span<const uint8_t> read(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        if (auto s = detail::checkVouched(kDisplayLayoutVouchingName, read); !s) {
            if (attempt < kVouchedReads) continue;
            return malformed("refused: " + s.error().description());
        }
        return displayLayoutFromBytes(read);
    }
}

}  // namespace

// Orders by identifier alone: two elements that differ only in level or focus compare as equal.
int DisplayElement::compare(const DisplayElement& other) const { return identifier.compare(other.identifier); }

// Writes the form displayLayoutFromValue reads. The bundle identifier is left out when unset, so
// that absent and empty stay different after a round trip.
plist::Value displayLayoutToValue(const DisplayLayout& layout) {
    std::vector<plist::Value> elements;
    elements.reserve(layout.elements.size());
    for (const auto& e : layout.elements) {
        plist::Dictionary d;
        d.set("identifier", e.identifier);
        if (e.bundleIdentifier) d.set("bundleIdentifier", *e.bundleIdentifier);
        d.set("isApplication", e.isApplication);
        d.set("layoutRole", e.layoutRole);
        d.set("level", e.level);
        d.set("hasKeyboardFocus", e.hasKeyboardFocus);
        elements.push_back(std::move(d).freeze());
    }
    return plist::Value::dictionary({{"elements", plist::Value::array(std::move(elements))}});
}

// One bad element refuses the whole layout, so a caller never gets part of one. Only a non-empty
// identifier is required of an element; keys not read here are ignored.
Result<DisplayLayout> displayLayoutFromValue(const plist::Value& value) {
    if (!value.isDictionary()) return malformed("not a dictionary");
    const plist::Value* elements = value.get("elements");
    if (!elements || !elements->isArray()) return malformed("no array of elements");
    // Checked before the loop, so an oversized array costs no work per element. Exactly
    // kDisplayLayoutMaxElements is still accepted.
    if (elements->size() > kDisplayLayoutMaxElements)
        return malformed("more than " + std::to_string(kDisplayLayoutMaxElements) + " elements");
    DisplayLayout layout;
    for (size_t i = 0; i < elements->size(); ++i) {
        // Counts from zero: the third element is reported as "element 2".
        const std::string which = "element " + std::to_string(i);
        const plist::Value* e = elements->get(i);
        if (!e || !e->isDictionary()) return malformed(which + " is not a dictionary");
        DisplayElement out;
        auto identifier = e->getString("identifier");
        if (!identifier || identifier->empty()) return malformed(which + " has no identifier");
        out.identifier = *identifier;
        if (const plist::Value* b = e->get("bundleIdentifier")) {
            if (!b->isString()) return malformed(which + ": bundleIdentifier is not text");
            out.bundleIdentifier = b->stringValue();
        }
        // A missing key leaves the member at its DisplayElement default, while a key of the wrong
        // type refuses the layout. Asking get first is what separates the two cases.
        for (auto [key, field] : {std::pair{"layoutRole", &out.layoutRole}, std::pair{"level", &out.level}}) {
            if (!e->get(key)) continue;
            auto n = e->getInt(key);
            if (!n) return malformed(which + ": " + key + " is not an integer");
            *field = *n;
        }
        for (auto [key, field] : {std::pair{"isApplication", &out.isApplication},
                                  std::pair{"hasKeyboardFocus", &out.hasKeyboardFocus}}) {
            if (!e->get(key)) continue;
            auto b = e->getBool(key);
            if (!b) return malformed(which + ": " + key + " is not a boolean");
            *field = *b;
        }
        layout.elements.push_back(std::move(out));
    }
    return layout;
}

Result<DisplayLayout> displayLayoutFromBytes(std::span<const uint8_t> bytes) {
    auto value = plist::decode(bytes);
    if (!value) return malformed("does not decode: " + value.error().description());
    return displayLayoutFromValue(*value);
}

// ---- monitor ----

struct DisplayLayoutMonitor::State {
    // Guards handler and token. The state is shared so that a delivery in progress can keep it
    // past the monitor's end.
    mutable std::mutex m;
    DisplayLayoutMonitor::Handler handler;
    std::optional<notify::ObserverToken> token;

    // Judged as the post arrives, while its poster is still there to be judged: only a layout the
    // publisher posted is taken, the poster as the broker knows it.
    static std::optional<Result<DisplayLayout>> judge(const notify::DistributedNotification& n) {
        // No value means the poster may not publish, and nothing is queued. A malformed layout
        // comes back as an error instead, which deliver logs.
        if (auto s = detail::mayPublish(n.poster); !s) {
            log::message(log::kWarning, "display layout: a layout refused: {}; dropped", s.error().description());
            return std::nullopt;
        }
        const plist::Value* posted = n.userInfo.isDictionary() ? n.userInfo.get(kLayoutKey) : nullptr;
        if (posted) return displayLayoutFromValue(*posted);
        // Posted without its layout (too large to travel): the file has it, the poster's own.
        auto user = detail::userOfProcess(n.poster);
        // The file's owner is checked against the poster's user, so without that user the file is
        // not read at all.
        if (!user) return Result<DisplayLayout>(malformed("announced by pid " + std::to_string(n.poster) + ", which has ended"));
        bool exists = false;
        Result<DisplayLayout> layout = readPublished(&exists, user);
        // Without this, the empty layout readPublished gives for a missing file would reach the
        // handler as a real one.
        if (layout && !exists) layout = malformed("announced but not published");
        return layout;
    }

    void deliver(const Result<DisplayLayout>& layout) {
        if (!layout) {
            log::message(log::kWarning, "{}; dropped", layout.error().description());
            return;
        }
        DisplayLayoutMonitor::Handler h;
        {
            std::lock_guard l(m);
            // invalidate clears the token, so a layout still waiting in the queue at that moment
            // is dropped.
            if (!token) return;
            h = handler;
        }
        // Called on a copy with the lock released, so the handler may itself call invalidate or
        // isValid, which take the same mutex.
        if (h) h(*layout);
    }
};

// Touching publishMutex registers the file reset even in a process that only monitors. If the
// observer cannot be added, the caller still gets a monitor, not null, but one whose isValid is
// false and whose handler is gone.
std::shared_ptr<DisplayLayoutMonitor> DisplayLayoutMonitor::create(Display display, Handler handler) {
    (void)publishMutex();
    auto monitor = std::make_shared<DisplayLayoutMonitor>(display, std::move(handler));
    // The observer holds the state weakly, so the registration does not keep it alive. The queue
    // is held strongly because it is needed before the state is locked.
    std::weak_ptr<State> weak = monitor->state_;
    auto token = notify::DistributedCenter::defaultCenter().addImmediateObserver(
        kDisplayLayoutChangedNotification, std::nullopt,
        [weak, queue = monitor->queue_](const notify::DistributedNotification& n) {
            auto layout = State::judge(n);
            if (!layout) return;
            // Judging is done by now. The serial queue keeps handler calls from overlapping and in
            // the order they were queued.
            queue->async([weak, layout = std::move(*layout)] {
                if (auto state = weak.lock()) state->deliver(layout);
            });
        });
    if (!token) {
        log::message(log::kErr, "display layout: cannot follow the published layout: {}", token.error().description());
        std::lock_guard l(monitor->state_->m);
        monitor->state_->handler = nullptr;
        return monitor;
    }
    std::lock_guard l(monitor->state_->m);
    monitor->state_->token = *token;
    return monitor;
}

DisplayLayoutMonitor::DisplayLayoutMonitor(Display display, Handler handler)
    : display_(display), queue_(dispatch::Queue::createSerial("com.kestros.scene.layout")), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
}

DisplayLayoutMonitor::~DisplayLayoutMonitor() { invalidate(); }

std::optional<DisplayLayout> DisplayLayoutMonitor::currentLayout() const { return DisplayLayoutTable::layout(display_); }

// Takes the token under the lock and removes the observer after releasing it. A second call, such
// as the destructor's after an explicit one, finds no token and does nothing. It does not wait for
// the queue: a handler that deliver has already copied may still run after this returns.
void DisplayLayoutMonitor::invalidate() {
    std::optional<notify::ObserverToken> token;
    {
        std::lock_guard l(state_->m);
        token = state_->token;
        state_->token.reset();
        state_->handler = nullptr;
    }
    if (token) notify::DistributedCenter::defaultCenter().removeObserver(*token);
}

bool DisplayLayoutMonitor::isValid() const {
    std::lock_guard l(state_->m);
    return state_->token.has_value() && state_->handler != nullptr;
}

// ---- publisher ----

Status DisplayLayoutTable::publish(Display, const DisplayLayout& layout) {
    // These are the limits displayLayoutFromValue applies, checked before anything is written, so
    // a layout that readers would refuse replaces no good file.
    if (layout.elements.size() > kDisplayLayoutMaxElements)
        return malformed("more than " + std::to_string(kDisplayLayoutMaxElements) + " elements");
    for (const auto& e : layout.elements)
        if (e.identifier.empty()) return malformed("an element without an identifier");
    plist::Value value = displayLayoutToValue(layout);
    auto bytes = plist::encodeBinary(value);
    if (!bytes) return bytes.error();
    std::lock_guard l(publishMutex());
    auto path = layoutPath();
    if (auto s = detail::preparePublishingFolder(path.parent_path()); !s) return s;
    // Kept apart from the vouching status to tell two failures from each other. If the file could
    // not be replaced, publishing stops without a post; if only the vouching failed, it goes on.
    Status placed;
    Status vouched = vouchForFile(kDisplayLayoutVouchingName, *bytes, [&] {
        placed = detail::replaceRunTimeFile(
            path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return placed;
    });
    if (!placed) return placed;
    // Monitors of other processes still hear a layout the post carries; only the file is refused.
    if (!vouched)
        log::message(log::kErr, "display layout: the published file is not vouched for: {}", vouched.error().description());
    // The encoded size decides, limit included: 49152 bytes still travel in the post, while 49153
    // send an empty value and make monitors read the file. The file must therefore be in place
    // before the post.
    plist::Value info = bytes->size() <= kMaxPostedLayoutBytes ? plist::Value::dictionary({{kLayoutKey, value}})
                                                               : plist::Value();
    return notify::DistributedCenter::defaultCenter().post(kDisplayLayoutChangedNotification, std::nullopt, info);
}

// For callers with no use for a status: a failure is only logged.
void DisplayLayoutTable::setLayout(Display display, DisplayLayout layout) {
    if (auto s = publish(display, layout); !s)
        log::message(log::kErr, "display layout: cannot publish: {}", s.error().description());
}

// Asks for no particular owner, as there is no poster to compare with. A refused or unreadable
// file gives the same empty answer as a missing one, but leaves a warning in the log.
std::optional<DisplayLayout> DisplayLayoutTable::layout(Display) {
    bool exists = false;
    auto layout = readPublished(&exists);
    if (!exists) return std::nullopt;
    if (!layout) {
        log::message(log::kWarning, "{} ({})", layout.error().description(), layoutPath().string());
        return std::nullopt;
    }
    return std::move(*layout);
}

void DisplayLayoutTable::reset() {
    std::error_code ec;
    // The error code overload does not throw on a failed removal, and a file that is already gone
    // is fine.
    std::filesystem::remove(layoutPath(), ec);
}

}  // namespace kestros::scene
