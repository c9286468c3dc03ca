#pragma once

// The map framework's logging: named facilities that programs register once and write to at the
// process log's levels. Each facility can be turned down on its own (it never writes what the
// process log would not); its lines are led by its name. Thread-safe.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::maps {

class GeoLogFacility {
public:
    // The facility of that name, registered on first use; the same object afterwards.
    static GeoLogFacility& registerFacility(const std::string& name) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto& slot = r.facilities[name];
        if (!slot) slot.reset(new GeoLogFacility(name));
        return *slot;
    }
    static bool isRegistered(const std::string& name) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        return r.facilities.count(name) != 0;
    }

    const std::string& name() const { return name_; }
    // The most verbose level written (a log priority); kFollowProcessLog writes what the process
    // log writes.
    static constexpr int kFollowProcessLog = -1;
    void setLevel(int level) { level_.store(level); }
    int level() const { return level_.load(); }
    bool isEnabled(int priority) const {
        const int own = level_.load();
        return kestros::log::enabled(priority) && (own == kFollowProcessLog || priority <= own);
    }
    // make() runs only when the level is enabled and returns the message.
    template <class Make>
    void log(int priority, Make&& make) const {
        if (isEnabled(priority)) kestros::log::write(priority, name_ + ": " + std::forward<Make>(make)());
    }

private:
    explicit GeoLogFacility(std::string name) : name_(std::move(name)) {}
    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::unique_ptr<GeoLogFacility>> facilities;
    };
    static Registry& registry() {
        static Registry r;
        return r;
    }

    std::string name_;
    std::atomic<int> level_{kFollowProcessLog};
};

}  // namespace kestros::maps
