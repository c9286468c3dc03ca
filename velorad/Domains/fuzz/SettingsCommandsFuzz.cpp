// What the settings domain takes from outside: the server's command (its dictionary form) and the
// response the handler or the settings app gives back. Input: a property list
// {"command": {...}, "response": {...}}. Requests run through the handler as dry runs, so the
// switches under the temporary root never move.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Domains/VLDSettingsTransformer.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto input = plist::decode(std::span(data, size));
    if (!input || !input->isDictionary()) return 0;
    const plist::Value* commandValue = input->get("command");
    if (!commandValue) return 0;
    auto made = vco::AceObject::newAceObjectWithDictionary(*commandValue);
    if (!made) return 0;
    vco::AceObjectPtr command = *made;
    std::optional<plist::Value> response;
    if (const plist::Value* r = input->get("response")) response = *r;

    if (auto request = vld_settingsRequestRepresentation(command)) {
        if (request->payload.getString("class").value_or("") != request->commandClass) fuzz::fail("settings request of two kinds");
        if (request->commandClass == kAFSetSettingsRequestClass) {
            kestros::plist::Dictionary dry;
            for (const auto& e : request->payload.entries()) dry.set(e.first, e.second);
            dry.set("applyChanges", plist::Value(false));
            request->payload = std::move(dry).freeze();
        }
        if (request->commandClass != kAFShowSettingRequestClass) {
            bool answered = false;
            VLDSettingsRequestHandler().handleVeloraRequest(*request, {}, [&](std::optional<plist::Value> r, std::optional<kestros::Error> e) {
                answered = true;
                if (!r && !e) fuzz::fail("a settings request answered with nothing");
                if (r) (void)vld_settingsResponseForResponse(command, r);
            });
            if (!answered) fuzz::fail("a settings request was not answered");
        }
    }
    (void)vld_settingsResponseForResponse(command, response);
    return 0;
}
