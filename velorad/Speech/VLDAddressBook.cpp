#include "velorad/Speech/VLDAddressBook.h"

VLDAddressBook::VLDAddressBook() : store_(kestros::contacts::ContactStore::open()) {}

std::shared_ptr<VLDAddressBookRecord> VLDAddressBook::addressBookRecordForAcePerson(
    const kestros::vco::VCOPerson& person) const {
    auto identifier = person.identifier();
    if (!identifier || identifier->empty()) return nullptr;
    auto contact = store_->contactWithIdentifier(*identifier);
    if (!contact) return nullptr;
    return std::make_shared<VLDAddressBookRecord>(std::move(*contact));
}
