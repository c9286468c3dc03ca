#pragma once

// An app extension: a ".appex" in a parent bundle's "PlugIns", validated against its extension
// point; and the installer's reading and writing of property-list files.

#include "kestros/plist/Serialization.h"
#include "placerd/daemon/PLNExecutableBundle.h"

inline constexpr const char* PLNVantleKitExtensionPoint = "com.quillon.vantlekit";

class PLNPluginKitPluginBundle : public PLNExecutableBundle {
public:
    static Result<std::shared_ptr<PLNPluginKitPluginBundle>> bundleForURL(const fs::path& url,
                                                                          const std::shared_ptr<PLNBundle>& parent);
    bool usesPluginDataContainer() const override { return true; }

    std::optional<std::string> extensionPointIdentifier();
    std::optional<PLNValue> extensionAttributes();
    bool isVantleKitExtension();
    Result<std::shared_ptr<PLNExecutableBundle>> vantleKitAppBundle();
    static PLNValue overlayDictionary(const PLNValue& overlay, const PLNValue& base);
    Result<PLNValue> overlaidInfoPlist();
    Status validateQPCServiceWithOverlaidDictionary(const PLNValue& overlaid);
    Status validateNSExtensionWithOverlaidDictionary(const PLNValue& overlaid);
    Status validateBundleMetadata();
    Result<std::shared_ptr<PLNDataContainer>> dataContainerCreatingIfNeeded(bool create, bool makeLive, bool* created) override;
    const std::string& parentBundleID() const { return parentBundleID_; }

private:
    friend class PLNBundle;
    std::optional<PLNValue> overlaidInfoPlist_;
    std::optional<std::string> extensionPointIdentifier_;
    std::optional<PLNValue> extensionAttributes_;
    std::string parentBundleID_;
};

// Property-list files: a dictionary or the general domain's error 2048.
inline constexpr int64_t PLNPropertyListReadCorruptError = 2048;
Result<PLNValue> PLN_dictionaryWithContentsOfURL(const fs::path& url);
// Write options, handed to the serialisation and to the data write alike: atomic replaces the
// file in one step; without-overwriting refuses a path that already holds something.
enum PLNDataWritingOptions : uint64_t {
    PLNDataWritingAtomic = 1,
    PLNDataWritingWithoutOverwriting = 2,
};
Status PLN_writeToURL(const PLNValue& dictionary, const fs::path& url, kestros::plist::Format format,
                      uint64_t options = PLNDataWritingAtomic);
