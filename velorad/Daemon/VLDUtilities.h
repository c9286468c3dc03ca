#pragma once

// Small process-wide helpers of the assistant daemon: identifiers, notification posts, names of
// application states and the error predicates the session and the connections decide retries by.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

// A new random UUID in upper-case canonical form: the identifier of requests, commands, sessions
// and ACE objects.
std::string VLDCreateUUIDString();
// "amos://" and a new UUID.
std::string VLDCreateDomainObjectIdentifier();
// The identifier with "?committed=yes" appended.
std::string VLDCommittedDomainObjectIdentifier(const std::string& identifier);
// Whether the URL names an object of the managed object store: the "amos" scheme (either form above).
bool isAMOSIdentifier(const std::string& url);
// "<domain>#<command class>".
std::string VLDCreateCommandKey(const std::string& domain, const std::string& commandClass);
// "Library/Assistant" in the assistant's shared resources directory, made (with its parents) the
// first time it is asked for.
std::filesystem::path VLDAssistantLibraryDirectoryURL();
std::filesystem::path VLDManagedObjectsDatabaseURL();
void VLDEnsureAssistantLibraryDirectory();
// Lower-case hex, two characters a byte.
std::string hexStringFromBytes(const uint8_t* bytes, size_t length);

inline constexpr const char* kVLDSyncNeededNotification = "com.quillon.assistant.sync_needed";
inline constexpr const char* kVLDSessionDidFinishNotification = "com.quillon.assistant.session_did_finish";
void VLDPostSyncNeededNotification();
void VLDPostSessionDidFinishNotification();

// Whether the text parses as an absolute URL (a scheme and what follows it).
bool VLDIsValidURLString(const std::string& url);
// The language the assistant speaks in for a recognition language: the same one.
std::optional<std::string> VLDOutputVoiceLanguageForRecognitionLanguage(const std::optional<std::string>& language);
// Opens a URL handed over from the paired device once the user unlocks; only the hand-over
// schemes ("http", "https") are opened, anything else completes NO.
void VLDOpenSensitiveURLPromptingUnlock(const std::string& url, std::function<void(bool)> completion);

bool VLDIsLanguageSupported(const std::optional<std::string>& code);
bool VLDIsCurrentLanguageSupported();
// YES when 24-hour time is forced, NO when 12-hour time is, none otherwise.
std::optional<bool> VLDForcedHourCycle();
bool VLDIsProfanityFilterForced();
bool VLDIsVoiceDialingRestricted();
bool VLDIsActivityContinuationAllowed();
bool VLDIsExperimentGroupDevice();
bool VLDIsPeltoDevice();
bool VLDIsNotPeltoDevice();
bool VLDHasUnlockedSinceBootExceptPelto();
bool VLDIsFirstUnlockNotification(const std::string& name);

// Power-log events of the daemon (agent 38, client "velorad"), logged off the caller's queue.
inline constexpr const char* VLDPowerLogEventName = "Velora Event";
void VLDPowerLogEvent(const std::string& eventName, const kestros::plist::Value& payload);

// The network-activity indicator of the status bar, for one application or for all.
void VLDStartDataSpinny(const std::optional<std::string>& bundleIdentifier = std::nullopt);
void VLDStopDataSpinny(const std::optional<std::string>& bundleIdentifier = std::nullopt);
void VLDSetNetworkActivityIndicator(bool on, const std::optional<std::string>& bundleIdentifier);

// A root queue on a pool of its own whose workers each configure themselves with
// VLDRootQueueConfigureThread(priority) when they start.
kestros::dispatch::QueuePtr VLDCreateRootQueue(const std::optional<std::string>& label, int priority);
// On a worker: the priority under the current policy, fixed priority, then 10 % of a CPU per
// 50 ms; time-sharing again when that limit cannot be set.
void VLDRootQueueConfigureThread(int priority);
// Once at launch, before any listener opens.
void VLDCreateSharedRootQueue();
kestros::dispatch::QueuePtr VLDGetSharedRootQueue();

// A client may hand in speech to replay only as a file inside the speech-log directory: the
// daemon reads it with its own rights, so anything else would let a client read other files.
// Takes a "file://" URL or an absolute path; refusals are logged with the operation's name.
std::optional<std::filesystem::path> VLDSpeechLogFileForURL(const std::string& url, const char* operation);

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
