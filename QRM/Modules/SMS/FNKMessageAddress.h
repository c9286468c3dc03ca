#pragma once
// The client-visible address objects of a message: a telephone number (with short-code
// detection and the MMS "/TYPE=PLMN" form) and any other text address.
#include <memory>
#include <optional>
#include <string>

class FNKMessageAddress {
public:
    virtual ~FNKMessageAddress();
    virtual std::string canonicalFormat() const = 0;
    virtual std::string encodedString() const = 0;
};

class FNKPhoneNumber : public FNKMessageAddress {
public:
    static std::shared_ptr<FNKPhoneNumber> phoneNumberWithDigits(const std::string& digits,
                                                                 const std::optional<std::string>& countryCode);
    FNKPhoneNumber(const std::string& digits, const std::optional<std::string>& countryCode);
    // A copy keeps the short-code decision of the original.
    std::shared_ptr<FNKPhoneNumber> copy() const;

    // "ShortCodeNumberLength" of the carrier's "MMS" preference dictionary (mobile user), else 6;
    // the domain's file is taken only when no other user could have written it.
    static int numberOfDigitsForShortCodeNumber();
    static bool isValidPhoneNumberChar(char32_t c);
    static bool isValidPhoneNumber(const std::string& text);

    std::string formatForCallingCountry(const std::optional<std::string>& countryCode) const;
    std::string canonicalFormat() const override { return digits_; }
    std::string encodedString() const override { return isShortCode_ ? digits_ : digits_ + "/TYPE=PLMN"; }
    const std::string& digits() const { return digits_; }
    const std::optional<std::string>& countryCode() const { return countryCode_; }
    bool isShortCode() const { return isShortCode_; }
    void setIsShortCode(bool s) { isShortCode_ = s; }

private:
    std::string digits_;
    std::optional<std::string> countryCode_;
    bool isShortCode_ = false;
};

class FNKAsciiAddress : public FNKMessageAddress {
public:
    static std::shared_ptr<FNKAsciiAddress> asciiAddressWithString(const std::string& address);
    explicit FNKAsciiAddress(std::string address) : address_(std::move(address)) {}
    std::shared_ptr<FNKAsciiAddress> copy() const { return std::make_shared<FNKAsciiAddress>(address_); }
    const std::string& address() const { return address_; }
    std::string canonicalFormat() const override { return address_; }
    std::string encodedString() const override { return address_; }

private:
    std::string address_;
};
