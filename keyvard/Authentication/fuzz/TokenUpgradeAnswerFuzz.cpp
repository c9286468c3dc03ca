// The identity server's answer to a short-lived token upgrade: a status (chosen by the first
// byte) and a body of any bytes, read by the response parser and then interpreted. Whatever the
// bytes, the answer is a success only for status 200 with "ec" 0, a 409 only ever asks for a page,
// and every other answer is an error of the authentication domain.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLSession.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    static constexpr int64_t kStatuses[] = {200, 409, 500, 204, 301, 401, 0, 599};
    const int64_t status = kStatuses[data[0] % 8];
    const bool isHTTP = (data[0] & 0x80) == 0;
    const auto body = account::vrl_parseResponseData(std::span(data + 1, size - 1));
    const auto out = keyvard::interpretTokenUpgradeAnswer(std::nullopt, isHTTP, status, body);
    if (out.success && (status != 200 || !isHTTP || out.error)) fuzz::fail("success outside status 200 with ec 0");
    if (!out.success && !out.error) fuzz::fail("a failure without an error");
    if (out.error && out.error->domain() != account::VRLQuillonIDAuthenticationErrorDomain)
        fuzz::fail("an error of another domain", out.error->description());
    if (out.error && out.error->code() == account::VRLErrorServerUIRequested && status != 409)
        fuzz::fail("a page asked for outside status 409");
    if (out.keepsResponse != isHTTP) fuzz::fail("the HTTP response kept or dropped wrongly");
    return 0;
}
