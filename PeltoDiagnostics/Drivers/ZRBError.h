#pragma once

// Builds the drivers' error objects. The first error an operation records is the one it reports:
// a later one, or one with nowhere to go, is only logged.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "PeltoDiagnostics/Support/DAError.h"

namespace diagnostics {

class ZRBError {
public:
    // The error (domain, code; with a format, its text as the localized description) goes to
    // *error when that is given and still empty: YES. A null out-parameter or one that already
    // holds an error keeps what it had, logs the new error at error level and answers NO.
    template <class... Args>
    static bool setError(std::optional<DAError>* error, const std::string& domain, int64_t code,
                         fmt::format_string<Args...> format, Args&&... args) {
        return store(error, DAError::withDescription(domain, code, fmt::format(format, std::forward<Args>(args)...)));
    }
    static bool setError(std::optional<DAError>* error, const std::string& domain, int64_t code);

private:
    static bool store(std::optional<DAError>* error, DAError made);
};

}  // namespace diagnostics
