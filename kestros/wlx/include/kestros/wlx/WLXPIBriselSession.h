#pragma once

// The plug-in library's shared session with the usage-prediction service: which bundles a client
// has in focus, the glances the wearer settled on, and the glance linger events of a recording
// session. The service keeps the linger events it is given in its store (a property-list file
// under the device root), where the service's other clients read them. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::wlx {

inline constexpr const char* kBriselGlanceDwellEventsPath = "/var/mobile/Library/Brisel/GlanceDwellEvents.plist";
// The store keeps the newest events up to this count.
inline constexpr size_t kBriselMaxStoredGlanceDwellEvents = 2000;
inline constexpr const char* kBriselErrorDomain = "com.quillon.Brisel";

// One rest on a glance: the glance's usage-prediction identifier, its start and (once it is
// closed) its end, in absolute time.
struct BriselGlanceLingerEvent {
    std::string bundle;
    double startDate = 0;
    std::optional<double> endDate;

    plist::Value toValue() const;
    // A record of the store; says what is missing or wrong.
    static Result<BriselGlanceLingerEvent> from(const plist::Value& value);
    std::string description() const;
    bool operator==(const BriselGlanceLingerEvent&) const = default;
};

// The store's bytes as events: records that do not read are dropped (and logged); a file that is
// no property list of an array is an error.
Result<std::vector<BriselGlanceLingerEvent>> decodeBriselGlanceDwellEvents(std::span<const uint8_t> bytes);
// The events in the store now (none when there is no store yet).
Result<std::vector<BriselGlanceLingerEvent>> readBriselGlanceDwellEvents();

class WLXPIBriselSession {
public:
    static WLXPIBriselSession& whirlexBriselSession();

    void setFocusedBundleIdentifiers(const std::string& client, std::optional<std::vector<std::string>> ids);
    std::optional<std::vector<std::string>> focusedBundleIdentifiers(const std::string& client) const;
    void recordGlanceVisit(const std::string& briselIdentifier);
    std::vector<std::string> visits() const;
    // Adds the events to the service's store. A store that cannot be read is kept aside (with
    // ".unreadable" appended) rather than overwritten.
    Status recordGlanceDwellEvents(const std::vector<BriselGlanceLingerEvent>& events);

    void resetForTests();

private:
    WLXPIBriselSession() = default;
    struct State;
    State& state() const;
};

}  // namespace kestros::wlx
