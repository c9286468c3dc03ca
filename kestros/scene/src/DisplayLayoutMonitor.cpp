#include "kestros/scene/DisplayLayoutMonitor.h"

#include <map>
#include <utility>

#include "kestros/base/Singleton.h"

namespace kestros::scene {
namespace {

struct Table {
    std::mutex m;
    std::map<Display, DisplayLayout> layouts;
    std::vector<std::weak_ptr<DisplayLayoutMonitor>> monitors;
};

Table& table() {
    static Table* t = [] {
        auto* created = new Table;
        registerSingletonReset([] { DisplayLayoutTable::reset(); });
        return created;
    }();
    return *t;
}

}  // namespace

int DisplayElement::compare(const DisplayElement& other) const { return identifier.compare(other.identifier); }

std::shared_ptr<DisplayLayoutMonitor> DisplayLayoutMonitor::create(Display display, Handler handler) {
    auto monitor = std::make_shared<DisplayLayoutMonitor>(display, std::move(handler));
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.m);
    t.monitors.push_back(monitor);
    return monitor;
}

DisplayLayoutMonitor::DisplayLayoutMonitor(Display display, Handler handler)
    : display_(display),
      queue_(dispatch::Queue::createSerial("com.kestros.scene.layout")),
      handler_(handler ? std::make_shared<Handler>(std::move(handler)) : nullptr) {}

DisplayLayoutMonitor::~DisplayLayoutMonitor() = default;

std::optional<DisplayLayout> DisplayLayoutMonitor::currentLayout() const { return DisplayLayoutTable::layout(display_); }

void DisplayLayoutMonitor::invalidate() {
    std::lock_guard<std::mutex> lock(m_);
    handler_.reset();
}

bool DisplayLayoutMonitor::isValid() const {
    std::lock_guard<std::mutex> lock(m_);
    return handler_ != nullptr;
}

void DisplayLayoutMonitor::deliver_(const DisplayLayout& layout) {
    std::weak_ptr<DisplayLayoutMonitor> weak = weak_from_this();
    queue_->async([weak, layout] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> lock(self->m_);
            handler = self->handler_;
        }
        if (handler) (*handler)(layout);
    });
}

void DisplayLayoutTable::setLayout(Display display, DisplayLayout layout) {
    Table& t = table();
    std::vector<std::shared_ptr<DisplayLayoutMonitor>> live;
    {
        std::lock_guard<std::mutex> lock(t.m);
        t.layouts[display] = layout;
        std::vector<std::weak_ptr<DisplayLayoutMonitor>> kept;
        for (auto& w : t.monitors) {
            if (auto s = w.lock()) {
                live.push_back(s);
                kept.push_back(w);
            }
        }
        t.monitors.swap(kept);
        // Delivered under the table's lock so that two changes reach every monitor in one order.
        for (auto& monitor : live)
            if (monitor->isValid() && monitor->currentLayoutDisplay_() == display) monitor->deliver_(layout);
    }
}

std::optional<DisplayLayout> DisplayLayoutTable::layout(Display display) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.layouts.find(display);
    if (it == t.layouts.end()) return std::nullopt;
    return it->second;
}

void DisplayLayoutTable::reset() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.m);
    t.layouts.clear();
    t.monitors.clear();
}

}  // namespace kestros::scene
