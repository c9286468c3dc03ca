/*
 * Searches an error, its underlying chain and its listed errors for the device connection's
 * transport error, depth first, stopping at the first match. Steps through lists and through
 * underlying errors count towards the same depth bound.
 */
#include "PeltoMaps/Theme/PeltoErrorExtras.h"

namespace peltomaps {

namespace {

// Error chains come from other programs' answers: a deeper one is not searched.
constexpr int kMaxDepth = 32;

bool isTransport(const kestros::Error& e, int depth) {
    if (depth > kMaxDepth) return false;
    if (e.is(kPLMDeviceConnectionErrorDomain, kPLMDeviceConnectionErrorTransport)) return true;
    return e.underlying() && isTransport(*e.underlying(), depth + 1);
}

bool isTransport(const PeltoError& e, int depth) {
    if (depth > kMaxDepth) return false;
    // The platform error belongs to the same level, so it keeps the depth; only a step to a listed
    // or underlying error adds one.
    if (isTransport(e.error, depth)) return true;
    for (const char* key : {kUnderlyingErrorsKey, kSimpleTileRequesterUnderlyingErrorsKey}) {
        auto it = e.listedErrors.find(key);
        if (it == e.listedErrors.end()) continue;
        for (const auto& listed : it->second)
            if (isTransport(listed, depth + 1)) return true;
    }
    return false;
}

}  // namespace

bool _peltomaps_isTransportError(const PeltoError& error) { return isTransport(error, 0); }

bool _peltomaps_isTransportError(const kestros::Error& error) { return isTransport(error, 0); }

}  // namespace peltomaps
