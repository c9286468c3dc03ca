#pragma once
// One carrier bundle on disk and the two links through which the system reaches it: the bundle
// link ("<mobile home>/Library/Carrier Bundle.bundle" and the like) and the preference link of
// its domain, which points at the carrier file in use.
#include <optional>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/plist/Value.h"

// The trust set whose keys sign carrier bundles.
inline constexpr const char* kCarrierBundleTrustSet = "CarrierBundleSigners";
inline constexpr const char* kCarrierFileName = "carrier.plist";

// True when the bundle's signature covers every file and verifies against a carrier-bundle
// signer of the device root; with validateSimList also the carrier dictionary must equal the
// bundle's signed carrier file.
bool verifyCarrierBundleSignature(const std::string& bundlePath, const std::optional<kestros::plist::Value>& carrier,
                                  bool validateSimList);

class BundleFile {
public:
    void setFromLink(const std::string& linkPath, const std::string& preferencesFile);
    void setMatchedPath(const std::string& path);
    void setCarrierPlist(const std::string& path) { carrierPlist_ = path; }
    void setOverlayMask(uint32_t mask) { overridden_ = mask; }
    void addOverlay(uint32_t mask) { overridden_ |= mask; }
    void setVerificationResult(int result) { verification_ = result; }
    void setTechType(BundleTechnologyType type) { techType_ = type; }

    const std::string& getMatchedPath() const { return matchedPath_; }
    const std::string& getResolvedPath() const { return resolvedPath_; }
    const std::string& getLinkingPath() const { return linkingPath_; }
    const std::string& getPreferencesFile() const { return preferencesFile_; }
    const std::string& getCarrierPlist() const { return carrierPlist_; }
    uint32_t getOverlayMask() const { return overridden_; }
    BundleTechnologyType getTechType() const { return techType_; }
    int getVerificationResult() const { return verification_; }
    const std::optional<std::string>& getVersion() const { return version_; }

    std::string getBundleFileName() const;
    std::optional<std::string> copyMatchedBundleVersion() const;
    static std::optional<std::string> copyBundleID(const std::string& bundlePath);
    bool isDefaultBundle() const;
    bool isUnknownBundle() const;
    bool isWithin(const std::string& folder) const;
    bool linksExist() const;
    bool establishLinks(const std::string& linkPath, const std::string& preferencesFile);
    bool remove(const std::string& domain);
    bool removeFailedBundle();
    bool verify();
    BundleChangeType compare(const BundleFile& candidate) const;
    std::string print(bool brief) const;
    void dump(bool brief, bool loud) const;
    void reset();

    MatchedBundle toMatchedBundle() const;

private:
    std::string matchedPath_;
    std::string resolvedPath_;
    std::string linkingPath_;
    std::string preferencesFile_;
    std::string carrierPlist_;
    uint32_t overridden_ = 0;
    BundleTechnologyType techType_ = kBundleTechnologyTypeUnknown;
    int verification_ = 2;
    std::optional<std::string> version_;
};
