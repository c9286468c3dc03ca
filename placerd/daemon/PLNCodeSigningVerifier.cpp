#include "placerd/daemon/PLNCodeSigningVerifier.h"

#include <cstring>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/Encoding.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

using kestros::log::kDebug;
namespace cs = kestros::security::codesign;

namespace {

std::mutex& libraryMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// The signature-agnostic digests of the platform's stub executables, one 32-bit Arm v7k slice
// each, as shipped with each generation of wrist apps.
constexpr const char* kStubV1DigestBase64 = "lu27Fvm9U1PyHXdmPM4OIU5WBro=";
constexpr const char* kStubV2DigestBase64 = "Jns9U+vMND4LWnntYN4aA4RTOuE=";

PLNSliceHashes decodeStubTable(const char* base64) {
    auto digest = kestros::security::base64Decode(base64);
    PLNSliceHashes t;
    if (digest && digest->size() == 20) t[PLNSignatureAgnosticHasher::packedNumberForCPUType(12, 12)] = *digest;
    return t;
}

const PLNSliceHashes& shippedStubHashes(int generation) {
    static std::once_flag once1, once2;
    static PLNSliceHashes* v1 = nullptr;
    static PLNSliceHashes* v2 = nullptr;
    if (generation == 1) {
        std::call_once(once1, [] { v1 = new PLNSliceHashes(decodeStubTable(kStubV1DigestBase64)); });
        return *v1;
    }
    std::call_once(once2, [] { v2 = new PLNSliceHashes(decodeStubTable(kStubV2DigestBase64)); });
    return *v2;
}

// Tests put their own stub's digests in place of the shipped ones.
struct StubOverrides {
    std::mutex mutex;
    std::optional<PLNSliceHashes> generation[2];
};
StubOverrides& stubOverrides() {
    static auto* t = new StubOverrides;
    return *t;
}

std::string hex(const std::vector<uint8_t>& b) { return kestros::security::hexEncode(b); }

}  // namespace

PLNValue PLNCodeSigningInfo::toValue() const {
    kestros::plist::Dictionary d;
    d.set("SignerIdentity", PLNValue(signerIdentity_));
    d.set("CodeInfoIdentifier", PLNValue(codeInfoIdentifier_));
    if (entitlements_) d.set("Entitlements", *entitlements_);
    d.set("ValidatedByProfile", PLNValue(validatedByProfile_));
    d.set("ValidatedByUPP", PLNValue(validatedByUPP_));
    d.set("IsAdHocSigned", PLNValue(isAdHocSigned_));
    return d.freeze();
}

std::shared_ptr<PLNCodeSigningInfo> PLNCodeSigningInfo::fromValue(const PLNValue& v) {
    auto signer = v.getString("SignerIdentity");
    auto id = v.getString("CodeInfoIdentifier");
    if (!signer || !id) return nullptr;
    // Information stored before the flags were kept reads as neither profile-validated nor ad-hoc.
    return std::make_shared<PLNCodeSigningInfo>(*signer, *id, v.getDictionary("Entitlements"),
                                                PLNBooleanValue(v.get("ValidatedByProfile"), false),
                                                PLNBooleanValue(v.get("IsAdHocSigned"), false),
                                                PLNBooleanValue(v.get("ValidatedByUPP"), false));
}

PLNCodeSigningVerifier::PLNCodeSigningVerifier(std::shared_ptr<PLNExecutableBundle> bundle) : bundle_(std::move(bundle)) {}

std::string PLNCodeSigningVerifier::errorStringForSGVError(int32_t code) {
    const uint32_t u = uint32_t(code);
    const uint32_t system = u >> 26, subsystem = (u >> 14) & 0xFFF;
    if (system == 58 && subsystem == 2) return cs::errorText(u);
    if (system == 0 && subsystem == 3) {
        int err = int(u & 0x3FFF);
        return fmt::format("POSIX error {} ({})", err, strerror(err));
    }
    return fmt::format("Unknown error: 0x{:x}", u);
}

Result<PLNCodeSigningVerifier::ValidationInfo> PLNCodeSigningVerifier::validateSignatureAndCopyInfoForURL(const fs::path& url,
                                                                                                         const Options& o) {
    cs::ValidateOptions options;
    options.signatureOnly = o.signatureOnly;
    options.logResourceErrors = o.logResourceErrors;
    options.allowAdhoc = o.allowAdhoc;
    options.softwareCertificate = o.softwareCertificate;
    cs::ValidationInfo info;
    uint32_t code;
    {
        std::lock_guard lock(libraryMutex());
        PLNCPUMonitorOffScope monitorOff;
        code = cs::validate(url, options, &info);
    }
    if (code) {
        Error::UserInfo ui = PLNLegacyInfo("ApplicationVerificationFailed");
        ui[PLNLibSGVErrorNumberKey] = int64_t(code);
        return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 13, std::nullopt, ui,
                              fmt::format("Failed to verify code signature of {} : 0x{:08x} ({})", url.string(), code,
                                          errorStringForSGVError(int32_t(code))));
    }
    return ValidationInfo{info.identifier, info.entitlements, info.certificateSubject, info.makerSigned};
}

