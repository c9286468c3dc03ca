// What a relay-calling secondary reads from outside: a messages-channel batch from the paired
// primary (binary property list: the records, their keys as changed keys), the property
// server's restricted-apps list and, on a primary, its SIM records. Whatever arrives is a logged drop or a handled command, never a
// crash, and a secret is taken only as data.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSimSink.h"
#include "kestros/qpc/Convert.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const auto& root = kestros::fuzz::temporaryRoot();
    (void)root;
    auto v = kestros::plist::decodeBinary(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    (void)userAllowsIWLanOverCell(*v, false);
    static auto sims = std::make_shared<PhoneServicesSimSink>(kestros::dispatch::Queue::createSerial("fuzz.sims"),
                                                              [](const std::string&) {});
    sims->handleValue(kestros::qpc::fromPlist(*v));

    static auto control = fku::make_shared_ptr<DrumvelSecondaryControl>(
        kestros::dispatch::Queue::createSerial("fuzz.drumvel"), nullptr);
    kestros::plist::Array keys;
    if (v->isDictionary())
        for (auto& [k, e] : v->entries()) keys.append(k);
    const auto before = control->individualSecret();
    control->handleMessages(*v, keys.freeze());
    control->handleMessages(*v, std::nullopt);
    if (control->individualSecret() != before) {
        const kestros::plist::Value* m = v->isDictionary() ? v->get("message.") : nullptr;
        const kestros::plist::Value* value = m && m->isDictionary() ? m->get("value") : nullptr;
        if (!value || !value->isData()) kestros::fuzz::fail("a secret taken from something that is no data");
    }
    return 0;
}
