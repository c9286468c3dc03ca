// Serialized calls as do-not-disturb reports carry them, and call-list records as the telephony
// daemon sends them: each gives a call or an error, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "kestros/telephony/CallSource.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static bool once = [] {
        FNKSetCallSource(std::make_shared<FNKScriptedCallSource>());
        return true;
    }();
    (void)once;
    plist::Bytes bytes(data, data + size);
    if (auto call = FNKCallCreateFromSerializedData(bytes)) {
        auto f = (*call)->fields();
        if (f.uuid.size() != 32 || f.status < 0 || f.status > 6) fuzz::fail("accepted a call outside its bounds");
        auto again = FNKCallCreateFromSerializedData(FNKCallCopySerializedData(*call));
        if (!again || !((*again)->fields() == f)) fuzz::fail("a serialized call does not read back");
    }
    // The same bytes as a property list: a call record, or an event whose payload is one.
    if (auto value = plist::decodeBinary(bytes)) {
        auto object = qpc::fromPlist(*value);
        for (const auto& record : {object, qpc::qpc_dictionary_get_value(object, "kNotificationDict")})
            if (auto f = FNKTelvaneCallSource::fieldsFromRecord(record))
                if (f->uuid.size() != 32 || f->status < 0 || f->status > 6) fuzz::fail("accepted a record outside its bounds");
    }
    return 0;
}
