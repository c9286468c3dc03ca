#pragma once

// One contact of the user's contacts, as structured dictation completes a person from it.

#include <cstdint>
#include <set>
#include <string>

#include "kestros/contacts/ContactStore.h"
#include "kestros/vkr/VKRTranscription.h"

class VLDAddressBookRecord {
public:
    explicit VLDAddressBookRecord(kestros::contacts::Contact contact) : contact_(std::move(contact)) {}

    // The record's e-mail addresses (type 0) or phone numbers (type 1) whose label is one of
    // labels; an entry without a label matches none.
    std::set<kestros::vkr::VKRPersonContactHandle> personContactHandlesOfType(int64_t type,
                                                                             const std::set<std::string>& labels) const;

    const kestros::contacts::Contact& contact() const { return contact_; }

private:
    kestros::contacts::Contact contact_;
};
