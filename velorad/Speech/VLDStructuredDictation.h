#pragma once

// Structured dictation: the server answers a place or person dictation with items, each offering
// result options (people, place results, address results). These turn the options into the
// transcription objects the dictation client takes; people are completed from the user's contacts.

#include <memory>
#include <set>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vkr/VKRTranscription.h"

class VLDAddressBook;

// The transcription objects of the item's options, in order; options that do not convert are
// logged and left out. Opens at most one address book, and only for options that need one.
std::vector<std::shared_ptr<kestros::Object>> vld_transcriptionResults(const kestros::vco::VCOStructuredDictationItem& item);

// The transcription object of one option (a person, place result or address result), or none for
// any other object. A person opens an address book when given none.
std::shared_ptr<kestros::Object> vld_transcriptionResultWithAddressBook(const kestros::vco::AceObject& object,
                                                                      VLDAddressBook* addressBook);
// Only people are completed from the contacts.
bool vld_transcriptionResultRequiresAddressBook(const kestros::vco::AceObject& object);

// The person's own e-mail addresses and numbers, and the contact's entries with the labels of the
// person's entries that carry none.
std::set<kestros::vkr::VKRPersonContactHandle> vldPersonContactHandlesWithAddressBook(
    const kestros::vco::VCOPerson& person, VLDAddressBook& addressBook);
