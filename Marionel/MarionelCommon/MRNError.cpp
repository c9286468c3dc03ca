#include "Marionel/MarionelCommon/MRNError.h"

#include <array>

#include "Marionel/MarionelCommon/MRNUtils.h"

namespace marionel {

namespace {
constexpr std::array<const char*, 40> kKeys = {
    "MRNErrorNoErrorMessage",
    "MRNErrorUnknownMessage",
    "MRNErrorBadGadrelAppURLMessage",
    "MRNErrorAppURLMessage",
    "MRNErrorApplicationIconNotFoundMessage",
    "MRNErrorInvalidBundleNoGadrelBinaryMessage",
    "MRNErrorMissingCompanionAppIdentifierMessage",
    "MRNErrorApplicationVerificationMessage",
    "MRNErrorHostPrincipalForPluginNotFoundMessage",
    "MRNErrorFailedToTerminateGadrelAppMessage",
    "MRNErrorPlistToDataErrorMessage",
    nullptr,
    "MRNErrorGadrelInstallNeverFinishedErrorMessage",
    "MRNErrorGadrelLaunchCanceledErrorMessage",
    "LKS no space error",
    "PKPlugin beginUsing: never called back",
    "Secure transport required, but no first unlock yet.",
    "Profile install  error.",
    "Profile removal  error.",
    "MRNErrorDeviceIsLockedMessage",
    "VantleKit app not found.",
    "MRNErrorBuildAndRunLaunchFailedCantFindApplicationMessage",
    "MRNErrorInstallationErrorMessage",
    "MRNErrotInstallationErrorPluginNotFoundMessage",
    "MRNErrorInstallationErrorIncorrectPluginURLMessage",
    "MRNErrorInstallationErrorMissingVantleAppBundleURLMessage",
    "MRNErrorInstallationErrorCantCreateStagingDirectoryMessage",
    "MRNErrorInstallationErrorMissingCFBundleDisplayNameMessage",
    "MRNErrorInstallationErrorMissingCFBundleNameMessage",
    "MRNErrorInstallationErrorMissingInfoDictionaryMessage",
    "MRNErrorInstallationErrorCantDetermineSizeOfFileToInstallMessage",
    "MRNErrorInstallationErrorBOMCopierFailedMessage",
    "MRNErrorInstallationErrorMissingIconsFromInfoPListMessage",
    "MRNErrorInstallationErrorFailedToSendAllChunksMessage",
    "MRNErrorInstallationErrorMissingFileToTransferMessage",
    "MRNErrorInstallationErrorTriedToReadNonExistentDataMessage",
    "MRNErrorInstallationErrorFailedToSerializeInstallPacketMessage",
    "MRNErrorInstallationErrorUnknownBetaApplicationMessage",
    "MRNErrorInstallationErrorEmptyProfileDataMessage",
    "MRNErrorInstallationErrorInvalidEntitlementsMessage",
};
}  // namespace

const char* MRNError::messageKey(int64_t code) {
    if (code < 0 || code >= int64_t(kKeys.size())) return nullptr;
    return kKeys[size_t(code)];
}

kestros::Error MRNError::errorWithCode(int64_t code) {
    const char* key = messageKey(code);
    if (!key) return kestros::Error(kMRNErrorDomain, code);
    std::string text = MRNUtils::localizedStringForSystemLanguage(key, kMRNVantleKitBundlePath);
    kestros::Error e(kMRNErrorDomain, code, text);
    e.set(kestros::Error::kLocalizedDescriptionKey, text);
    return e;
}

bool MRNError::isValidationErrorCode(int64_t code) {
    switch (code) {
        case 5: case 23: case 24: case 25: case 27: case 28: case 29: case 31: return true;
        default: return false;
    }
}

}  // namespace marionel
