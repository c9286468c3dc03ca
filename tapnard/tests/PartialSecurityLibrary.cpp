// A security library that lacks the last of the names looked up.
#include <cstdint>

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {
int gCalls = 0;
}  // namespace

EXPORTED const char* const kSecClass = "class";
EXPORTED const char* const kSecAttrAccessGroup = "agrp";
EXPORTED const char* const kSecAttrService = "svce";
EXPORTED const char* const kSecClassGenericPassword = "genp";
EXPORTED const char* const kSecReturnData = "r_Data";
EXPORTED const char* const kSecValueData = "v_Data";
EXPORTED const char* const kSecAttrAccessible = "pdmn";

EXPORTED int32_t SecItemCopyMatching(const void*, void**) { return ++gCalls, -25300; }
EXPORTED int32_t SecItemAdd(const void*, void**) { return ++gCalls, 0; }
EXPORTED int32_t SecItemDelete(const void*) { return ++gCalls, 0; }
EXPORTED void* SecTaskCreateFromSelf(const void*) { return ++gCalls, &gCalls; }
EXPORTED void* SecTaskCopyValueForEntitlement(void*, const void*, void**) { return ++gCalls, nullptr; }
