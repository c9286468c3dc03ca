#pragma once

// The user's contacts. Each contact has a stable identifier, a name and labelled e-mail addresses
// and phone numbers. The contacts themselves live with the contacts application, outside this
// system: here the simulator and tests add them. Thread-safe.

#include <cstdint>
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
};

// Where contacts come from: the device itself or an account.
struct ContactSource {
    std::string identifier;
    std::string name;
    int64_t type = 0;
};

// Posted on the default in-process centre when the wearer's own card or the sources change.
inline constexpr const char* kContactStoreMeCardDidChangeNotification = "ContactStoreMeCardDidChangeNotification";

class ContactStore {
public:
    // A handle on the process's store; every store sees the same contacts.
    static std::shared_ptr<ContactStore> open();

    std::optional<Contact> contactWithIdentifier(const std::string& identifier) const;
    std::optional<Contact> contactWithInternalUUID(const std::string& internalUUID) const;
    // The wearer's own card, when one is chosen and still there.
    std::optional<Contact> meCard() const;
    std::vector<ContactSource> sources() const;

    // --- the simulator's side ---
    // Adds the contact, replacing one with the same identifier.
    void addContact(Contact contact);
    void removeAllContacts();
    // Both announce kContactStoreMeCardDidChangeNotification.
    void setMeCardIdentifier(std::optional<std::string> identifier);
    void setSources(std::vector<ContactSource> sources);

    // How many stores were opened so far (tests see how often a caller opens one).
    static size_t openCount();
};

}  // namespace kestros::contacts
