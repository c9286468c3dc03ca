#pragma once

// The security library that programs load by its fixed path and whose names they look up one by
// one: item calls over the device keychain and the entitlements of the calling process itself.
// It takes the keychain and the entitlement lookup from the program that loads it (exported
// symbols), so that it works on that process's keychain state.
//
//   int32_t SecItemCopyMatching(const void* query, void** result)
//   int32_t SecItemAdd(const void* attributes, void** result)
//   int32_t SecItemDelete(const void* query)
//   void*   SecTaskCreateFromSelf(const void* allocator)
//   void*   SecTaskCopyValueForEntitlement(void* task, const void* entitlement, void** error)
//
// Queries and attributes are `const kestros::plist::Value*` dictionaries keyed by the constants'
// strings; an entitlement name is a `const char*`. A result (when asked for) and an entitlement
// value are `kestros::plist::Value*` made with new, which the caller deletes; no value is null.
// The task is the process's own, lives as long as the library and needs no release.
// The constants are `const char* const` variables: kSecClass, kSecAttrAccessGroup,
// kSecAttrService, kSecClassGenericPassword, kSecReturnData, kSecValueData, kSecAttrAccessible,
// kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly (their values are the keychain's keys).
#include <optional>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::keychain {

// Under the device root.
inline constexpr const char* kSecurityLibraryPath = "/System/Library/Frameworks/Security.framework/Security";

// The value of one of this process's own entitlements, or nothing: the entitlements table's entry
// for the program this process runs, or what a test set.
std::optional<plist::Value> selfEntitlementValue(std::string_view entitlement);
// Tests: the entitlements this process has (a dictionary); nullopt goes back to the table.
void setSelfEntitlementsForTesting(std::optional<plist::Value> entitlements);

}  // namespace kestros::keychain
