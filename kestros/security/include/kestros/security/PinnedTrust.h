#pragma once
// Server trust against pinned keys: a server's chain (leaf first, DER) is trusted only when it
// verifies, under the SSL server policy for the host, up to a certificate of the chain whose
// public key is pinned. A pin is the SHA-256 of a certificate's SubjectPublicKeyInfo in base64
// (what keyPin() gives). The result numbers are the platform's: a chain that verifies up to a
// pinned key gives Unspecified (no user decision behind it); everything else a failure.
#include <optional>
#include <string>
#include <vector>

#include "kestros/security/Trust.h"

namespace kestros::security {

// The pin of a certificate's public key; none when the bytes are not a certificate.
std::optional<std::string> keyPin(const CertificateDer& certificate);
// The same from a PEM text (its first certificate).
std::optional<std::string> keyPinFromPem(const std::string& pem);

struct PinnedTrustPolicy {
    std::optional<std::string> hostname;  // checked against the leaf when given
    std::vector<std::string> pins;        // the admitted keys
};

struct PinnedTrustEvaluation {
    OSStatus status = 0;  // errSecParam for an empty chain or no pins; 0 when evaluated
    TrustResult result = TrustResult::Invalid;
    std::string reason;   // why it failed, for logs
};

PinnedTrustEvaluation evaluatePinnedTrust(const std::vector<CertificateDer>& chain, const PinnedTrustPolicy& policy);

}  // namespace kestros::security
