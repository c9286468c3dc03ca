// A bulletin a publisher posts to the board: any bytes that decode as a property list give a
// bulletin or an error, and a bulletin read back from its own dictionary form is the same.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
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
        a.context != b.context)
        fuzz::fail("a bulletin read back differs");
    return 0;
}
