#pragma once

// Phone numbers of the contacts library: parsing and formatting a number text, the contacts that
// have a number (unified across linked cards), the localized text of a label, and the
// authorization status by entity type.
//
// Parsing keeps the dialling characters (digits, a leading "+", "*", "#"); separators (spaces,
// "-", ".", "(", ")", "/") are dropped; any other character, or fewer than 3 or more than 17
// dialling characters, and the number does not parse. Formatting: "+<cc> <rest in groups>" for international
// numbers (country codes 1, 7 and two/three-digit codes as listed in the source), national numbers
// of 10 digits as "(AAA) BBB-CCCC", 7 digits as "BBB-CCCC", others in groups of three/four.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/contacts/ContactStore.h"

namespace kestros::contacts {

class PhoneNumber {
public:
    // None when the text is not a phone number.
    static std::optional<PhoneNumber> phoneNumberWithStringValue(std::string_view text);

    // The text as given.
    const std::string& stringValue() const { return stringValue_; }
    // The dialling characters only ("+4912345", "*21#").
    const std::string& digits() const { return digits_; }
    std::string formattedStringValue() const;
    // Same number: the same digits, ignoring a leading "+" and the separators.
    bool isLikePhoneNumber(const PhoneNumber& other) const;

private:
    PhoneNumber(std::string text, std::string digits) : stringValue_(std::move(text)), digits_(std::move(digits)) {}
    std::string stringValue_;
    std::string digits_;
};

// The entity types of the authorization question.
enum ContactEntityType : int { kContactEntityTypeContacts = 0 };
// The status for an entity type (only contacts exist; any other type is NotDetermined).
ContactAuthorizationStatus authorizationStatusForEntityType(int entityType);

// What a fetch asks for (the keys to fetch); only phone numbers matter here.
inline constexpr char kContactPhoneNumbersKey[] = "phoneNumbers";

// The unified contacts (linked cards merged into the first, their phone numbers appended in order)
// that have a number like the given one, in the store's order; an error when the store refuses
// (not authorized).
struct UnifiedContactsResult {
    std::vector<Contact> contacts;
    std::optional<std::string> error;
};
UnifiedContactsResult unifiedContactsMatchingPhoneNumber(const PhoneNumber& number,
                                                         const std::vector<std::string>& keysToFetch);

// The wearer-facing text of a stored label: "_$!<Mobile>!$_" -> "mobile", "_$!<Home>!$_" -> "home",
// "_$!<Work>!$_" -> "work", "_$!<Main>!$_" -> "main", "_$!<HomeFAX>!$_" -> "home fax",
// "_$!<WorkFAX>!$_" -> "work fax", "_$!<Pager>!$_" -> "pager", "_$!<Other>!$_" -> "other",
// "iPhone"-style custom labels unchanged; an empty label gives "".
std::string localizedStringForLabel(std::string_view label);

}  // namespace kestros::contacts
