#pragma once

// The entitlements of the daemon's access levels, as the daemon checks them and as its own tools
// name them to the user. The public level is enough to sign in; a client with none of them is
// refused at connection.

namespace keyvard {

inline constexpr const char* kVRLWriterEntitlement = "com.quillon.verilo.writer.internal";
inline constexpr const char* kVRLInternalEntitlement = "com.quillon.verilo.client.internal";
inline constexpr const char* kVRLPrivateEntitlement = "com.quillon.verilo.client.private";
inline constexpr const char* kVRLPublicEntitlement = "com.quillon.verilo.client";

}  // namespace keyvard
