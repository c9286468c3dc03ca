// A client-status reply comes from the server: any bytes give a command whose fields each have
// their kind (or are absent), session settings that stay within their bounds, and messages that
// still encode as JSON; never a fault.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/plist/Serialization.h"

using diagnostics::DACommandResponse;
using diagnostics::DASessionSettings;
using kestros::plist::Value;

namespace {

void checkCommand(const DACommandResponse& c) {
    if (c.command() && c.command()->empty()) kestros::fuzz::fail("empty command taken");
    if (c.testId() && !c.testId()->isNumber()) kestros::fuzz::fail("test id not a number");
    if (c.data() && (!c.data()->isDictionary() || c.data()->size() == 0)) kestros::fuzz::fail("data kind");
    if (c.progress() && !c.progress()->isNumber()) kestros::fuzz::fail("progress kind");
    (void)c.testIdInteger();
    (void)c.dictionary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestros::fuzz::temporaryRoot();
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto text = kestros::fuzz::text(data, size);
    if (auto direct = DACommandResponse::fromJson(text)) checkCommand(*direct);
    auto parsed = kestros::plist::decodeJson(text);
    if (!parsed || !parsed->isDictionary()) return 0;
    // The reply envelope: {"status": ..., "response": ..., "statusResponse": {...}}.
    const Value* statusResponse = parsed->get("statusResponse");
    DACommandResponse command(statusResponse ? *statusResponse : *parsed);
    checkCommand(command);
    if (command.data()) {
        DASessionSettings settings;
        auto code = settings.updateWithServerSettings(*command.data());
        if (code && *code != -1 && *code != -3) kestros::fuzz::fail("settings code");
        if (settings.count() > DASessionSettings::kMaxSettings) kestros::fuzz::fail("settings unbounded");
        for (auto& key : settings.keys()) {
            if (key.size() > DASessionSettings::kMaxKeyBytes) kestros::fuzz::fail("settings key size");
            auto v = settings.objectForKey(key);
            if (!v || v->isArray() || v->isDictionary()) kestros::fuzz::fail("settings value kind");
        }
        // What is stored goes back to the server with the next poll.
        diagnostics::DAClientStatus status;
        status.clientStatus = "Idle";
        status.data = settings.dictionary();
        if (!kestros::plist::encodeJson(status.dictionary(), false)) kestros::fuzz::fail("poll body not JSON");
    }
    return 0;
}
