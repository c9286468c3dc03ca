#pragma once

// Preference domains: property-list files per user and host, with a read-only managed layer, the
// any-application (global) domain and an in-memory registration domain.
//
// Files (paths under the device root):
//   user U, any host       <home of U>/Library/Preferences/<domain>.plist
//   user U, current host   <home of U>/Library/Preferences/ByHost/<domain>.<hostId>.plist
//   any user, any host     /Library/Preferences/<domain>.plist
//   any user, current host /Library/Preferences/ByHost/<domain>.<hostId>.plist
//   managed (read-only)    /Library/Managed Preferences/<user>/<domain>.plist
// The any-application domain is the file ".GlobalPreferences".
//
// App values (copyAppValue and friends, UserDefaults) search managed, then the app domain
// (current user, any host), then the any-application domain (current user, any host), then the
// registration domain. copyValue/setValue address exactly one file, with no layering.
//
// Each domain is read once and cached; synchronize() re-reads it when the file changed (inode,
// size or modification time). Writes go through to the file at once: under an exclusive flock on
// "<file>.lock" the file is re-read, this process's changed keys are applied on top and the
// result is written as a binary property list (mode 0600) and renamed into place. A write that
// fails keeps the change pending; the next write or synchronize of that domain tries again. So
// keys this process set or removed win and everything else comes from the file. XML files are
// read too.
//
// A file that does not decode reads as empty and is renamed to "<file>.corrupt" (or
// "<file>.corrupt.N" when that exists), with an error in the system log.
//
// After each successful write "kestros.prefs.changed.<domain>" is posted with notify_post.
// Components that announce their own notification names post them themselves.
//
// Thread-safe: one lock guards the process's cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::prefs {

using plist::Value;

// Domain, user and host designators. A domain is otherwise a name such as "com.quillon.shell"
// (no "/", not "." or "..", no NUL, at most kMaxDomainLength bytes); a user is otherwise a
// device account name ("mobile", "_wireless").
inline constexpr const char* kCurrentApplication = "kestros.prefs.CurrentApplication";
inline constexpr const char* kAnyApplication = "kestros.prefs.AnyApplication";
inline constexpr const char* kGlobalDomainFile = ".GlobalPreferences";  // same as kAnyApplication
inline constexpr const char* kCurrentUser = "kestros.prefs.CurrentUser";
inline constexpr const char* kAnyUser = "kestros.prefs.AnyUser";
inline constexpr const char* kCurrentHost = "kestros.prefs.CurrentHost";
inline constexpr const char* kAnyHost = "kestros.prefs.AnyHost";

inline constexpr size_t kMaxDomainLength = 200;
// Larger files are treated as corrupt (kept aside), so a stray file cannot exhaust memory.
inline constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

// Errors in this domain (POSIX errors of the file system come through as they are).
inline constexpr const char* kErrorDomain = "kestros.prefs";
enum class ErrorCode : int64_t {
    InvalidDomain = 1,
    UnknownUser = 2,
    ReadOnly = 3,  // writes to the managed layer are refused
    InvalidKey = 4,
};

// The process's user for kCurrentUser: "mobile" unless set. An unknown account is refused.
Status setCurrentUser(std::string_view userName);
std::string currentUser();
// The process's application domain for kCurrentApplication: set, else env KESTROS_BUNDLE_ID,
// else the program name.
void setCurrentApplication(std::string_view domain);
std::string currentApplication();
// The host identifier of ByHost file names: a UUID made once per device root and kept in
// <root>/var/db/kestros/hostid.
std::string hostId();

// The file of a domain for a user and host (designators resolved).
Result<std::filesystem::path> domainPath(std::string_view domain, std::string_view user = kCurrentUser,
                                         std::string_view host = kAnyHost);
// The managed file of a domain for the current user.
Result<std::filesystem::path> managedPath(std::string_view domain);
// "kestros.prefs.changed.<domain>" (designators resolved).
std::string changeNotificationName(std::string_view domain);

// App values.
std::optional<Value> copyAppValue(std::string_view key, std::string_view domain = kCurrentApplication);
// No value removes the key.
Status setAppValue(std::string_view key, std::optional<Value> value,
                   std::string_view domain = kCurrentApplication);
// True for a boolean true, a non-zero number or the strings "YES"/"true"/"1" (any case);
// keyExists tells whether the key held something readable as a boolean.
bool getAppBooleanValue(std::string_view key, std::string_view domain, bool* keyExists = nullptr);
// Numbers (reals truncated) and strings of decimal digits; 0 otherwise.
int64_t getAppIntegerValue(std::string_view key, std::string_view domain, bool* keyExists = nullptr);
bool appSynchronize(std::string_view domain = kCurrentApplication);

// One file, no layering.
std::optional<Value> copyValue(std::string_view key, std::string_view domain, std::string_view user,
                               std::string_view host);
Status setValue(std::string_view key, std::optional<Value> value, std::string_view domain,
                std::string_view user, std::string_view host);
// Sets the entries of `toSet` and removes `toRemove` in one write.
Status setMultiple(const Value& toSet, const std::vector<std::string>& toRemove, std::string_view domain,
                   std::string_view user, std::string_view host);
// The values of `keys` that exist (all keys when empty), as a dictionary.
Value copyMultiple(const std::vector<std::string>& keys, std::string_view domain, std::string_view user,
                   std::string_view host);
// In file order.
std::vector<std::string> copyKeyList(std::string_view domain, std::string_view user, std::string_view host);
// Writes pending changes and re-reads the file when it changed. False when the domain is
// invalid or a pending change could not be written.
bool synchronize(std::string_view domain, std::string_view user, std::string_view host);

// Domains kept inside a container folder (an app's or an app group's data container, a real
// path): "<container>/Library/Preferences/<domain>.plist", the same file format, locking and
// caching as above. setContainerValues writes all entries in one write.
Result<std::filesystem::path> containerDomainPath(std::string_view domain, const std::filesystem::path& container);
std::optional<Value> copyContainerValue(std::string_view key, std::string_view domain,
                                        const std::filesystem::path& container);
Status setContainerValues(const Value& toSet, std::string_view domain, const std::filesystem::path& container);
bool synchronizeContainerDomain(std::string_view domain, const std::filesystem::path& container);

// The registration domain of the process: entries are merged in (later calls win per key).
void registerDefaults(const Value& dictionary);
Value registrationDomain();

// Everything an app-value read of this domain can see, merged by the search order.
Value copyAppDictionary(std::string_view domain = kCurrentApplication);

// Calls back on queue after every change notification of domain, once the domain was
// synchronised (current user, any host). Returns a token for stopObserving, or -1.
int observeDomain(std::string_view domain, dispatch::QueuePtr queue, std::function<void()> callback);
void stopObserving(int token);

// Test hook: forgets every cached domain, the registration domain and the process settings, as a
// new process would start.
void resetForTests();

}  // namespace kestros::prefs
