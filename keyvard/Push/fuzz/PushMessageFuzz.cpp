// A message on the identity push topic, as the push service delivers it (any property-list form),
// through the checks of the push helper. The first input byte chooses the topic and what the
// device knows: bit 0 a foreign topic, bit 1 a Tessary account for every altDSID, bit 2 a Nimbrel
// account for it, bit 3 a passcode.
#include <span>

#include "FuzzSupport.h"
#include "keyvard/Push/VRLPushMessage.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace keyvard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    const uint8_t knobs = data[0];
    auto value = plist::decode(std::span<const uint8_t>(data + 1, size - 1));
    if (!value.ok()) return 0;
    net::PushMessage message{(knobs & 1) ? "com.example.other" : kVRLPushTopic, *value};
    VRLPushMessageFacts facts;
    facts.hasTessaryAccount = [knobs](const std::string&) { return (knobs & 2) != 0; };
    facts.hasNimbrelAccount = [knobs](const std::string&) { return (knobs & 4) != 0; };
    facts.isProtectedWithPasscode = [knobs] { return (knobs & 8) != 0; };

    auto verdict = VRLCheckIncomingPushMessage(message, facts);
    using Action = VRLPushMessageVerdict::Action;
    switch (verdict.action) {
        case Action::Drop:
            if (verdict.message) fuzz::fail("a dropped message was kept", "");
            if (verdict.log.empty()) fuzz::fail("a message was dropped without a log line", "");
            break;
        case Action::TearDownNotification:
            if (!verdict.message || verdict.message->command != kVRLPushCommandTearDown)
                fuzz::fail("a tear-down for another command", "");
            break;
        case Action::ShowNotification: {
            const auto& m = verdict.message;
            if (!m || m->command == 0 || m->transactionID.empty()) fuzz::fail("shown without a command or an identifier", "");
            if (!m->alert || (!m->alert->title && !m->alert->body)) fuzz::fail("shown without a title or a body", "");
            if (!(knobs & 2)) fuzz::fail("shown for an unknown account", "");
            if ((m->command == 300 || m->command == 310) && !(knobs & 8)) fuzz::fail("a reset without a passcode", "");
            break;
        }
    }
    return 0;
}