Status PLNCodeSigningVerifier::validateWithError() {
    Options o;
    o.signatureOnly = !validateResources_;
    o.logResourceErrors = logResourceVerificationErrors_;
    o.allowAdhoc = allowAdhocSigning_;
    auto info = validateSignatureAndCopyInfoForURL(bundle_->bundleURL(), o);
    if (!info) return info.error();
    if (info->identifier.empty() || !info->entitlements.isDictionary())
        return PLN_ERROR(13, std::nullopt, "ApplicationVerificationFailed", "Failed to get signing information for {}",
                         bundle_->bundleURL().string());
    // An ad-hoc signature has no certificate; its signer is named as such.
    std::string signer = info->certificateSubject.value_or("Ad-hoc signed");
    const bool adHoc = !info->certificateSubject;
    // Anything neither ad-hoc nor signed by the platform maker was authorised by a developer's profile.
    const bool byProfile = !adHoc && !info->makerSigned;
    signingInfo_ = std::make_shared<PLNCodeSigningInfo>(signer, info->identifier, info->entitlements, byProfile, adHoc);
    return {};
}

Status PLNCodeSigningVerifier::validateStubSignature(const fs::path& stub, const std::string& signingID) {
    Options o;
    o.signatureOnly = true;
    o.softwareCertificate = true;
    auto info = validateSignatureAndCopyInfoForURL(stub, o);
    if (!info) return info.error();
    if (!info->makerSigned)
        return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable", "Executable stub at {} not signed by Quillon.", stub.string());
    if (info->identifier != signingID)
        return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable", "Executable stub at {} had unexpected signing identifier '{}'; expected {}.",
                         stub.string(), info->identifier, signingID);
    return {};
}

Status PLNCodeSigningVerifier::validateBundleExecutable(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                        const std::optional<fs::path>& stub, const PLNSliceHashes& trusted,
                                                        const std::optional<std::string>& sectionName,
                                                        const std::optional<std::string>& signingIdentifier) {
    PLNSliceHashes hashes = trusted;
    if (stub && signingIdentifier && PLNFileManager::defaultManager().itemExistsAtURL(*stub)) {
        KESTROS_RETURN_IF_ERROR(validateStubSignature(*stub, *signingIdentifier));
        PLNSignatureAgnosticHasher h(*stub, sectionName);
        if (auto st = h.performHash(); !st)
            return PLN_ERROR(72, st.error(), "InvalidStubExecutable", "Unable to compute hash for stub {}", stub->string());
        if (sectionName && !h.hasNamedSection())
            return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable", "Stub {} does not have required section {}", stub->string(),
                             *sectionName);
        hashes = h.hashes();
        PLN_LOG(kDebug, "Using trusted hashes from stub at {}", stub->string());
    }
    const fs::path exe = bundle->executableURL();
    PLNSignatureAgnosticHasher h(exe, std::nullopt);
    if (auto st = h.performHash(); !st)
        return PLN_ERROR(72, st.error(), "InvalidStubExecutable", "Unable to compute hash for executable {}", exe.string());
    PLNSliceHashes remaining = h.hashes();
    if (remaining.empty()) return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable", "Unable to get hashes for executable {}", exe.string());
    for (const auto& [key, digest] : hashes) {
        auto it = remaining.find(key);
        if (it == remaining.end()) continue;
        if (it->second != digest) {
            int32_t cpu, sub;
            PLNSignatureAgnosticHasher::unpackPackedCpuTypeAndSubType(key, &cpu, &sub);
            return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable",
                             "Executable at {} did not match stub hash for cputype {} cpusubtype {}: {} != {}", exe.string(), cpu,
                             sub, hex(digest), hex(it->second));
        }
        remaining.erase(it);
    }
    if (!remaining.empty()) {
        std::string list;
        for (const auto& [k, d] : remaining) list += fmt::format("{}{} = {}", list.empty() ? "" : ", ", k, hex(d));
        return PLN_ERROR(72, std::nullopt, "InvalidStubExecutable", "Did not validate all slice hashes on executable {}; unchecked hashes: {}",
                         exe.string(), list);
    }
    return {};
}

void PLNCodeSigningVerifier::setBuiltInStubHashesForTests(int generation, std::optional<PLNSliceHashes> hashes) {
    auto& t = stubOverrides();
    std::lock_guard lock(t.mutex);
    t.generation[generation == 1 ? 0 : 1] = std::move(hashes);
}

PLNSliceHashes PLNCodeSigningVerifier::builtInStubHashes(int generation) {
    {
        auto& t = stubOverrides();
        std::lock_guard lock(t.mutex);
        if (const auto& o = t.generation[generation == 1 ? 0 : 1]) return *o;
    }
    return shippedStubHashes(generation);
}

static Status validateStub(const std::shared_ptr<PLNExecutableBundle>& bundle, int generation, const std::string& function) {
    if (kestros::log::enabled(kDebug)) PLNLog(kDebug, function, fmt::format("Validating executable at {}", bundle->executableURL().string()));
    return PLNCodeSigningVerifier::validateBundleExecutable(bundle, bundle->bundleURL() / "_VantleKitStub/VNK",
                                                            PLNCodeSigningVerifier::builtInStubHashes(generation), std::string("__vantlekit"),
                                                            std::string("com.quillon.VNK"));
}

Status PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& b) {
    return validateStub(b, 1, PLN_FUNCTION);
}
Status PLNCodeSigningVerifier::validateVantleKitV2StubExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& b) {
    return validateStub(b, 2, PLN_FUNCTION);
}
