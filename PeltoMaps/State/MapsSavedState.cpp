/*
 * Stores the state record as plain serialized bytes in the user defaults and rebuilds it from
 * there. Restoring always yields a usable record: a missing value, one of another type or one that
 * does not parse leads to the same fresh record. A record that does parse passes through one
 * correction, of its camera heading, before it is returned.
 */
#include "PeltoMaps/State/MapsSavedState.h"

#include <cfloat>
#include <cmath>

#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"

namespace peltomaps::MapsSavedState {

namespace {

MapsActivity freshActivity() {
    MapsActivity activity;
    kestros::maps::URLOptions options;
    options.userTrackingMode = 1;
    activity.setDisplayOptions(options);
    return activity;
}

}  // namespace

kestros::Status archiveActivity(const MapsActivity& activity) {
    return kestros::prefs::UserDefaults::standard().setObject(kestros::plist::Value::data(activity.data()),
                                                              kMapsActivityDefaultsKey);
}

MapsActivity restoreActivity() {
    const auto stored = kestros::prefs::UserDefaults::standard().objectForKey(kMapsActivityDefaultsKey);
    if (!stored) return freshActivity();
    // The type is checked before dataValue() is asked for, since the defaults can hold other kinds
    // of value under this key.
    if (stored->type() != kestros::plist::Type::Data) {
        KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: saved state under \"{}\" is no data: dropped",
                    kMapsActivityDefaultsKey);
        return freshActivity();
    }
    auto activity = MapsActivity::initWithData(stored->dataValue());
    if (!activity) {
        KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: saved state dropped: {}", activity.error().description());
        return freshActivity();
    }
    if (activity->hasDisplayOptions() && activity->displayOptions()->camera) {
        auto options = *activity->displayOptions();
        auto& heading = options.camera->heading;
        // The map opens facing north unless the saved heading is practically north already; a
        // heading that is no number is no direction either.
        if (heading && !(std::fabs(*heading) <= double(FLT_EPSILON))) {
            heading = 0.0;
            activity->setDisplayOptions(std::move(options));
        }
    }
    return std::move(*activity);
}

}  // namespace peltomaps::MapsSavedState
