// A message to the view-on-wake service as it arrives: a QPC message body, decoded as the
// transport decodes it, then read as a set-priority request. Read or refused with a reason, never
// a crash, and a request read never carries a priority outside 32 bits.
#include "FuzzSupport.h"
#include "Whirlex/Wake/WLXViewOnWakeManager.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    std::string error;
    auto request = whirlex::WLXViewOnWakeRequest::from(*decoded, &error);
    if (!request && error.empty()) fuzz::fail("a refused request has no reason");
    if (request && !error.empty()) fuzz::fail("a request read has a reason to refuse it");
    if (request && (request->priority < 0 || request->priority > int64_t(UINT32_MAX)))
        fuzz::fail("a priority outside 32 bits was read");
    return 0;
}
