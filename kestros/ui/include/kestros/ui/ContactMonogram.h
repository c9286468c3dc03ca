#pragma once

// The address book as the shell reads it (people by record identifier) and the renderer of
// contact monograms: a person's initials on a disc, or a silhouette when there is no person. On
// this device the address book is a stand-in that tests fill; opening it can be made to fail.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/ui/Image.h"

namespace kestros::ui {

inline constexpr const char* kAddressBookErrorDomain = "kestros.ui.addressbook";

struct AddressBookPerson {
    int32_t recordID = -1;
    std::string firstName;
    std::string lastName;
};

class AddressBook {
public:
    // A new connection to the address book; the error set by setOpenError when one is set.
    static Result<std::shared_ptr<AddressBook>> create();
    std::optional<AddressBookPerson> personWithRecordID(int32_t recordID) const;

    // --- scripting ---
    static void setPeople(std::vector<AddressBookPerson> people);
    static void setOpenError(std::optional<Error> error);
    static void reset();

private:
    std::vector<AddressBookPerson> people_;
};

class ContactMonogrammer {
public:
    // Monogram colours: a person's disc, the silhouette's disc.
    static constexpr uint32_t kPersonColor = 0xFF5B6FC7;
    static constexpr uint32_t kSilhouetteColor = 0xFF8E8E93;

    ContactMonogrammer(int64_t style, double diameter) : style_(style), diameter_(diameter) {}
    int64_t style() const { return style_; }
    double diameter() const { return diameter_; }
    // Images of the diameter in points at the main screen's scale.
    ImagePtr monogramForPerson(const AddressBookPerson& person) const;
    ImagePtr silhouetteMonogram() const;

private:
    int64_t style_;
    double diameter_;
};

}  // namespace kestros::ui
