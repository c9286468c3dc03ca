// Answers of the identity server as a signing-in device reads them, and the stored token form:
// whatever the bytes, each reader gives a value that keeps its promises or an error; never a
// crash. The first byte picks the reader and the HTTP status the answer came with.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AuthSupportWire.h"
#include "FuzzSupport.h"
#include "kestros/account/AuthSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    const int statuses[] = {200, 409, 401, 500};
    const int status = statuses[(data[0] >> 4) & 3];
    const std::vector<uint8_t> body(data + 1, data + size);
    switch (data[0] & 3) {
        case 0: {
            auto a = account::wire::parseInitAnswer(status, body);
            if (a && !a->status.refused() && (a->salt.empty() || a->serverPublic.empty() || a->exchange.empty() || a->iterations == 0))
                fuzz::fail("an accepted first answer lacks a value");
            if (a && !a->status.dictionary.getInt("hsc")) fuzz::fail("a status without its HTTP status");
            break;
        }
        case 1: {
            auto a = account::wire::parseCompleteAnswer(status, body);
            if (a && !a->status.refused() && (!a->serverProof || !a->identityToken))
                fuzz::fail("an accepted last answer lacks the proof or the token");
            if (a && !a->providedData.isNull() && !a->providedData.isDictionary()) fuzz::fail("provided data of another type");
            break;
        }
        case 2: {
            auto a = account::wire::parseAppTokensAnswer(status, body);
            if (a && !a->status.refused()) {
                for (const auto& [id, entry] : a->tokens.entries())
                    if (!entry.getString("token") || entry.getString("token")->empty()) fuzz::fail("a kept entry without a token");
            }
            break;
        }
        default: {
            auto t = account::AuthToken::createWithExternalizedVersion(body);
            if (!t) break;
            if (!(*t)->identityToken() || (*t)->identityToken()->empty()) fuzz::fail("a token without identity token");
            auto again = account::AuthToken::createWithExternalizedVersion((*t)->externalizedVersion());
            if (!again || !((*again)->properties() == (*t)->properties())) fuzz::fail("a token does not read back");
            break;
        }
    }
    return 0;
}
