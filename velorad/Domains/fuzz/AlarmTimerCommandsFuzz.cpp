// What the alarm and timer domains take from outside: the server's command (its dictionary form)
// and the response the handling app gives back. Input: a property list
// {"command": {...}, "response": {...}}.
#include <string>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Domains/VLDAlarmTransformer.h"
#include "velorad/Domains/VLDTimerTransformer.h"

using namespace kestros;

// An input that yields no command is dropped with 0, while a missing response is kept as none, so
// the transformers also meet an application that gave no answer. A broken rule goes to fuzz::fail.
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

    if (auto request = vld_timerRequestRepresentation(command)) {
        // The kind is held twice, in commandClass and in the record's "class", and the two must
        // agree. A record without a class counts as the empty string.
        if (request->payload.getString("class").value_or("") != request->commandClass) fuzz::fail("timer request of two kinds");
        if (const plist::Value* t = request->payload.get("timer")) {
            auto timer = vld_timerFromRecord(*t);
            if (!timer || timer->state < 1 || timer->state > 3) fuzz::fail("a timer request sets no known state");
        }
    }
    (void)vld_timerResponseForResponse(command, response);

    // Create, search and delete complete at once; update and show go by the store.
    vld_getAlarmRequestRepresentation(command, [](std::optional<VLDVeloraRequest>) {});
    (void)vld_alarmResponseForResponse(command, response);

    if (auto list = command->anyProperty("modifications"); list && list->isArray())
        for (const auto& m : list->elements()) {
            // Only dictionaries reach the update; other elements of the list are passed over.
            if (!m.isDictionary()) continue;
            VLDTaskAlarm alarm;
            // 127 sets the seven low bits, one for each day, so every modification starts from a
            // full week. The mask below catches a bit above them: 65 & ~127 is 0 and passes, 128 &
            // ~127 is 128 and fails.
            alarm.daysOfWeek = 127;
            vld_updateAlarmWithModification(alarm, m);
            if (alarm.daysOfWeek & ~int64_t{127}) fuzz::fail("days outside the week");
        }
    const std::string text(fuzz::text(data, size));
    // The identifier has to survive the round trip, not the text: the rebuilt URL may be spelled
    // differently from the input.
    if (auto id = vld_alarmIdentifierForInternalURL(text)) {
        auto url = vld_internalAlarmURL(*id);
        if (!url || vld_alarmIdentifierForInternalURL(*url) != id) fuzz::fail("an alarm URL does not round-trip", text);
    }
    return 0;
}
