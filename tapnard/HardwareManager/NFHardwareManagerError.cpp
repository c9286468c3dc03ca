#include "tapnard/HardwareManager/NFHardwareManagerError.h"

#include <array>

namespace tapnard {

namespace {

// Index min(code, 28): the last entry stands for every unknown code.
constexpr std::array<const char*, 29> kTexts = {
    "Success",
    "Pending",
    "Busy",
    "Aborted",
    "Exiting",
    "Timeout",
    "Unknown Error",
    "QPC Error",
    "Security Violation",
    "Missing Parameter",
    "Invalid Parameter",
    "Invalid Command",
    "Invalid State",
    "Unexpected Result",
    "Feature Not Supported",
    "Stack Error",
    "Commmand Error",
    "Client Error",
    "Server Error",
    "Temporary Server Error",
    "Server Exception Error",
    "Connection Closed",
    "Encoding Error",
    "Decoding Error",
    "Restricted Mode",
    "Network Unavailable",
    "Applet Migration",
    "Security Not Initialized",
    "?",
};

}  // namespace

const char* NFResultCodeText(uint32_t code) {
    return kTexts[code < kTexts.size() - 1 ? code : kTexts.size() - 1];
}

kestros::Error NFResultError(uint32_t code) {
    return kestros::Error(kNFErrorDomain, int64_t(code), NFResultCodeText(code));
}

kestros::Error NFSecureElementNotInitializedError() {
    return kestros::Error(kNFFrameworkErrorDomain, kNFFrameworkSecureElementNotInitializedCode,
                          kNFFrameworkSecureElementNotInitializedText);
}

}  // namespace tapnard
