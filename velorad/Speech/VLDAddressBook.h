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

    // The contact an ACE person stands for: by its internal identifier, else by its identifier.
    std::shared_ptr<VLDAddressBookRecord> addressBookRecordForAcePerson(const kestros::vco::VCOPerson& person) const;

private:
    std::shared_ptr<kestros::contacts::ContactStore> store_;
};
