// What clients and applications hand the context side, in any property-list form: bulletin
// lists, application infos, collate replies, messages direct-action contexts, dictation contexts
// and message URLs. Each reads as objects, as a clear refusal or as nothing, never a crash.
#include "FuzzSupport.h"
#include "kestros/af/AFContextRecords.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDContextManager.h"
#include "velorad/Domains/VLDMessageLookups.h"

using namespace kestros;

namespace {
// Offers the same value to one reader after another without first testing its shape, so each
// reader must itself turn away what it cannot use. Only the last step asks for a string
// beforehand.
void check(const plist::Value& value) {
    if (auto bulletins = af::AFBulletin::bulletinsFromArray(value)) {
        for (const auto& b : *bulletins) {
            auto notification = VLDNotificationObjectForBulletin(b);
            if (!notification) continue;
            // A bulletin may be turned down, but one that became a notification must have had all
            // four of these fields.
            if (!b.bulletinID || !b.sectionID || !b.displayName || !b.date) fuzz::fail("an invalid bulletin was sent");
            if (!notification->identifier()) fuzz::fail("a notification without identifier");
        }
    }
    // Round trip: an info written to its dictionary form and read again must still parse and keep
    // its pid.
    for (const auto& info : af::AFApplicationInfo::infosFromArray(value))
        if (auto again = af::AFApplicationInfo::fromDictionary(info.dictionary()); !again || again->pid != info.pid)
            fuzz::fail("an application info does not survive its dictionary form");
    for (const auto& element : VLDCollatedContextElements(value)) (void)element.description();
    // The draft is tried only when the context gives no conversation URL, so one value is never
    // checked as both.
    if (auto url = VLDConversationURLFromMessageContext(value)) {
        if (url->find(':') == std::string::npos) fuzz::fail("a conversation URL without scheme");
        (void)VLDRowIdentifierForMessageURL(*url);
    } else if (auto draft = VLDDraftFromMessageContext(value)) {
        if (!draft->outgoing() || draft->msgRecipients().size() != 1) fuzz::fail("a draft that is not one outgoing message");
        (void)draft->dictionary();
    }
    if (value.isString()) {
        const auto row = VLDRowIdentifierForMessageURL(value.stringValue());
        // Without the marker in the text, -1 is the lowest row allowed: -1 or 7 passes, -2 fails.
        // With the marker, lower numbers are accepted.
        if (row < -1 && value.stringValue().find(kVLDSmsIdentifierPrefix) == std::string::npos)
            fuzz::fail("a row identifier without the marker");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    (void)VLDRowIdentifierForMessageURL(std::string(fuzz::text(data, size)));
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    // Input in no known format stops here, though its raw text has already been through the row
    // lookup as a message URL.
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(*value);
    return 0;
}
