#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Key.h"

namespace kestros::security {

// A distinguished name as ordered (short name, value) pairs: "CN", "O", "OU", "C", "ST", "L",
// "emailAddress". Values are UTF-8.
using Subject = std::vector<std::pair<std::string, std::string>>;

// A PKCS#10 certificate signing request for subject, carrying key's public key and signed with
// its private key, in PEM ("-----BEGIN CERTIFICATE REQUEST-----"). errSecParam for an unknown
// attribute name, an empty subject or a key without its private half.
Result<std::string> certificateRequestPem(const Subject& subject, const Key& key,
                                          DigestAlgorithm digest = DigestAlgorithm::Sha256);

}  // namespace kestros::security
