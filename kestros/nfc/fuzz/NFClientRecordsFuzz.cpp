// The daemon's records reach the client library as keyed archives: any bytes decode to a record or
// to an error, never crash; an applet that decodes has an upper-case hexadecimal identifier and
// archives to bytes that decode to the same applet. The same bytes as text are an applet
// identifier, taken only when they are hexadecimal.
#include <string>

#include "FuzzSupport.h"
#include "kestros/nfc/NFClient.h"
#include "kestros/nfc/NFClientWire.h"

using namespace kestros;

namespace {

bool upperHex(const std::string& s) {
    if (s.empty() || s.size() % 2) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    nfc::wire::registerRecordClasses();
    std::span<const uint8_t> in(data, size);
    if (auto applet = plist::unarchive<nfc::NFApplet>(in, {nfc::kNFClientAppletClassName}); applet && *applet) {
        if (!upperHex((*applet)->identifier())) fuzz::fail("an applet decoded without a hexadecimal identifier");
        auto once = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*applet));
        if (!once) fuzz::fail("a decoded applet does not archive", once.error().description());
        auto again = plist::unarchive<nfc::NFApplet>(*once, {nfc::kNFClientAppletClassName});
        if (!again || !*again || (*again)->identifier() != (*applet)->identifier())
            fuzz::fail("an applet's own archive does not decode to it");
    }
    (void)plist::unarchive<nfc::NFSecureElementInfo>(in, {nfc::kNFClientSecureElementInfoClassName});
    std::string text(reinterpret_cast<const char*>(data), size);
    auto applet = nfc::NFApplet::appletWithDictionary(plist::Value::dictionary({{"identifier", plist::Value(text)}}));
    if (applet && !upperHex(applet->identifier())) fuzz::fail("an applet was made from text that is not hexadecimal");
    return 0;
}
