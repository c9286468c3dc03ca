#pragma once

// The entitlements of the daemon's access levels, as the daemon checks them and as its own tools
// name them to the user. The public level is enough to sign in; a client with none of them is
// refused at connection.

namespace keyvard {

inline constexpr const char* kVRLWriterEntitlement = "com.quillon.verilo.writer.internal";
inline constexpr const char* kVRLInternalEntitlement = "com.quillon.verilo.client.internal";
inline constexpr const char* kVRLPrivateEntitlement = "com.quillon.verilo.client.private";
inline constexpr const char* kVRLPublicEntitlement = "com.quillon.verilo.client";
// The program the daemon opens to show prompts for clients without UI (the settings app; the
// scripted client plays it on this system): only it may check in as the UI surrogate.
inline constexpr const char* kVRLUISurrogateEntitlement = "com.quillon.verilo.uisurrogate";

}  // namespace keyvard
