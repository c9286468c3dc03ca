#pragma once

#include <string>

#include "kestros/plist/Value.h"
#include "kestros/security/Status.h"

// The device keychain: items kept in <root>/var/Keychains/keychain.db (SQLite), their secret data
// sealed with AES-256-GCM under <root>/var/Keychains/keychain.key; a process running as a device
// account other than root keeps its own pair under <home>/Library/Keychains. Calls take query and attribute
// dictionaries (kestros::plist::Value) with the keys below and answer the platform's status
// codes. Any process of the device may call them at any time from any thread; SQLite serialises
// writers across processes.
//
// Attribute keys and their value types:
//   "class"  string, required: "genp" (generic password) is the only class for now
//   "svce"   string  service            "acct"  string  account
//   "agrp"   string  access group       "labl"  string  label
//   "gena"   data (a string is taken as its UTF-8 bytes)  generic attribute
//   "pdmn"   string  accessibility, one of the kAccessible... values (default "when unlocked")
//   "cdat"/"mdat" dates, creation and modification, set by the keychain and returned only
//   "v_Data" data (or a string, as UTF-8) the secret, at most kMaxDataBytes
// Query-only keys:
//   "r_Data" true: return the data      "r_Attributes" true: return the attributes
//   "m_Limit" "m_LimitOne" (default), "m_LimitAll", or a positive number
// An unknown key or a value of the wrong type answers errSecParam.
//
// Results of copyMatching: with r_Attributes, a dictionary of the attributes (plus "v_Data" when
// r_Data is set too); with r_Data alone, the data; with neither, nothing (success and a null
// result). For m_LimitAll or a number above one, an array of those, in the order the items were
// added.
//
// Lock state (see KeyBag.h): an item whose accessibility is "when unlocked" cannot be added,
// read or changed while the device is locked, one "after first unlock" not before the first
// unlock since boot (errSecInteractionNotAllowed); "always" items always can. copyMatching leaves
// out the items it may not return and answers errSecInteractionNotAllowed only when that leaves
// none. Deleting is always allowed.
namespace kestros::keychain {

using security::OSStatus;
using security::errSecSuccess;
using security::errSecParam;
using security::errSecDuplicateItem;
using security::errSecItemNotFound;
using security::errSecInteractionNotAllowed;
using security::errSecNotAvailable;
using security::errSecDecode;

inline constexpr const char* kClass = "class";
inline constexpr const char* kClassGenericPassword = "genp";
inline constexpr const char* kService = "svce";
inline constexpr const char* kAccount = "acct";
inline constexpr const char* kAccessGroup = "agrp";
inline constexpr const char* kGeneric = "gena";
inline constexpr const char* kLabel = "labl";
inline constexpr const char* kAccessible = "pdmn";
inline constexpr const char* kCreationDate = "cdat";
inline constexpr const char* kModificationDate = "mdat";
inline constexpr const char* kValueData = "v_Data";
inline constexpr const char* kReturnData = "r_Data";
inline constexpr const char* kReturnAttributes = "r_Attributes";
inline constexpr const char* kMatchLimit = "m_Limit";
inline constexpr const char* kMatchLimitOne = "m_LimitOne";
inline constexpr const char* kMatchLimitAll = "m_LimitAll";

// Accessibility values.
inline constexpr const char* kAccessibleWhenUnlocked = "ak";
inline constexpr const char* kAccessibleAfterFirstUnlock = "ck";
inline constexpr const char* kAccessibleAlways = "dk";
inline constexpr const char* kAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr const char* kAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr const char* kAccessibleAlwaysThisDeviceOnly = "dku";
// Only while a passcode is set and the device is unlocked.
inline constexpr const char* kAccessibleWhenPasscodeSetThisDeviceOnly = "akpu";

inline constexpr size_t kMaxDataBytes = 1u << 20;

// errSecDuplicateItem when an item of the class with the same service, account and access group
// exists.
OSStatus add(const plist::Value& attributes);
// errSecItemNotFound when nothing matches. result may be null when the caller wants no result.
OSStatus copyMatching(const plist::Value& query, plist::Value* result);
// Applies changes (attributes and/or "v_Data") to every matching item; errSecItemNotFound when
// nothing matches, errSecDuplicateItem when a change would give two items the same identity
// (then nothing is changed).
OSStatus update(const plist::Value& query, const plist::Value& changes);
// errSecItemNotFound when nothing matched.
OSStatus deleteItems(const plist::Value& query);

// A one-line description of an attribute dictionary or query for logs: values of "v_Data" show
// as "<hidden>", generic attributes only by their size.
std::string describe(const plist::Value& item);

// Test hook: closes this process's database and forgets the loaded key, so the next call opens
// both again (as a new process would).
void closeForTests();

}  // namespace kestros::keychain
