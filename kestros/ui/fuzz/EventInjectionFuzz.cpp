// A request to the event-injection service as it arrives: a QPC message body, decoded as the
// transport decodes it, then checked by the service. A request is valid or answered with an
// error text, never a crash.
#include <vector>

#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/ui/EventInjectionService.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    auto error = ui::EventInjectionService::checkRequest(*decoded);
    // A valid request names a kind the service knows.
    if (error.empty()) {
        const char* kind = qpc::qpc_dictionary_get_string(*decoded, "kind");
        const std::string k = kind ? kind : "";
        if (k != "touch" && k != "button" && k != "crown" && k != "keys") fuzz::fail("a request of an unknown kind was accepted");
    }
    return 0;
}
