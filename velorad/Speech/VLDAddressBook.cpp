#include "velorad/Speech/VLDAddressBook.h"

VLDAddressBook::VLDAddressBook() : store_(kestros::contacts::ContactStore::open()) {}

std::shared_ptr<VLDAddressBookRecord> VLDAddressBook::addressBookRecordForAcePerson(
    const kestros::vco::VCOPerson& person) const {
    std::optional<kestros::contacts::Contact> contact;
    // The store's own identifier first; a person the store gave out earlier carries it.
    if (auto guid = person.internalGUID(); guid && !guid->empty()) contact = store_->contactWithInternalUUID(*guid);
    if (!contact) {
        if (auto identifier = person.identifier(); identifier && !identifier->empty())
            contact = store_->contactWithIdentifier(*identifier);
    }
    if (!contact) return nullptr;
    return std::make_shared<VLDAddressBookRecord>(std::move(*contact));
}
