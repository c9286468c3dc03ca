// Identity-server answers: HTTP header fields (with the status) and the dictionaries of an SRP
// exchange. The input is a property list {"status": n, "headers": {...}} and/or
// {"providedData": {...}, "statusInfo": {...}, "token": data}; whatever it holds must parse
// without a crash, and no token value may reach a log line.
#include "FuzzSupport.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace keyvard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto decoded = plist::decode(std::span(data, size));
    if (!decoded.ok() || !decoded->isDictionary()) return 0;
    const plist::Value& input = decoded.value();

    if (const auto* headers = input.get("headers")) {
        VRLHTTPResponseFields fields{int(input.getInt("status").value_or(200)), *headers};
        auto r = VRLAuthenticationServerResponse::initWithServerResponse(fields, input.getString("quillonID"));
        if (!r) fuzz::fail("no response record");
        r->updateWithSecondaryAuthenticationResponse(fields);
        if (r->isUpdateable() && !r->masterToken()) fuzz::fail("updateable without a master token");
        for (const auto& [id, token] : r->serviceTokens())
            if (!token) fuzz::fail("empty service token entry", id);
    }
    if (input.contains("providedData") || input.contains("statusInfo")) {
        auto r = VRLAuthenticationServerResponse::initWithQuillonIDAuthContext(input["providedData"], input["statusInfo"],
                                                                               input.getData("token"));
        if (!r || !r->continuationToken() || !r->passwordResetToken()) fuzz::fail("continuation tokens not made");
        if (!r->configurationInfo().isNull())
            for (const auto& [id, info] : r->configurationInfo().entries())
                if (!info.isDictionary()) fuzz::fail("configuration info kept that is no dictionary", id);
    }
    return 0;
}
