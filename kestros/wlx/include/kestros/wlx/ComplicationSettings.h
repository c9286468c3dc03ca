#pragma once

// The platform's complication settings, which the companion's preference sync keeps in step with
// the phone: the domain's definitions list each complication of the current face with whether it
// is active and the app that backs it.
//   "ComplicationDefinitions": [{"active": bool, "marionelIdentifier": app bundle identifier}, ...]

#include <set>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::wlx {

inline constexpr const char* kComplicationSettingsDomain = "com.quillon.pelto-complications";
inline constexpr const char* kComplicationDefinitionsKey = "ComplicationDefinitions";
inline constexpr const char* kComplicationActiveKey = "active";
inline constexpr const char* kComplicationAppIdentifierKey = "marionelIdentifier";
// The clock-face kit's picture of the active face (PNG), under the device root; the shell sends
// it to the phone whenever it changes.
inline constexpr const char* kActiveFaceSnapshotPath = "/var/mobile/Library/ClockFaces/ActiveFaceSnapshot.png";
// Posted in-process when that picture changed; "snapshotPath" names the file.
inline constexpr const char* kActiveFaceSnapshotDidChangeNotification = "PKCActiveFaceSnapshotDidChangeNotification";
inline constexpr const char* kActiveFaceSnapshotPathKey = "snapshotPath";

// The apps behind the active definitions. Entries that are no dictionary, are not active (a
// missing or non-boolean "active" is not) or name no app are skipped; a value that is no array
// has none.
std::set<std::string> activeComplicationApplicationBundleIdentifiers(const plist::Value& definitions);

// The same, read now from the current user's domain.
std::set<std::string> copyActiveComplicationApplicationBundleIdentifiers();

}  // namespace kestros::wlx
