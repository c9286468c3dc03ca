#pragma once

// Code-signature verification through the platform's signature library, and the check that a
// wrist app's main executable is the platform's stub. A signature that does not verify refuses.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "placerd/daemon/PLNErrors.h"

class PLNExecutableBundle;

inline constexpr const char* PLNLibSGVErrorNumberKey = "LibSGVErrorNumber";
inline constexpr uint32_t PLNSGVGenericError = 0xE8008001;

class PLNCodeSigningInfo {
public:
    PLNCodeSigningInfo(std::string signerIdentity, std::string codeInfoIdentifier, std::optional<PLNValue> entitlements,
                       bool validatedByProfile = false, bool isAdHocSigned = false, bool validatedByUPP = false)
        : signerIdentity_(std::move(signerIdentity)), codeInfoIdentifier_(std::move(codeInfoIdentifier)),
          entitlements_(std::move(entitlements)), validatedByProfile_(validatedByProfile),
          validatedByUPP_(validatedByUPP), isAdHocSigned_(isAdHocSigned) {}
    const std::string& signerIdentity() const { return signerIdentity_; }
    const std::string& codeInfoIdentifier() const { return codeInfoIdentifier_; }
    const std::optional<PLNValue>& entitlements() const { return entitlements_; }
    // Authorised by a developer's certificate rather than by the platform's own signing.
    bool validatedByProfile() const { return validatedByProfile_; }
    bool validatedByUPP() const { return validatedByUPP_; }
    // Signed without any certificate.
    bool isAdHocSigned() const { return isAdHocSigned_; }

    PLNValue toValue() const;
    static std::shared_ptr<PLNCodeSigningInfo> fromValue(const PLNValue& v);

private:
    std::string signerIdentity_;
    std::string codeInfoIdentifier_;
    std::optional<PLNValue> entitlements_;
    bool validatedByProfile_ = false;
    bool validatedByUPP_ = false;
    bool isAdHocSigned_ = false;
};

// Packed CPU type -> 20-byte digest.
using PLNSliceHashes = std::map<uint64_t, std::vector<uint8_t>>;

class PLNCodeSigningVerifier {
public:
    explicit PLNCodeSigningVerifier(std::shared_ptr<PLNExecutableBundle> bundle);
    static std::shared_ptr<PLNCodeSigningVerifier> codeSigningVerifierForBundle(std::shared_ptr<PLNExecutableBundle> b) {
        return std::make_shared<PLNCodeSigningVerifier>(std::move(b));
    }

    bool allowAdhocSigning() const { return allowAdhocSigning_; }
    void setAllowAdhocSigning(bool v) { allowAdhocSigning_ = v; }
    bool logResourceVerificationErrors() const { return logResourceVerificationErrors_; }
    void setLogResourceVerificationErrors(bool v) { logResourceVerificationErrors_ = v; }
    bool validateResources() const { return validateResources_; }
    void setValidateResources(bool v) { validateResources_ = v; }
    std::shared_ptr<PLNCodeSigningInfo> signingInfo() const { return signingInfo_; }

    Status validateWithError();

    static std::string errorStringForSGVError(int32_t code);
    struct Options {
        bool signatureOnly = true;
        bool logResourceErrors = true;
        bool allowAdhoc = false;
        bool softwareCertificate = false;
    };
    struct ValidationInfo {
        std::string identifier;
        PLNValue entitlements;
        std::optional<std::string> certificateSubject;
        bool makerSigned = false;
    };
    static Result<ValidationInfo> validateSignatureAndCopyInfoForURL(const fs::path& url, const Options& options);
    static Status validateVantleKitV1StubExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle);
    static Status validateVantleKitV2StubExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle);
    static Status validateBundleExecutable(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                           const std::optional<fs::path>& stub, const PLNSliceHashes& trustedHashes,
                                           const std::optional<std::string>& sectionName,
                                           const std::optional<std::string>& signingIdentifier);
    static Status validateStubSignature(const fs::path& stub, const std::string& signingID);
    // The shipped digests of each generation's stub (one entry, 32-bit Arm v7k), built once.
    static PLNSliceHashes builtInStubHashes(int generation);
    // Tests judge against their own stub's digests; nullopt puts the shipped ones back.
    static void setBuiltInStubHashesForTests(int generation, std::optional<PLNSliceHashes> hashes);

private:
    std::shared_ptr<PLNExecutableBundle> bundle_;
    bool allowAdhocSigning_ = false;
    bool logResourceVerificationErrors_ = true;
    bool validateResources_ = false;
    std::shared_ptr<PLNCodeSigningInfo> signingInfo_;
};
