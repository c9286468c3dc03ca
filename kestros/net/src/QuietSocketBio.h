#pragma once
// A TLS transport over a socket that never raises SIGPIPE (used by every TLS client here).
#include <openssl/bio.h>

namespace kestros::net {
// The socket stays the caller's to close.
BIO* newQuietSocketBio(int fd);
}  // namespace kestros::net
