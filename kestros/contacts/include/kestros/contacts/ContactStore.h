#pragma once

// The user's contacts. Each contact has a stable identifier, a name and labelled e-mail addresses
// and phone numbers. The contacts themselves live with the contacts application, outside this
// system: here the simulator and tests add them. Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::contacts {

struct ContactLabeledValue {
    std::optional<std::string> label;
    std::string value;
};

struct Contact {
    std::string identifier;
    std::string fullName;
    std::vector<ContactLabeledValue> emailAddresses;
    std::vector<ContactLabeledValue> phoneNumbers;
    std::string givenName;
    std::string familyName;
};

class ContactStore {
public:
    // A handle on the process's store; every store sees the same contacts.
    static std::shared_ptr<ContactStore> open();

    std::optional<Contact> contactWithIdentifier(const std::string& identifier) const;

    // --- the simulator's side ---
    // Adds the contact, replacing one with the same identifier.
    void addContact(Contact contact);
    void removeAllContacts();

    // How many stores were opened so far (tests see how often a caller opens one).
    static size_t openCount();
};

}  // namespace kestros::contacts
