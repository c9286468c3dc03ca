#include "QRM/Source/Common/QRMPhoneNumber.h"

#include <cctype>
#include <cstring>

namespace {
char keypadDigit(char upper) {
    static constexpr const char* kKeys = "22233344455566677778889999";
    if (upper >= 'A' && upper <= 'Z') return kKeys[upper - 'A'];
    return '9';  // letters beyond Z (locale-specific) sit on the last key
}
}  // namespace

QRMPhoneNumber::QRMPhoneNumber(const std::string& text) : entered_(text) {
    size_t start = 0;
    if (!text.empty() && text[0] == '+') {
        typeOfNumber_ = kTypeOfNumberInternational;
        start = 1;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = start; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c)) {
            out += keypadDigit(static_cast<char>(std::toupper(c)));
        } else if (std::isdigit(c)) {
            out += static_cast<char>(c);
        } else if (c != 0 && std::strchr("#*+,;?", c)) {
            out += static_cast<char>(c);
        }
    }
    digits_ = out;
    entered_ = std::move(out);
}

QRMPhoneNumber::QRMPhoneNumber(const std::string& text, PhoneNumberType type) : QRMPhoneNumber(text) {
    type_ = type;
}

QRMPhoneNumber::QRMPhoneNumber(int32_t typeOfNumber, const std::string& text)
    : typeOfNumber_(typeOfNumber), digits_(text), entered_(text) {}

std::string QRMPhoneNumber::addInternationalPrefix(const std::string& text) const {
    if (!isInternational() || text.empty()) return text;
    if (text.rfind("+011", 0) == 0) return "+" + text.substr(4);
    if (text.rfind("011", 0) == 0) return "+" + text.substr(3);
    return "+" + text;
}

bool QRMPhoneNumber::operator==(const QRMPhoneNumber& other) const {
    return digits_ == other.digits_ && type_ == other.type_ && typeOfNumber_ == other.typeOfNumber_;
}
