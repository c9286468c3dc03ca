#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/keychain/Keychain.h"
#include "kestros/keychain/SecurityLibrary.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using plist::Value;
namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"SecItemCopyMatching", "SecItemAdd", "SecItemDelete", "SecTaskCreateFromSelf",
                              "SecTaskCopyValueForEntitlement", "kSecClass", "kSecAttrAccessGroup",
                              "kSecAttrService", "kSecClassGenericPassword", "kSecReturnData", "kSecValueData",
                              "kSecAttrAccessible", "kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly"};

using CopyMatching = int32_t (*)(const void*, void**);
using Add = int32_t (*)(const void*, void**);
using Delete = int32_t (*)(const void*);
using CreateTask = void* (*)(const void*);
using CopyEntitlement = void* (*)(void*, const void*, void**);

class SecurityLibraryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        const fs::path library = root::path(keychain::kSecurityLibraryPath);
        fs::create_directories(library.parent_path());
        fs::copy_file(KESTROS_SECURITY_LIBRARY, library);
        handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (handle) ::dlclose(handle);
        DeviceTest::TearDown();
    }
    template <class T>
    T symbol(const char* name) {
        return reinterpret_cast<T>(::dlsym(handle, name));
    }
    const char* constant(const char* name) { return *symbol<const char* const*>(name); }

    void* handle = nullptr;
};

}  // namespace

TEST_F(SecurityLibraryTest, ExportsEveryNameLookedUpAndNoOthers) {
    for (const char* name : kNames) EXPECT_NE(::dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(::dlsym(handle, "SecItemUpdate"), nullptr);
    EXPECT_STREQ(constant("kSecClassGenericPassword"), keychain::kClassGenericPassword);
    EXPECT_STREQ(constant("kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly"),
                 keychain::kAccessibleWhenPasscodeSetThisDeviceOnly);
}

TEST_F(SecurityLibraryTest, ItemCallsReachTheKeychainOnlyWhilePasscodeIsSet) {
    auto copy = symbol<CopyMatching>("SecItemCopyMatching");
    auto add = symbol<Add>("SecItemAdd");
    auto remove = symbol<Delete>("SecItemDelete");
    auto dictionary = [&](std::vector<plist::Entry> more) {
        std::vector<plist::Entry> entries{{constant("kSecClass"), Value(constant("kSecClassGenericPassword"))},
                                          {constant("kSecAttrAccessGroup"), Value("com.quillon.quillonqvt")},
                                          {constant("kSecAttrService"), Value("com.quillon.quillonqvt")}};
        entries.insert(entries.end(), more.begin(), more.end());
        return Value::dictionary(std::move(entries));
    };
    Value query = dictionary({});
    Value item = dictionary({{constant("kSecValueData"), Value::data(plist::Bytes{1, 2, 3, 4, 5, 6, 7, 8})},
                             {constant("kSecAttrAccessible"), Value(constant("kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly"))}});
    Value read = dictionary({{constant("kSecReturnData"), Value(true)}});

    // Without a passcode such an item cannot be added.
    EXPECT_EQ(add(&item, nullptr), keychain::errSecInteractionNotAllowed);
    ASSERT_TRUE(security::keybag::setPasscode("4711").ok());
    void* found = nullptr;
    EXPECT_EQ(copy(&read, &found), keychain::errSecItemNotFound);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(add(&item, nullptr), keychain::errSecSuccess);
    ASSERT_EQ(copy(&read, &found), keychain::errSecSuccess);
    ASSERT_NE(found, nullptr);
    std::unique_ptr<Value> value(static_cast<Value*>(found));
    EXPECT_EQ(value->dataValue(), (plist::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(remove(&query), keychain::errSecSuccess);
    EXPECT_EQ(remove(&query), keychain::errSecItemNotFound);
    EXPECT_EQ(copy(nullptr, &found), keychain::errSecParam);
}

TEST_F(SecurityLibraryTest, TheOwnTaskAnswersTheProcessEntitlements) {
    auto create = symbol<CreateTask>("SecTaskCreateFromSelf");
    auto entitlement = symbol<CopyEntitlement>("SecTaskCopyValueForEntitlement");
    void* task = create(nullptr);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(entitlement(task, "keychain-access-groups", nullptr), nullptr);
    keychain::setSelfEntitlementsForTesting(
        Value::dictionary({{"keychain-access-groups", Value::array({Value("com.quillon.quillonqvt")})}}));
    std::unique_ptr<Value> groups(static_cast<Value*>(entitlement(task, "keychain-access-groups", nullptr)));
    ASSERT_NE(groups, nullptr);
    ASSERT_TRUE(groups->isArray());
    EXPECT_EQ(groups->get(size_t(0))->stringValue(), "com.quillon.quillonqvt");
    EXPECT_EQ(entitlement(task, "other", nullptr), nullptr);
    int other = 0;
    EXPECT_EQ(entitlement(&other, "keychain-access-groups", nullptr), nullptr);
}
