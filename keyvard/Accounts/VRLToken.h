#pragma once
// A token handed out by the identity server: a named text value with an optional expiry. Service
// tokens are named after their service ID; the wire form is base64("name:value").
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keyvard {

class VRLToken {
public:
    VRLToken() = default;
    virtual ~VRLToken() = default;

    // A token holding a copy of the value (empty is allowed); with a lifetime (seconds) the expiry
    // is now plus the lifetime on the platform clock.
    static std::shared_ptr<VRLToken> tokenWithValue(std::string value, std::optional<double> lifetime = std::nullopt);
    // From the wire form. None for an empty or missing text, for text that is not base64 or not
    // UTF-8, and for a decoded text without a ":" (logged without the text). Parts after a second
    // ":" are ignored.
    static std::shared_ptr<VRLToken> tokenWithBase64String(const std::optional<std::string>& wireForm);

    virtual std::optional<std::string> stringValue() const { return stringValue_; }
    virtual void setStringValue(std::optional<std::string> value) { stringValue_ = std::move(value); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    // Absolute time (seconds since 2001-01-01) of the expiry; none when made without a lifetime.
    const std::optional<double>& expirationDate() const { return expirationDate_; }

protected:
    void setExpirationFromLifetime(std::optional<double> lifetime);

private:
    std::optional<std::string> stringValue_;
    std::optional<std::string> name_;
    std::optional<double> expirationDate_;
};

}  // namespace keyvard
