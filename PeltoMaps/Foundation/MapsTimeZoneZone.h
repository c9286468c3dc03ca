#pragma once

// The ICU zone behind a TimeZone, for the app's own formatters (sources only, never a header of
// the app's interface).

#include <unicode/timezone.h>

#include <memory>
#include <mutex>
#include <string>

#include "PeltoMaps/Foundation/MapsTimeZone.h"

namespace peltomaps {

struct TimeZone::Zone {
    std::unique_ptr<icu::TimeZone> icu;
    std::string name;
    // ICU zones are not safe to read from two threads at once.
    mutable std::mutex mutex;
};

}  // namespace peltomaps
