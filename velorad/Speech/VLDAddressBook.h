#pragma once

// The user's contacts as the speech code looks people up in them: one open store per address
// book, opened when the address book is made.

#include <memory>

#include "kestros/contacts/ContactStore.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Speech/VLDAddressBookRecord.h"

class VLDAddressBook {
public:
    VLDAddressBook();

    // The contact an ACE person stands for (the person's identifier is the contact's), or none.
    std::shared_ptr<VLDAddressBookRecord> addressBookRecordForAcePerson(const kestros::vco::VCOPerson& person) const;

private:
    std::shared_ptr<kestros::contacts::ContactStore> store_;
};
