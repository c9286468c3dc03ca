#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestros {

// An error object: a domain, a code and user information. The user information holds plain
// values only, so that the base module needs no property-list types; the plist module converts.
class Error {
public:
    using InfoValue = std::variant<std::string, int64_t, double, bool>;
    using UserInfo = std::map<std::string, InfoValue>;

    // Well-known user-information keys.
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* kFunctionNameKey = "FunctionName";
    static constexpr const char* kSourceFileLineKey = "SourceFileLine";
    static constexpr const char* kLegacyErrorStringKey = "LegacyErrorString";

    // Platform domains.
    static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kMachDomain = "NSMachErrorDomain";
    static constexpr const char* kOSStatusDomain = "NSOSStatusErrorDomain";
    static constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

    Error(std::string domain, int64_t code, std::string description = {}, UserInfo userInfo = {});

    static Error posix(int err, std::string description = {});
    // A POSIX error from the current errno; "<what>: <strerror>" when what is given.
    static Error fromErrno(std::string_view what = {});

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    // The description given, or one made from domain and code.
    std::string localizedDescription() const;

    const std::shared_ptr<const Error>& underlying() const { return underlying_; }
    Error& setUnderlying(Error underlying);
    Error& set(const std::string& key, InfoValue value);
    std::optional<std::string> stringInfo(const std::string& key) const;
    std::optional<int64_t> integerInfo(const std::string& key) const;

    // "Error Domain=<domain> Code=<code> "<description>"" as logs show it.
    std::string description() const;

    bool operator==(const Error& other) const { return domain_ == other.domain_ && code_ == other.code_; }
    bool is(const std::string& domain, int64_t code) const { return domain_ == domain && code_ == code; }
    bool isPosix(int err) const { return is(kPosixDomain, err); }

private:
    std::string domain_;
    int64_t code_;
    UserInfo userInfo_;
    std::shared_ptr<const Error> underlying_;
};

// A value or an error: the one idiom for fallible functions inside a component.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }

    const Error& error() const { return std::get<1>(v_); }
    // The error of a failed result as a Status, for passing it up.
    Result<void> status() const;

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *e_; }

private:
    std::optional<Error> e_;
};

using Status = Result<void>;

template <class T>
Result<void> Result<T>::status() const {
    if (ok()) return {};
    return error();
}

// Early return of a failed Status or Result from a function returning a Status or Result.
#define KESTROS_RETURN_IF_ERROR(expr)                          \
    do {                                                       \
        auto&& kestros_status_ = (expr);                       \
        if (!kestros_status_.ok()) return kestros_status_.error(); \
    } while (0)

}  // namespace kestros
