// Serialized calls as do-not-disturb reports carry them, and call-list records as the telephony
// daemon sends them: each gives a call or an error, never a crash.
#include "FuzzSupport.h"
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
    return 0;
}
