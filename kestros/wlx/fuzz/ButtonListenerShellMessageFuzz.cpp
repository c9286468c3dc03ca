// A message of the shell's button listener service as it reaches a client: a QPC message body,
// decoded as the transport decodes it, then read as a handed-over button. Read, refused or left
// alone, never a crash; a button read is always in range.
#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/wlx/WLXSButtonListenerShellLink.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    wlx::WLXSButtonListenerShellLink::HandedOver handed{0, -1};
    const auto kind = wlx::WLXSButtonListenerShellLink::readMessage(*decoded, &handed);
    if (kind == wlx::WLXSButtonListenerShellLink::MessageKind::HandedOver && handed.eventType < 0)
        fuzz::fail("a handed-over button with a negative event");
    return 0;
}
