#pragma once

// The companion app daemon's errors: one domain, codes 0-39, each with a message key looked up in
// the wrist-app kit's bundle for the system language.

#include <cstdint>

#include "kestros/base/Error.h"

namespace marionel {

inline constexpr const char* kMRNErrorDomain = "com.quillon.vantlekit.errors";
// Where the wrist-app kit's texts live (a device path).
inline constexpr const char* kMRNVantleKitBundlePath = "/System/Library/Frameworks/VantleKit.framework";

class MRNError {
public:
    // A new error of the domain; codes with a message key carry its localized text (or the key
    // itself when the bundle has none) as their description.
    static kestros::Error errorWithCode(int64_t code);
    // 5, 23, 24, 25, 27, 28, 29 and 31: the package itself is at fault.
    static bool isValidationErrorCode(int64_t code);
    // The message key of a code; nullptr for 11, negative codes and codes from 40 on.
    static const char* messageKey(int64_t code);
};

}  // namespace marionel
