#pragma once

#include <openssl/evp.h>

#include "kestros/security/Key.h"

namespace kestros::security::detail {

const EVP_MD* evpDigest(DigestAlgorithm algorithm);

}  // namespace kestros::security::detail
