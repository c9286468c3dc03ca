// The app-token answer of the identity server, as the support library hands it on (a property
// list of any shape): only asked services with a text token come out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "keyvard/Authentication/VRLSignInExchanges.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto answer = plist::decode(std::span(data, size));
    if (!answer) return 0;
    static const std::vector<std::string> asked = {"com.quillon.kwt.nimbrel.storage.buy", "svc.a", "svc.b", ""};
    const auto tokens = keyvard::serviceTokensFromAppTokenAnswer(asked, *answer);
    for (const auto& [id, token] : tokens) {
        if (std::find(asked.begin(), asked.end(), id) == asked.end()) fuzz::fail("an unasked service", id);
        const auto* entry = answer->get(id);
        if (!entry || entry->getString("token") != token) fuzz::fail("a token that the answer does not hold", id);
    }
    return 0;
}
