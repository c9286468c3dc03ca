/*
 * Records the status bar data, actions, items and crossfades it is given, and shows a small window
 * while the do-not-disturb item is present. One mutex guards the records, and the window is built
 * and changed on the main queue. Adding or removing an item releases the lock before it schedules
 * that work, which takes the lock again for itself.
 */
#include "kestros/ui/StatusBarServer.h"

#include <cstring>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

StatusBarRawData makeEmptyStatusBarRawData() {
    StatusBarRawData d;
    // Clears padding bytes as well, since the comparison below looks at the raw bytes.
    std::memset(&d, 0, sizeof d);
    return d;
}

bool statusBarRawDataEqual(const StatusBarRawData& a, const StatusBarRawData& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

StatusBarServer& StatusBarServer::shared() {
    static auto* server = [] {
        auto* made = new StatusBarServer;
        registerSingletonReset([made] {
            // Declared before the lock so that it is destroyed after it: if this was the last
            // reference, the window goes away with the mutex already released.
            std::shared_ptr<Window> gone;
            std::lock_guard l(made->m_);
            made->last_.reset();
            made->actions_.clear();
            made->items_.clear();
            made->crossfades_.clear();
            gone.swap(made->window_);
        });
        return made;
    }();
    return *server;
}

void StatusBarServer::postStatusBarData(const StatusBarRawData& data, int actions) {
    std::lock_guard l(m_);
    last_ = data;
    actions_.push_back(actions);
}

void StatusBarServer::addStatusBarItem(int item) {
    {
        std::lock_guard l(m_);
        // An item that is already there changes nothing, so no window update is scheduled.
        if (!items_.insert(item).second) return;
    }
    updateItemWindow();
}

void StatusBarServer::removeStatusBarItem(int item) {
    {
        std::lock_guard l(m_);
        if (!items_.erase(item)) return;
    }
    updateItemWindow();
}

std::optional<StatusBarRawData> StatusBarServer::lastPostedData() const {
    std::lock_guard l(m_);
    return last_;
}

int StatusBarServer::lastPostedActions() const {
    std::lock_guard l(m_);
    // 0 stands for nothing posted yet as well as for a posted 0.
    return actions_.empty() ? 0 : actions_.back();
}

std::vector<int> StatusBarServer::postedActions() const {
    std::lock_guard l(m_);
    return actions_;
}

std::set<int> StatusBarServer::addedItems() const {
    std::lock_guard l(m_);
    return items_;
}

bool StatusBarServer::isItemAdded(int item) const {
    std::lock_guard l(m_);
    return items_.count(item) != 0;
}

std::shared_ptr<Window> StatusBarServer::itemWindow() const {
    std::lock_guard l(m_);
    return window_;
}

void StatusBarServer::crossfadeTime(bool visible, double duration) {
    std::lock_guard l(m_);
    crossfades_.push_back({visible, duration});
}

std::vector<StatusBarServer::TimeCrossfade> StatusBarServer::timeCrossfades() const {
    std::lock_guard l(m_);
    return crossfades_;
}

void StatusBarServer::updateItemWindow() {
    // Views live on the main thread.
    dispatch::Queue::main()->async([this] {
        // The set is read when the block runs, not when it was queued. An add followed at once by
        // a remove can therefore make both blocks see the item gone, and no window appears.
        bool show;
        {
            std::lock_guard l(m_);
            show = items_.count(kStatusBarDoNotDisturbItem) != 0;
        }
        std::shared_ptr<Window> window;
        {
            std::lock_guard l(m_);
            window = window_;
        }
        if (!show) {
            if (window) window->setHidden(true);
            // The local reference outlives this lock, so resetting the member doesn't destroy the
            // window while the mutex is held.
            std::lock_guard l(m_);
            window_.reset();
            return;
        }
        // Keeps to a single window when other items come and go while the crescent shows.
        if (window) return;
        // The do-not-disturb crescent at the top-left corner: a disc with a dark disc over it.
        window = Window::create(Rect(3, 3, 12, 12));
        window->setLevel(WindowLevel::kStatusBar);
        window->setUserInteractionEnabled(false);
        auto moon = View::create(Rect(0, 0, 12, 12));
        moon->setBackgroundColor(Color::rgb(0.55, 0.35, 0.95, 1));
        moon->setCornerRadius(6);
        // Covers x 4 to 15 and y -2 to 9 of the 12 by 12 disc, which leaves the crescent along its
        // left and bottom.
        auto shade = View::create(Rect(4, -2, 11, 11));
        shade->setBackgroundColor(Color::rgb(0, 0, 0, 1));
        shade->setCornerRadius(5.5);
        window->addSubview(moon);
        window->addSubview(shade);
        window->setHidden(false);
        std::lock_guard l(m_);
        window_ = window;
    });
}

}  // namespace kestros::ui
