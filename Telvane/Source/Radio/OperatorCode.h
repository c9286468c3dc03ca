#pragma once
// The common part of a mobile country or network code: the digits as received and their value.
// Both are kept because leading zeros matter (MNC 05 is not MNC 005) while tables key on numbers.
#include <cstdint>
#include <ostream>
#include <string>

class OperatorCode {
public:
    static constexpr uint16_t kNotSet = 0xFFFF;

    uint16_t value() const { return value_; }
    const std::string& text() const { return text_; }
    bool isSet() const { return value_ != kNotSet; }

protected:
    OperatorCode() = default;
    // The value is what a standard input stream reads as a decimal unsigned 16-bit number, so a
    // text that does not start with digits gives 0.
    explicit OperatorCode(std::string text);

    bool sameAs(const OperatorCode& other) const { return value_ == other.value_ && text_ == other.text_; }

private:
    uint16_t value_ = kNotSet;
    std::string text_;
};

// "[" + text + "]", the form every log line uses.
std::ostream& operator<<(std::ostream& out, const OperatorCode& code);
