// The security library loaded by path: a thin shell over the keychain and the entitlements of the
// program that loads it.
#include <cstdint>

#include "kestros/keychain/Keychain.h"
#include "kestros/keychain/SecurityLibrary.h"

// C linkage keeps the names unmangled and default visibility keeps them in the dynamic symbol
// table, so a program can look them up by name.
#define KESTROS_EXPORT extern "C" __attribute__((visibility("default")))

using kestros::plist::Value;
namespace kc = kestros::keychain;

// The extern "C" also gives these const variables external linkage, which a namespace-scope const
// would not have in C++. A lookup yields the variable's address, so it takes one dereference to
// reach the string.
KESTROS_EXPORT const char* const kSecClass = kc::kClass;
KESTROS_EXPORT const char* const kSecAttrAccessGroup = kc::kAccessGroup;
KESTROS_EXPORT const char* const kSecAttrService = kc::kService;
KESTROS_EXPORT const char* const kSecClassGenericPassword = kc::kClassGenericPassword;
KESTROS_EXPORT const char* const kSecReturnData = kc::kReturnData;
KESTROS_EXPORT const char* const kSecValueData = kc::kValueData;
KESTROS_EXPORT const char* const kSecAttrAccessible = kc::kAccessible;
KESTROS_EXPORT const char* const kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly =
    kc::kAccessibleWhenPasscodeSetThisDeviceOnly;

namespace {
// The process's own task: one object, never released.
struct SelfTask {};
// Only its address matters: it is the handle that SecTaskCopyValueForEntitlement compares with.
SelfTask gSelf;
}  // namespace

KESTROS_EXPORT int32_t SecItemCopyMatching(const void* query, void** result) {
    if (result) *result = nullptr;
    if (!query) return kc::errSecParam;
    Value found;
    kc::OSStatus status = kc::copyMatching(*static_cast<const Value*>(query), result ? &found : nullptr);
    // A query with neither return key succeeds with a null value; the caller then gets a null
    // pointer and has nothing to delete.
    if (status == kc::errSecSuccess && result && !found.isNull()) *result = new Value(std::move(found));
    return status;
}

KESTROS_EXPORT int32_t SecItemAdd(const void* attributes, void** result) {
    if (result) *result = nullptr;
    if (!attributes) return kc::errSecParam;
    return kc::add(*static_cast<const Value*>(attributes));
}

KESTROS_EXPORT int32_t SecItemDelete(const void* query) {
    if (!query) return kc::errSecParam;
    return kc::deleteItems(*static_cast<const Value*>(query));
}

KESTROS_EXPORT void* SecTaskCreateFromSelf(const void*) { return &gSelf; }

KESTROS_EXPORT void* SecTaskCopyValueForEntitlement(void* task, const void* entitlement, void** error) {
    if (error) *error = nullptr;
    // A foreign task, a missing name and an absent entitlement all give null, and error stays null
    // in each case.
    if (task != &gSelf || !entitlement) return nullptr;
    auto value = kc::selfEntitlementValue(static_cast<const char*>(entitlement));
    return value ? new Value(std::move(*value)) : nullptr;
}
