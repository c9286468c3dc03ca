#include "kestros/contacts/ContactStore.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::contacts {

namespace {
struct Shared {
    std::mutex m;
    std::vector<Contact> contacts;
    std::optional<std::string> me;
    std::vector<ContactSource> sources;
    std::atomic<size_t> opened{0};
    int32_t nextRecordID = 1;
    ContactAuthorizationStatus authorization = ContactAuthorizationStatus::NotDetermined;
};

void announceChange() {
    notify::NotificationCenter::defaultCenter().post(kContactStoreDidChangeNotification);
}

Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->contacts.clear();
            made->me.reset();
            made->sources.clear();
            made->opened = 0;
            made->nextRecordID = 1;
            made->authorization = ContactAuthorizationStatus::NotDetermined;
        });
        return made;
    }();
    return *s;
}
}  // namespace

std::shared_ptr<ContactStore> ContactStore::open() {
    ++shared().opened;
    return std::make_shared<ContactStore>();
}

size_t ContactStore::openCount() { return shared().opened; }

std::optional<Contact> ContactStore::contactWithIdentifier(const std::string& identifier) const {
    auto& s = shared();
    std::lock_guard l(s.m);
    auto it = std::find_if(s.contacts.begin(), s.contacts.end(),
                           [&](const Contact& c) { return c.identifier == identifier; });
    if (it == s.contacts.end()) return std::nullopt;
    return *it;
}

int32_t ContactStore::addContact(Contact contact) {
    auto& s = shared();
    int32_t recordID;
    {
        std::lock_guard l(s.m);
        auto it = std::find_if(s.contacts.begin(), s.contacts.end(),
                               [&](const Contact& c) { return c.identifier == contact.identifier; });
        if (contact.recordID < 0) contact.recordID = it != s.contacts.end() ? it->recordID : s.nextRecordID++;
        else s.nextRecordID = std::max(s.nextRecordID, contact.recordID + 1);
        int32_t nextAddress = 0;
        for (const auto& a : contact.postalAddresses) nextAddress = std::max(nextAddress, a.identifier + 1);
        for (auto& a : contact.postalAddresses) {
            if (a.identifier < 0) a.identifier = nextAddress++;
        }
        recordID = contact.recordID;
        if (it != s.contacts.end()) *it = std::move(contact);
        else s.contacts.push_back(std::move(contact));
    }
    announceChange();
    return recordID;
}

void ContactStore::removeContact(const std::string& identifier) {
    auto& s = shared();
    {
        std::lock_guard l(s.m);
        std::erase_if(s.contacts, [&](const Contact& c) { return c.identifier == identifier; });
    }
    announceChange();
}

std::optional<Contact> ContactStore::contactWithRecordID(int32_t recordID) const {
    auto& s = shared();
    std::lock_guard l(s.m);
    auto it = std::find_if(s.contacts.begin(), s.contacts.end(), [&](const Contact& c) { return c.recordID == recordID; });
    if (it == s.contacts.end()) return std::nullopt;
    return *it;
}

std::vector<Contact> ContactStore::allContacts() const {
    auto& s = shared();
    std::lock_guard l(s.m);
    return s.contacts;
}

std::vector<Contact> ContactStore::linkedContacts(const Contact& contact) const {
    std::vector<Contact> linked{contact};
    for (const auto& identifier : contact.linkedIdentifiers) {
        if (identifier == contact.identifier) continue;
        if (auto other = contactWithIdentifier(identifier)) linked.push_back(std::move(*other));
    }
    return linked;
}

ContactAuthorizationStatus ContactStore::authorizationStatus() {
    std::lock_guard l(shared().m);
    return shared().authorization;
}

void ContactStore::setAuthorizationStatus(ContactAuthorizationStatus status) {
    std::lock_guard l(shared().m);
    shared().authorization = status;
}

std::optional<Contact> ContactStore::contactWithInternalUUID(const std::string& internalUUID) const {
    if (internalUUID.empty()) return std::nullopt;
    auto& s = shared();
    std::lock_guard l(s.m);
    auto it = std::find_if(s.contacts.begin(), s.contacts.end(),
                           [&](const Contact& c) { return c.internalUUID == internalUUID; });
    if (it == s.contacts.end()) return std::nullopt;
    return *it;
}

std::optional<Contact> ContactStore::meCard() const {
    std::optional<std::string> me;
    {
        std::lock_guard l(shared().m);
        me = shared().me;
    }
    if (!me) return std::nullopt;
    return contactWithIdentifier(*me);
}

std::vector<ContactSource> ContactStore::sources() const {
    std::lock_guard l(shared().m);
    return shared().sources;
}

void ContactStore::setMeCardIdentifier(std::optional<std::string> identifier) {
    {
        std::lock_guard l(shared().m);
        shared().me = std::move(identifier);
    }
    notify::NotificationCenter::defaultCenter().post(kContactStoreMeCardDidChangeNotification);
    announceChange();
}

void ContactStore::setSources(std::vector<ContactSource> sources) {
    {
        std::lock_guard l(shared().m);
        shared().sources = std::move(sources);
    }
    notify::NotificationCenter::defaultCenter().post(kContactStoreMeCardDidChangeNotification);
}

void ContactStore::removeAllContacts() {
    auto& s = shared();
    {
        std::lock_guard l(s.m);
        s.contacts.clear();
    }
    announceChange();
}

}  // namespace kestros::contacts
