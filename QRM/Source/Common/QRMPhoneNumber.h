#pragma once
// A dialled or received phone number: the digits in dialable form with the type-of-number octet
// the radio interface uses (129 national/unknown, 145 international).
#include <cstdint>
#include <string>

enum PhoneNumberType : int32_t {
    kPhoneNumberError = 0,
    kPhoneNumberNormal = 1,
    kPhoneNumberEmergency = 2,
    kPhoneNumberEmergencyTest = 3,
    kPhoneNumberMMI = 4,
    kPhoneNumberUSSD = 5,
    kPhoneNumberSettings = 6,
    kPhoneNumberOTASP = 7,
    kPhoneNumberVoicemail = 8,
    kPhoneNumberSTKQXDM = 9,
    kPhoneNumberOMADMClear = 10,
    kPhoneNumberWPS = 11,
};

class QRMPhoneNumber {
public:
    static constexpr int32_t kTypeOfNumberUnknown = 129;
    static constexpr int32_t kTypeOfNumberInternational = 145;

    QRMPhoneNumber() : QRMPhoneNumber(std::string()) {}
    // Cleans the text up: a leading "+" makes the number international, keypad letters become
    // digits, separators are dropped.
    explicit QRMPhoneNumber(const std::string& text);
    explicit QRMPhoneNumber(const char* text) : QRMPhoneNumber(std::string(text ? text : "")) {}
    QRMPhoneNumber(const std::string& text, PhoneNumberType type);
    // Takes the text as it stands.
    QRMPhoneNumber(int32_t typeOfNumber, const std::string& text);

    PhoneNumberType getType() const { return type_; }
    void setType(PhoneNumberType t) { type_ = t; }
    int32_t getTypeOfNumber() const { return typeOfNumber_; }
    bool isInternational() const { return (typeOfNumber_ & 0x70) == 0x10; }
    std::string getDigits() const { return digits_; }
    void setDigits(std::string d) { digits_ = std::move(d); }
    const std::string& getEntered() const { return entered_; }
    int32_t getEmergencyCategory() const { return emergencyCategory_; }
    void setEmergencyCategory(int32_t c) { emergencyCategory_ = c; }
    const std::string& getPostDialDigits() const { return postDialDigits_; }
    void setPostDialDigits(std::string d) { postDialDigits_ = std::move(d); }
    const std::string& getSecondText() const { return secondText_; }
    void setSecondText(std::string t) { secondText_ = std::move(t); }
    bool getAllowedWhileEmergencyOnly() const { return allowedWhileEmergencyOnly_; }
    void setAllowedWhileEmergencyOnly(bool a) { allowedWhileEmergencyOnly_ = a; }
    int32_t getClirMode() const { return clirMode_; }
    void setClirMode(int32_t m) { clirMode_ = m; }

    // "+" and the text without a leading "011" or "+011" for an international number; the text
    // unchanged otherwise.
    std::string addInternationalPrefix(const std::string& text) const;
    std::string digitsWithInternationalPrefix() const { return addInternationalPrefix(digits_); }
    std::string enteredWithInternationalPrefix() const { return addInternationalPrefix(entered_); }

    // Digits, type and type of number; the other fields do not count.
    bool operator==(const QRMPhoneNumber& other) const;
    bool operator!=(const QRMPhoneNumber& other) const { return !(*this == other); }

private:
    PhoneNumberType type_ = kPhoneNumberNormal;
    int32_t typeOfNumber_ = kTypeOfNumberUnknown;
    std::string digits_;
    std::string entered_;
    int32_t emergencyCategory_ = 0;
    std::string postDialDigits_;
    std::string secondText_;
    bool allowedWhileEmergencyOnly_ = false;
    int32_t clirMode_ = 3;
};
