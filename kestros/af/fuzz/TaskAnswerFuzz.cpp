// An application's answer to an assistant task as the assistant receives it (any plist form, any
// content): it reads as an answer or as an error, never a crash, and an answer writes back into a
// message that reads the same again.
#include "FuzzSupport.h"
#include "kestros/af/AFVeloraTaskDelivery.h"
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
    auto answer = af::AFVeloraTaskAnswerMessageFromPlist(*value);
    if (!answer) {
        (void)answer.error().description();
        return 0;
    }
    auto again = af::AFVeloraTaskAnswerMessageFromPlist(af::AFVeloraTaskAnswerMessageToPlist(*answer));
    if (!again || again->bundleIdentifier != answer->bundleIdentifier || again->requestId != answer->requestId ||
        again->response.has_value() != answer->response.has_value() || again->error.has_value() != answer->error.has_value() ||
        (answer->response && !(*again->response == *answer->response)) ||
        (answer->error && (again->error->domain() != answer->error->domain() || again->error->code() != answer->error->code())))
        fuzz::fail("a task answer does not read back");
    return 0;
}
