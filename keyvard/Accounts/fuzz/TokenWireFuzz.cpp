// Token wire forms come in server headers: any text must give a token or none, and a token read
// from base64("name:value") must carry that name and value.
#include "FuzzSupport.h"
#include "keyvard/Accounts/VRLToken.h"
#include "kestros/base/Strings.h"
#include "kestros/security/Encoding.h"

using namespace kestros;
using namespace keyvard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    std::string text(reinterpret_cast<const char*>(data), size);
    auto token = VRLToken::tokenWithBase64String(text);
    if (token && (!token->name() || !token->stringValue())) fuzz::fail("a token without name or value");

    // The same bytes as the decoded text of a wire form.
    auto wrapped = VRLToken::tokenWithBase64String(security::base64Encode(std::span(data, size)));
    size_t colon = text.find(':');
    bool valid = strings::isValidUtf8(text) && colon != std::string::npos;
    if (valid != (wrapped != nullptr)) fuzz::fail("validity of a wire form");
    if (wrapped) {
        if (*wrapped->name() != text.substr(0, colon)) fuzz::fail("name of a wire form");
        std::string rest = text.substr(colon + 1);
        if (*wrapped->stringValue() != rest.substr(0, rest.find(':'))) fuzz::fail("value of a wire form");
    }
    return 0;
}
