#pragma once

// Names of the calendar database's notifications.
//
// The system-wide ones travel on the distributed centre (kestros::notify::DistributedCenter::
// defaultCenter()), so every process that holds calendar data hears them, its own posts included:
// - kCalDatabaseChangedNotification: posted by the calendar database after every save, with the
//   writer's identity as the object string (kCalDatabaseWriterObjectPrefix + pid + "-" + instance);
//   a database instance of another process reloads the store file on it;
// - kCalEventOccurrenceCacheChangedNotification: the occurrences of events changed without a
//   database save; posted by CalDatabase::postOccurrenceCacheChanged (`kestrosctl calendar
//   occurrence-cache-changed`);
// - kCalSyncClientBeginningMultiSaveNotification / kCalSyncClientFinishedMultiSaveNotification: a
//   sync client starts / ends a run of several saves (`kestrosctl calendar sync-begin|sync-end`, and
//   CalDatabase::beginMultiSave/endMultiSave).
//
// The in-process ones go to kestros::notify::NotificationCenter::defaultCenter():
// - kCalStoreChangedNotification: posted by every open CalStore, with the store as the object,
//   after any change of the database it reads (a save in this process or a reload of another
//   process's save). No user information.

namespace kestros::calendar {

inline constexpr char kCalDatabaseChangedNotification[] = "com.quillon.calendar.database.changed";
inline constexpr char kCalEventOccurrenceCacheChangedNotification[] = "com.quillon.calendar.occurrencecache.changed";
inline constexpr char kCalSyncClientBeginningMultiSaveNotification[] = "com.quillon.calendar.sync.beginningmultisave";
inline constexpr char kCalSyncClientFinishedMultiSaveNotification[] = "com.quillon.calendar.sync.finishedmultisave";

// Object string of a database-changed post: this prefix, the writer's pid, "-", its instance number.
inline constexpr char kCalDatabaseWriterObjectPrefix[] = "calendar-db-";

inline constexpr char kCalStoreChangedNotification[] = "CalStoreChangedNotification";

}  // namespace kestros::calendar
