// A message of the shell's UI-trigger service as either end receives it: a QPC message body,
// decoded as the transport decodes it, then read as a registration, a trigger request and a
// reply. Read or refused, never a crash; a registration read always has a usable name.
#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    (void)wlx::WLXSUITriggerMessageKindOf(*decoded);
    if (auto r = wlx::WLXSUITriggerProviderRegistration::from(*decoded)) {
        if (r->name.empty() || r->name.size() > wlx::kWLXSUITriggerMaxNameLength)
            fuzz::fail("a registration with an unusable name");
        if (r->usage && r->usage->size() > wlx::kWLXSUITriggerMaxUsageLength) fuzz::fail("an overlong usage");
        (void)r->message();
    }
    auto request = wlx::WLXSUITriggerRequest::from(*decoded);
    if (request.dictionary && !request.dictionary->isDictionary()) fuzz::fail("a parameter that is no dictionary");
    (void)request.message();
    (void)wlx::WLXSUITriggerReply::from(*decoded);
    return 0;
}
