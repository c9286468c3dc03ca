#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"

// Named caches kept in the device keychain (service "Telvane", account = the cache name), so
// that a few components' state survives restarts. Each cache holds two values: the item's
// generic attribute and its data.

// Result codes of the reads.
enum KeychainCacheResult : int {
    kKeychainCacheFound = 0,
    kKeychainCacheNotFound = 1,      // or the read failed
    kKeychainCacheUnavailable = 2,   // the keychain cannot be used now (status -34019)
};

inline constexpr const char* kKeychainCacheService = "Telvane";

int readKeychainCache(const std::string& name, std::optional<kestros::plist::Value>* outGeneric,
                      std::optional<kestros::plist::Value>* outData);
// Both texts are set only when both stored values are valid UTF-8.
int readKeychainCacheStrings(const std::string& name, std::string* outText1, std::string* outText2);
// Every item whose generic attribute is the UTF-8 bytes of generic: (account, data as text).
int readKeychainCacheArray(const std::optional<std::string>& generic,
                           std::vector<std::pair<std::string, std::string>>* out);
// Null values are refused before anything is touched, so the stored item stays.
bool writeKeychainCache(const std::string& name, const kestros::plist::Value* generic,
                        const kestros::plist::Value* data);
bool writeKeychainCacheStrings(const std::string& name, const std::string& text1, const std::string& text2);
// True when the item is gone afterwards (also when there was none).
bool clearKeychainCache(const std::string& name);

// Names of the sources of a carrier-setting value, for logs; "" for any other value.
const char* getCarrierSettingValueSourceName(int source);

// Strict UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool isValidUtf8(const std::vector<uint8_t>& bytes);
