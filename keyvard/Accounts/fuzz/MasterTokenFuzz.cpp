// The master token is kept in the account store as the text of its property list; a damaged
// credential must read as no token, and a token that reads must write back to text that reads back the same.
#include "FuzzSupport.h"
#include "keyvard/Accounts/VRLMasterToken.h"

using namespace kestros;
using namespace keyvard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto token = VRLMasterToken::tokenWithExternalizedVersionString(std::string(reinterpret_cast<const char*>(data), size));
    if (!token) return 0;
    if (!token->properties().isDictionary()) fuzz::fail("properties that are no dictionary");
    (void)token->stringValue();
    (void)token->sessionKey();
    auto text = token->externalizedVersionString();
    if (!text) return 0;  // empty, or holds what XML cannot carry
    auto back = VRLMasterToken::tokenWithExternalizedVersionString(text);
    if (!back) fuzz::fail("own externalized form does not read back");
    // The first write may normalise (dates to whole seconds); from then on the text is stable.
    if (back->externalizedVersionString() != text) fuzz::fail("round trip changed the properties");
    return 0;
}
