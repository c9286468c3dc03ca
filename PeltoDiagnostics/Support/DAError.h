#pragma once

// The engine's error: a domain, a code and a user-information dictionary. Fallible engine calls
// take an out-parameter `std::optional<DAError>* error` that may be null; they fill it only when
// it is given.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr const char* kDAErrorDomain = "com.quillon.FieldDiagnostics";
inline constexpr const char* kDALocalizedDescriptionKey = "NSLocalizedDescription";

class DAError {
public:
    DAError(std::string domain, int64_t code, kestros::plist::Value userInfo = kestros::plist::Value::dictionary({}));
    // The same error from the platform's form (its description and user information kept).
    static DAError fromError(const kestros::Error& error);
    // Domain, code and the description as NSLocalizedDescription.
    static DAError withDescription(std::string domain, int64_t code, std::string description);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    // Always a dictionary.
    const kestros::plist::Value& userInfo() const { return userInfo_; }
    // NSLocalizedDescription, or one made from domain and code.
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> "<description>"".
    std::string description() const;
    kestros::Error toError() const;

    bool is(std::string_view domain, int64_t code) const { return domain_ == domain && code_ == code; }

    // Builds an error of domain "com.quillon.FieldDiagnostics" with the code (and, with a format,
    // the formatted text as its description) and stores it in *error. A null out-parameter, or
    // one that already holds an error, is logged at error level and answered NO (the earlier
    // error stays).
    static bool setError(std::optional<DAError>* error, int64_t code);
    template <class... Args>
    static bool setError(std::optional<DAError>* error, int64_t code, fmt::format_string<Args...> format,
                         Args&&... args) {
        return store(error, withDescription(kDAErrorDomain, code, fmt::format(format, std::forward<Args>(args)...)));
    }

    // Fills *error when it is given (the engine's "pass the error to the out-parameter").
    static void assign(std::optional<DAError>* error, DAError value) {
        if (error) *error = std::move(value);
    }

private:
    static bool store(std::optional<DAError>* error, DAError made);

    std::string domain_;
    int64_t code_;
    kestros::plist::Value userInfo_;
};

}  // namespace diagnostics
