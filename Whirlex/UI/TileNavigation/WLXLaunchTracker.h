/*
 * Declares the shared list of recent places, and a small template that keeps requesters in order.
 * Callers report arrivals to the tracker and ask it where to go on a return; the answer is out of
 * the list until its own arrival is reported. The tracker has no lock and its delayed save runs on
 * the main queue, so its calls belong there.
 */
#pragma once

// The places recently shown, most recent first, so that a crown double press goes back to the
// last one and returns cycle through them; saved to the shell's defaults at most every 5 s.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXUILastLaunchedApplicationsKey = "WLXUILastLaunchedApplications";
inline constexpr const char* kWLXUINumberLastLaunchedApplicationsKey = "WLXUINumberLastLaunchedApplications";

class WLXUIApplicationLaunchTracker : public WLXSharedComponent<WLXUIApplicationLaunchTracker> {
public:
    static constexpr const char* kComponentName = "WLXUIApplicationLaunchTracker";
    static constexpr double kSaveDelaySeconds = 5.0;
    ~WLXUIApplicationLaunchTracker();

    void arrivedAtLocation(const std::optional<std::string>& location);
    // Takes the answer out of the list; nullopt when no place but the one being left remains.
    std::optional<std::string> returnToLocationFromLocation(const std::optional<std::string>& leaving);
    std::optional<std::string> topLocation() const;
    bool isTracked(const std::string& bundleIdentifier) const;
    void applicationsRemoved(const std::vector<std::string>& bundleIdentifiers);
    const std::vector<std::string>& locations() const { return locations_; }
    size_t capacity() const { return capacity_; }
    void loadCapacity();

private:
    friend class WLXSharedComponent<WLXUIApplicationLaunchTracker>;
    WLXUIApplicationLaunchTracker();
    void saveDefaultsDelayed();
    void saveDefaults();

    std::vector<std::string> locations_;
    // At least 1 once loadCapacity has run.
    size_t capacity_ = 2;
    // Goes up with each save scheduled or done; a timer writes only if its number is still the
    // current one.
    uint64_t saveGeneration_ = 0;
    kestros::notify::ObserverToken usr1_;
};

// Requesters in order; the first is the frontmost.
template <class T>
class WLXOrderedRequesters {
public:
    std::optional<T> frontmostRequester() const {
        return requesters_.empty() ? std::nullopt : std::optional<T>(requesters_.front());
    }
    std::vector<T> requesters() const { return requesters_; }
    bool containsRequester(const T& r) const { return std::find(requesters_.begin(), requesters_.end(), r) != requesters_.end(); }
    // Goes to the back, so a new requester is frontmost only in an empty list; the same one added
    // twice stands there twice.
    void addRequester(T r) { requesters_.push_back(std::move(r)); }
    void removeRequester(const T& r) { std::erase(requesters_, r); }
    void prioritizeRequester(const T& r) {
        auto it = std::find(requesters_.begin(), requesters_.end(), r);
        if (it == requesters_.end()) return;
        // Copied out first, since erase invalidates the iterator: [a, b, c] with c prioritised
        // gives [c, a, b].
        T keep = *it;
        requesters_.erase(it);
        requesters_.insert(requesters_.begin(), std::move(keep));
    }

private:
    std::vector<T> requesters_;
};

}  // namespace whirlex
