#pragma once

// Small process-wide helpers of the assistant daemon: identifiers, notification posts, names of
// application states and the error predicates the session and the connections decide retries by.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestros/base/Error.h"

// A new random UUID in upper-case canonical form: the identifier of requests, commands, sessions
// and ACE objects.
std::string VLDCreateUUIDString();
// "amos://" and a new UUID.
std::string VLDCreateDomainObjectIdentifier();
// The identifier with "?committed=yes" appended.
std::string VLDCommittedDomainObjectIdentifier(const std::string& identifier);
// "<domain>#<command class>".
std::string VLDCreateCommandKey(const std::string& domain, const std::string& commandClass);
// Lower-case hex, two characters a byte.
std::string hexStringFromBytes(const uint8_t* bytes, size_t length);

inline constexpr const char* kVLDSyncNeededNotification = "com.quillon.assistant.sync_needed";
inline constexpr const char* kVLDSessionDidFinishNotification = "com.quillon.assistant.session_did_finish";
void VLDPostSyncNeededNotification();
void VLDPostSessionDidFinishNotification();

// The name of an application run state of the phone shell; "Unknown" for anything else.
const char* VLDApplicationStateName(int64_t state);

inline constexpr const char* VLDVeloraConnectionErrorDomain = "VLDVeloraConnectionErrorDomain";
inline constexpr const char* VLDPeerStreamConnectionErrorDomain = "VLDPeerStreamConnectionErrorDomain";

bool vld_isInAssistantErrorDomain(const kestros::Error& e);
bool vld_isAssistantNotReadyError(const kestros::Error& e);
bool vld_isUnreachableError(const kestros::Error& e);
bool vld_isUnrecoverablePeerError(const kestros::Error& e);
bool vld_isRetryableConnectionError(const kestros::Error& e);
bool vld_isRetryableSessionError(const kestros::Error& e);
bool vld_isPeerConnectionError(const kestros::Error& e);
bool vld_isPeerRemoteError(const kestros::Error& e);
