// A bulletin a publisher posts to the board, and a response the board hands back to a publisher:
// any bytes that decode as a property list give one or an error, and one read back from its own
// dictionary form is the same.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    if (auto response = postrel::responseFromDictionary(*value)) {
        if (response->bulletinID.empty()) fuzz::fail("a response without a bulletin");
        auto back = postrel::responseFromDictionary(postrel::dictionaryFromResponse(*response));
        if (!back || !(*back == *response)) fuzz::fail("a response read back differs");
    }
    auto bulletin = postrel::bulletinFromDictionary(*value);
    if (!bulletin) return 0;
    if ((*bulletin)->bulletinID.empty() || (*bulletin)->sectionID.empty()) fuzz::fail("a bulletin without identifiers");
    auto again = postrel::bulletinFromDictionary(postrel::dictionaryFromBulletin(**bulletin));
    if (!again) fuzz::fail("a bulletin's own dictionary form does not read back");
    const auto& a = **bulletin;
    const auto& b = **again;
    if (a.bulletinID != b.bulletinID || a.sectionID != b.sectionID || a.publisherMatchID != b.publisherMatchID ||
        a.title != b.title || a.message != b.message || a.date != b.date || a.expirationDate != b.expirationDate ||
        a.clearable != b.clearable ||
        a.sectionSubtype != b.sectionSubtype || a.primaryAttachmentType != b.primaryAttachmentType ||
        a.context != b.context || a.supplementaryActions.size() != b.supplementaryActions.size() ||
        bool(a.dismissAction) != bool(b.dismissAction) || bool(a.defaultAction) != bool(b.defaultAction))
        fuzz::fail("a bulletin read back differs");
    return 0;
}
