// What a relay-calling primary reads from its account's other devices: a messages-channel batch
// (binary property list: the records, their keys as changed keys) with a secondary's request for
// its slot's secret, and device and configuration records. Whatever arrives is a logged drop or
// a handled request, never a crash; a request is valid only with its command as text.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const auto& root = kestros::fuzz::temporaryRoot();
    (void)root;
    auto v = kestros::plist::decodeBinary(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    kestros::plist::Array keys;
    if (v->isDictionary())
        for (auto& [k, e] : v->entries()) keys.append(k);
    const auto request = drumvel::parseSecretRequest(*v, keys.freeze());
    if (request.valid) {
        const kestros::plist::Value* m = v->get("message.");
        const kestros::plist::Value* cmd = m && m->isDictionary() ? m->get("cmd") : nullptr;
        if (!cmd || !cmd->isString() || cmd->stringValue() != "requestIndividualSecret")
            kestros::fuzz::fail("a request taken without its command");
    }
    if (v->isDictionary())
        for (auto& [k, e] : v->entries()) (void)drumvel::parseSlotNumber(k);

    static auto control = fku::make_shared_ptr<DrumvelPrimaryControl>(
        kestros::dispatch::Queue::createSerial("fuzz.drumvel.primary"), nullptr);
    control->handleMessages(*v, keys.freeze());
    control->handleMessages(*v, std::nullopt);
    (void)control->absorbNimbrelDeviceConfigUpdate("device.fuzz", *v, std::nullopt);
    (void)control->absorbNimbrelMainConfigUpdate("phone.services.fuzz", *v, std::nullopt);
    return 0;
}
