#include "velorad/Speech/VLDStructuredDictation.h"

#include <optional>

#include "kestros/af/AFLog.h"
#include "velorad/Speech/VLDAddressBook.h"

namespace af = kestros::af;
namespace vco = kestros::vco;
namespace vkr = kestros::vkr;

std::vector<std::shared_ptr<kestros::Object>> vld_transcriptionResults(const vco::VCOStructuredDictationItem& item) {
    auto options = item.resultOptions();
    std::vector<std::shared_ptr<kestros::Object>> results;
    results.reserve(options.size());
    std::optional<VLDAddressBook> addressBook;
    for (const auto& option : options) {
        if (!option) continue;
        if (!addressBook && vld_transcriptionResultRequiresAddressBook(*option)) addressBook.emplace();
        auto result = vld_transcriptionResultWithAddressBook(*option, addressBook ? &*addressBook : nullptr);
        if (result) results.push_back(std::move(result));
        else af::AFLog(3, af::AFLogContext::Speech, "Don't know how to create a transcription result for {}",
                       option->description());
    }
    return results;
}

bool vld_transcriptionResultRequiresAddressBook(const vco::AceObject& object) {
    return dynamic_cast<const vco::VCOPerson*>(&object) != nullptr;
}

std::shared_ptr<kestros::Object> vld_transcriptionResultWithAddressBook(const vco::AceObject& object,
                                                                      VLDAddressBook* addressBook) {
    if (const auto* person = dynamic_cast<const vco::VCOPerson*>(&object)) {
        std::optional<VLDAddressBook> opened;
        if (!addressBook) addressBook = &opened.emplace();
        auto result = std::make_shared<vkr::VKRPerson>();
        result->fullName = person->fullName();
        result->contactHandles = vldPersonContactHandlesWithAddressBook(*person, *addressBook);
        return result;
    }
    if (const auto* place = dynamic_cast<const vco::VCOStructuredDictationPlaceResult*>(&object)) {
        auto result = std::make_shared<vkr::VKRVeloraLocation>();
        result->geoResult = place->resultData();
        auto type = place->placeResultType();
        if (type == vco::VCOStructuredDictationPlaceResultPlaceResultTypeFORWARD_GEOCODEValue)
            result->resultType = vkr::VKRVeloraLocationResultTypeForwardGeocode;
        else if (type == vco::VCOStructuredDictationPlaceResultPlaceResultTypePLACE_SEARCHValue)
            result->resultType = vkr::VKRVeloraLocationResultTypePlaceSearch;
        return result;
    }
    if (const auto* address = dynamic_cast<const vco::VCOStructuredDictationAddressResult*>(&object)) {
        auto result = std::make_shared<vkr::VKRVeloraLocation>();
        result->resultType = vkr::VKRVeloraLocationResultTypeAddressBook;
        result->geoResult = address->forwardGeoProtobuf();
        result->addressBookID = address->contactId();
        result->addressLabel = address->addressLabel();
        result->contactName = address->contactName();
        return result;
    }
    return nullptr;
}

std::set<vkr::VKRPersonContactHandle> vldPersonContactHandlesWithAddressBook(const vco::VCOPerson& person,
                                                                           VLDAddressBook& addressBook) {
    std::set<vkr::VKRPersonContactHandle> handles;
    auto record = addressBook.addressBookRecordForAcePerson(person);
    auto collect = [&](int64_t type, const std::set<std::string>& labels) {
        if (!record) return;
        auto fromRecord = record->personContactHandlesOfType(type, labels);
        handles.insert(fromRecord.begin(), fromRecord.end());
    };

    // An entry without an address or number names only the kind (its label) the user meant; an
    // entry without a label either has nothing to look up and is skipped.
    std::set<std::string> emailLabels;
    for (const auto& email : person.emails()) {
        if (auto address = email->emailAddress())
            handles.insert({vkr::VKRPersonContactHandleTypeEmailAddress, email->label(), *address});
        else if (auto label = email->label())
            emailLabels.insert(*label);
    }
    collect(vkr::VKRPersonContactHandleTypeEmailAddress, emailLabels);

    std::set<std::string> phoneLabels;
    for (const auto& phone : person.phones()) {
        if (auto number = phone->number())
            handles.insert({vkr::VKRPersonContactHandleTypePhoneNumber, phone->label(), *number});
        else if (auto label = phone->label())
            phoneLabels.insert(*label);
    }
    collect(vkr::VKRPersonContactHandleTypePhoneNumber, phoneLabels);
    return handles;
}
