#include "kestros/scene/DisplayLayoutMonitor.h"

#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::scene {

namespace {

constexpr const char* kErrorDomain = "kestros.scene.layout";
// A layout of kDisplayLayoutMaxElements elements is a few KiB; more is no layout.
constexpr size_t kMaxFileBytes = 256 * 1024;

Error malformed(std::string what) { return Error(kErrorDomain, 1, "display layout: " + std::move(what)); }

}  // namespace

plist::Value displayLayoutToValue(const DisplayLayout& layout) {
    std::vector<plist::Value> elements;
    for (const auto& e : layout.elements)
        elements.push_back(plist::Value::dictionary({
            {"identifier", plist::Value(e.identifier)},
            {"bundleIdentifier", plist::Value(e.bundleIdentifier)},
            {"layoutRole", plist::Value(e.layoutRole)},
            {"level", plist::Value(e.level)},
            {"hasKeyboardFocus", plist::Value(e.hasKeyboardFocus)},
            {"isApplication", plist::Value(e.isApplication)},
        }));
    return plist::Value::dictionary({{"elements", plist::Value::array(std::move(elements))}});
}

Result<DisplayLayout> displayLayoutFromValue(const plist::Value& value) {
    if (!value.isDictionary()) return malformed("not a dictionary");
    const plist::Value* elements = value.get("elements");
    if (!elements || !elements->isArray()) return malformed("no array of elements");
    if (elements->size() > kDisplayLayoutMaxElements) return malformed("too many elements");
    DisplayLayout layout;
    for (size_t i = 0; i < elements->size(); ++i) {
        const plist::Value* e = elements->get(i);
        if (!e || !e->isDictionary()) return malformed("element " + std::to_string(i) + " is not a dictionary");
        DisplayLayoutElement out;
        auto identifier = e->getString("identifier");
        if (!identifier || identifier->empty()) return malformed("element " + std::to_string(i) + " has no identifier");
        out.identifier = *identifier;
        if (const auto* b = e->get("bundleIdentifier")) {
            if (!b->isString()) return malformed("element " + std::to_string(i) + ": bundleIdentifier is not text");
            out.bundleIdentifier = b->stringValue();
        }
        if (e->get("layoutRole")) {
            auto role = e->getInt("layoutRole");
            if (!role || *role < kDisplayLayoutRoleUndefined || *role > kDisplayLayoutRoleHidden)
                return malformed("element " + std::to_string(i) + ": layoutRole is not 0-5");
            out.layoutRole = *role;
        }
        if (e->get("level")) {
            auto level = e->getInt("level");
            if (!level) return malformed("element " + std::to_string(i) + ": level is not an integer");
            out.level = *level;
        }
        for (auto [key, field] : {std::pair{"hasKeyboardFocus", &out.hasKeyboardFocus},
                                  std::pair{"isApplication", &out.isApplication}}) {
            if (!e->get(key)) continue;
            auto b = e->getBool(key);
            if (!b) return malformed("element " + std::to_string(i) + ": " + key + " is not a boolean");
            *field = *b;
        }
        layout.elements.push_back(std::move(out));
    }
    return layout;
}

Status publishDisplayLayout(const DisplayLayout& layout) {
    auto bytes = plist::encodeBinary(displayLayoutToValue(layout));
    if (!bytes) return bytes.error();
    auto path = root::path(kDisplayLayoutFile);
    if (auto s = root::createDirectories(path.parent_path()); !s) return s;
    if (auto s = root::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        !s)
        return s;
    notify::notify_post(kDisplayLayoutChangedNotification);
    return {};
}

DisplayLayout currentDisplayLayout() {
    auto path = root::path(kDisplayLayoutFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    auto text = root::readFile(path, kMaxFileBytes);
    if (!text) {
        log::message(log::kWarning, "display layout: cannot read {}: {}", path.string(), text.error().description());
        return {};
    }
    auto value = plist::decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
    if (!value) {
        log::message(log::kWarning, "display layout: {} does not decode: {}", path.string(), value.error().description());
        return {};
    }
    auto layout = displayLayoutFromValue(*value);
    if (!layout) {
        log::message(log::kWarning, "{} ({})", layout.error().description(), path.string());
        return {};
    }
    return std::move(*layout);
}

struct DisplayLayoutMonitor::State {
    mutable std::mutex m;
    bool valid = true;
    Handler handler;
    DisplayLayout current;
};

Result<std::shared_ptr<DisplayLayoutMonitor>> DisplayLayoutMonitor::create(dispatch::QueuePtr queue, Handler handler) {
    if (!queue) queue = dispatch::Queue::main();
    std::shared_ptr<DisplayLayoutMonitor> monitor(new DisplayLayoutMonitor);
    monitor->state_ = std::make_shared<State>();
    monitor->state_->handler = std::move(handler);
    monitor->state_->current = currentDisplayLayout();
    std::weak_ptr<State> weak = monitor->state_;
    uint32_t status = notify::notify_register_dispatch(kDisplayLayoutChangedNotification, &monitor->token_, queue,
                                                       [weak](int) {
                                                           auto state = weak.lock();
                                                           if (!state) return;
                                                           auto layout = currentDisplayLayout();
                                                           Handler h;
                                                           {
                                                               std::lock_guard l(state->m);
                                                               if (!state->valid) return;
                                                               state->current = layout;
                                                               h = state->handler;
                                                           }
                                                           if (h) h(layout);
                                                       });
    if (status != notify::NOTIFY_STATUS_OK)
        return Error(kErrorDomain, int(status), "cannot register for display layout changes");
    return monitor;
}

DisplayLayoutMonitor::~DisplayLayoutMonitor() { invalidate(); }

DisplayLayout DisplayLayoutMonitor::currentLayout() const {
    std::lock_guard l(state_->m);
    return state_->current;
}

void DisplayLayoutMonitor::invalidate() {
    {
        std::lock_guard l(state_->m);
        if (!state_->valid) return;
        state_->valid = false;
        state_->handler = nullptr;
    }
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
    token_ = notify::NOTIFY_TOKEN_INVALID;
}

}  // namespace kestros::scene
