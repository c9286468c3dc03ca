#pragma once

// The audio test's error domain and its one way of making an error (DAAudioSystemTest::setCode).

#include <cstdint>
#include <optional>

#include "PeltoDiagnostics/Support/DAError.h"

namespace diagnostics {

inline constexpr const char* kDAAudioQualityErrorDomain = "DAAudioQualityErrorDomain";

// Stores a new error of the domain with the code and no user information; NO without a slot.
inline bool DAAudioQualitySetCode(int64_t code, std::optional<DAError>* error) {
    if (!error) return false;
    *error = DAError(kDAAudioQualityErrorDomain, code);
    return true;
}

}  // namespace diagnostics
