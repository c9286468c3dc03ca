// Structured dictation results and recognitions as the server sends them (an object's dictionary
// form in any property-list encoding): whatever arrives converts to at most one transcription
// object per option, or is logged and left out, never a crash.
#include <span>

#include "FuzzSupport.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Speech/VLDStructuredDictation.h"

using namespace kestros;
namespace vco = kestros::vco;
namespace vkr = kestros::vkr;

namespace {

void checkItem(const vco::VCOStructuredDictationItem& item) {
    const size_t options = item.resultOptions().size();
    auto results = vld_transcriptionResults(item);
    if (results.size() > options) fuzz::fail("more results than options");
    for (const auto& r : results) {
        if (!r) fuzz::fail("a result that is nothing");
        if (auto location = std::dynamic_pointer_cast<vkr::VKRVeloraLocation>(r)) {
            if (location->resultType < 0 || location->resultType > 3) fuzz::fail("a location of no known type");
        } else if (!std::dynamic_pointer_cast<vkr::VKRPerson>(r)) {
            fuzz::fail("a result of another class", r->className());
        }
        (void)r->description();
    }
}

void check(const vco::AceObjectPtr& object) {
    (void)object->description();
    if (auto result = vco::VCOCast<vco::VCOStructuredDictationResult>(object)) {
        for (const auto& item : result->results<vco::VCOStructuredDictationItem>()) checkItem(*item);
    } else if (auto item = vco::VCOCast<vco::VCOStructuredDictationItem>(object)) {
        checkItem(*item);
    } else if (auto recognized = vco::VCOCast<vco::VCOSSpeechRecognized>(object)) {
        (void)recognized->afBestTextInterpretation();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    // One contact, so that people whose identifier names it are completed from the contacts.
    static const bool seeded = [] {
        contacts::ContactStore::open()->addContact(
            {"x-contact://ines", "Ines Marrow", {{"work", "ines@marrow.example"}}, {{"mobile", "+44 7700 900123"}}});
        return true;
    }();
    (void)seeded;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    if (auto object = vco::AceObject::newAceObjectWithDictionary(*value)) check(*object);
    return 0;
}
