// An application's punch-out report as the assistant receives it (any plist form, any content):
// it reads as a report or as an error, never a crash, and a report writes back into a message
// that reads the same again.
#include "FuzzSupport.h"
#include "kestros/af/AFVeloraTaskmaster.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    auto report = af::AFVeloraPunchoutOutcomeMessageFromPlist(*value);
    if (!report) {
        (void)report.error().description();
        return 0;
    }
    auto again = af::AFVeloraPunchoutOutcomeMessageFromPlist(af::AFVeloraPunchoutOutcomeMessageToPlist(*report));
    if (!again || again->bundleIdentifier != report->bundleIdentifier || !(again->outcome == report->outcome))
        fuzz::fail("a punch-out report does not read back");
    return 0;
}
