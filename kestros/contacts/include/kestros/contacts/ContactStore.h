#pragma once

// The user's contacts. Each contact has a stable identifier, a record number, a name and labelled
// e-mail addresses, phone numbers and postal addresses. The contacts themselves live with the
// contacts application, outside this system: here the simulator and tests add them. Thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::contacts {

struct ContactLabeledValue {
    std::optional<std::string> label;
    std::string value;
};

// The labels the store gives home and work entries.
inline constexpr const char* kContactHomeLabel = "_$!<Home>!$_";
inline constexpr const char* kContactWorkLabel = "_$!<Work>!$_";

// One postal address of a contact: its identifier within the contact's list (stable while the
// entry exists), its label and its dictionary under the keys "Street", "City", "State", "ZIP",
// "Country" and "CountryCode" (two letters).
struct ContactPostalAddress {
    int32_t identifier = -1;  // -1: the store gives one when the contact is added
    std::optional<std::string> label;
    plist::Value address;
};

struct Contact {
    std::string identifier{};
    std::string fullName{};
    std::vector<ContactLabeledValue> emailAddresses{};
    std::vector<ContactLabeledValue> phoneNumbers{};
    std::string givenName{};
    std::string familyName{};
    // The store's own identifier of the record, which never leaves the device.
    std::string internalUUID{};
    std::string middleName{};
    std::string nickname{};
    // The store's record number; -1 until the store gives one when the contact is added.
    int32_t recordID = -1;
    std::vector<ContactPostalAddress> postalAddresses{};
    // The identifiers of the other cards of the same person (from other accounts).
    std::vector<std::string> linkedIdentifiers{};
    std::string phoneticGivenName{};
    std::string phoneticFamilyName{};
};

// Whether the wearer let apps read the contacts.
enum class ContactAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Where contacts come from: the device itself or an account.
struct ContactSource {
    std::string identifier;
    std::string name;
    int64_t type = 0;
};

// Posted on the default in-process centre when the wearer's own card or the sources change.
inline constexpr const char* kContactStoreMeCardDidChangeNotification = "ContactStoreMeCardDidChangeNotification";
// Posted on the default in-process centre, on the thread that made the change, when any contact or
// the wearer's own card changes: what an open handle learns of changes made elsewhere.
inline constexpr const char* kContactStoreDidChangeNotification = "ContactStoreDidChangeNotification";

class ContactStore {
public:
    // A handle on the process's store; every store sees the same contacts.
    static std::shared_ptr<ContactStore> open();

    std::optional<Contact> contactWithIdentifier(const std::string& identifier) const;
    std::optional<Contact> contactWithInternalUUID(const std::string& internalUUID) const;
    std::optional<Contact> contactWithRecordID(int32_t recordID) const;
    // The contact and the cards linked to it that are still there, the contact first.
    std::vector<Contact> linkedContacts(const Contact& contact) const;
    // Every contact, in the order added (what a contact list screen shows).
    std::vector<Contact> allContacts() const;
    // The wearer's own card, when one is chosen and still there.
    std::optional<Contact> meCard() const;
    std::vector<ContactSource> sources() const;

    static ContactAuthorizationStatus authorizationStatus();

    // --- the simulator's side ---
    // Adds the contact, replacing one with the same identifier; answers its record number (the
    // replaced one's, or a new one when the contact has none). Addresses without an identifier
    // get the next free one of the contact.
    int32_t addContact(Contact contact);
    void removeContact(const std::string& identifier);
    void removeAllContacts();
    static void setAuthorizationStatus(ContactAuthorizationStatus status);
    // Both announce kContactStoreMeCardDidChangeNotification.
    void setMeCardIdentifier(std::optional<std::string> identifier);
    void setSources(std::vector<ContactSource> sources);

    // How many stores were opened so far (tests see how often a caller opens one).
    static size_t openCount();
};

}  // namespace kestros::contacts
