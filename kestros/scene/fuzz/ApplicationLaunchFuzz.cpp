// A message of the app-launch service as it arrives, read both ways: as a request by the service
// and as a reply by the client. Any message reads as a request or a clear refusal, and as an
// answer or a failure of the open-application domain, never a crash.
#include <vector>

#include "FuzzSupport.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/scene/ApplicationLaunchService.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {});
    if (!decoded) return 0;
    auto request = scene::ApplicationLaunchRequest::from(*decoded);
    if (request) {
        if (request->bundleIdentifier.empty()) fuzz::fail("a request without an application was read");
        // What was read writes back to the same request.
        auto again = scene::ApplicationLaunchRequest::from(request->encode());
        if (!again || again->kind != request->kind || again->bundleIdentifier != request->bundleIdentifier)
            fuzz::fail("a request read does not survive writing");
    } else if (request.error().domain() != scene::kOpenApplicationErrorDomain) {
        fuzz::fail("a refusal outside the open-application domain");
    }
    auto error = scene::applicationLaunchErrorFromReply(*decoded);
    if (error && (error->domain() != scene::kOpenApplicationErrorDomain || error->code() == 0))
        fuzz::fail("a failure outside the open-application domain or with code 0");
    if (scene::applicationLaunchPidFromReply(*decoded) < 0) fuzz::fail("a negative pid");
    return 0;
}
