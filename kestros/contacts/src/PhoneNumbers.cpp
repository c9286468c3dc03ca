#include "kestros/contacts/PhoneNumbers.h"

#include <algorithm>
#include <set>

namespace kestros::contacts {

namespace {

constexpr size_t kMinDigits = 3;
constexpr size_t kMaxDigits = 17;

bool isSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')' || c == '/'; }

// Two-digit country codes; the rest (other than 1 and 7) take three digits.
bool isTwoDigitCountryCode(const std::string& cc) {
    static const std::set<std::string> codes = {"20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41",
                                                "43", "44", "45", "46", "47", "48", "49", "51", "52", "53", "54",
                                                "55", "56", "57", "58", "60", "61", "62", "63", "64", "65", "66",
                                                "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};
    return codes.count(cc) != 0;
}

// Groups of three, the last group taking a lone trailing digit.
std::string grouped(const std::string& digits) {
    std::string out;
    size_t i = 0;
    while (i < digits.size()) {
        size_t n = std::min<size_t>(3, digits.size() - i);
        if (digits.size() - i == 4) n = 4;
        if (!out.empty()) out += ' ';
        out += digits.substr(i, n);
        i += n;
    }
    return out;
}

std::string northAmerican(const std::string& ten) {
    return "(" + ten.substr(0, 3) + ") " + ten.substr(3, 3) + "-" + ten.substr(6);
}

}  // namespace

std::optional<PhoneNumber> PhoneNumber::phoneNumberWithStringValue(std::string_view text) {
    std::string digits;
    size_t count = 0;
    bool seenDialable = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            ++count;
            seenDialable = true;
        } else if (c == '+') {
            if (seenDialable || !digits.empty()) return std::nullopt;  // only a leading plus
            digits += c;
        } else if (c == '*' || c == '#') {
            digits += c;
            ++count;
            seenDialable = true;
        } else if (!isSeparator(c)) {
            return std::nullopt;
        }
    }
    if (count < kMinDigits || count > kMaxDigits) return std::nullopt;
    return PhoneNumber(std::string(text), std::move(digits));
}

std::string PhoneNumber::formattedStringValue() const {
    if (digits_.find_first_of("*#") != std::string::npos) return digits_;
    if (!digits_.empty() && digits_[0] == '+') {
        const std::string d = digits_.substr(1);
        size_t ccLength = 3;
        if (d[0] == '1' || d[0] == '7') ccLength = 1;
        else if (d.size() >= 2 && isTwoDigitCountryCode(d.substr(0, 2))) ccLength = 2;
        ccLength = std::min(ccLength, d.size());
        const std::string cc = d.substr(0, ccLength), rest = d.substr(ccLength);
        if (cc == "1" && rest.size() == 10) return "+1 " + northAmerican(rest);
        return rest.empty() ? "+" + cc : "+" + cc + " " + grouped(rest);
    }
    if (digits_.size() == 10) return northAmerican(digits_);
    if (digits_.size() == 11 && digits_[0] == '1') return "1 " + northAmerican(digits_.substr(1));
    if (digits_.size() == 7) return digits_.substr(0, 3) + "-" + digits_.substr(3);
    return grouped(digits_);
}

bool PhoneNumber::isLikePhoneNumber(const PhoneNumber& other) const {
    auto bare = [](const std::string& d) { return d.empty() || d[0] != '+' ? d : d.substr(1); };
    const std::string a = bare(digits_), b = bare(other.digits_);
    if (a == b) return true;
    // A national number matches its international form: the shorter is the end of the longer
    // and long enough to name one line.
    const std::string& shorter = a.size() < b.size() ? a : b;
    const std::string& longer = a.size() < b.size() ? b : a;
    return shorter.size() >= 7 && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

ContactAuthorizationStatus authorizationStatusForEntityType(int entityType) {
    if (entityType != kContactEntityTypeContacts) return ContactAuthorizationStatus::NotDetermined;
    return ContactStore::authorizationStatus();
}

UnifiedContactsResult unifiedContactsMatchingPhoneNumber(const PhoneNumber& number,
                                                         const std::vector<std::string>& keysToFetch) {
    UnifiedContactsResult result;
    if (ContactStore::authorizationStatus() != ContactAuthorizationStatus::Authorized) {
        result.error = "Access to contacts is not authorized.";
        return result;
    }
    const bool fetchPhones = keysToFetch.empty() ||
                             std::find(keysToFetch.begin(), keysToFetch.end(), kContactPhoneNumbersKey) != keysToFetch.end();
    auto store = ContactStore::open();
    std::set<std::string> merged;
    for (const auto& contact : store->allContacts()) {
        if (merged.count(contact.identifier)) continue;
        Contact unified = contact;
        unified.phoneNumbers.clear();
        for (const auto& card : store->linkedContacts(contact)) {
            merged.insert(card.identifier);
            for (const auto& phone : card.phoneNumbers) unified.phoneNumbers.push_back(phone);
        }
        bool matches = false;
        for (const auto& phone : unified.phoneNumbers) {
            auto parsed = PhoneNumber::phoneNumberWithStringValue(phone.value);
            if (parsed && parsed->isLikePhoneNumber(number)) {
                matches = true;
                break;
            }
        }
        if (!matches) continue;
        if (!fetchPhones) unified.phoneNumbers.clear();
        result.contacts.push_back(std::move(unified));
    }
    return result;
}

std::string localizedStringForLabel(std::string_view label) {
    static const std::pair<std::string_view, std::string_view> kLabels[] = {
        {"_$!<Mobile>!$_", "mobile"}, {"_$!<Home>!$_", "home"},        {"_$!<Work>!$_", "work"},
        {"_$!<Main>!$_", "main"},     {"_$!<HomeFAX>!$_", "home fax"}, {"_$!<WorkFAX>!$_", "work fax"},
        {"_$!<Pager>!$_", "pager"},   {"_$!<Other>!$_", "other"},      {"_$!<OtherFAX>!$_", "other fax"},
    };
    for (const auto& [stored, text] : kLabels)
        if (label == stored) return std::string(text);
    // "_$!<Custom>!$_" with a name we do not know: the name itself.
    if (label.size() > 8 && label.substr(0, 4) == "_$!<" && label.substr(label.size() - 4) == ">!$_")
        return std::string(label.substr(4, label.size() - 8));
    return std::string(label);
}

}  // namespace kestros::contacts
