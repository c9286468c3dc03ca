#pragma once

// One client function per helper routine. Each takes the handle first (a null handle asserts
// "helper"), sends its routine through the handle's session port with the handle's time-out and
// returns the result: domain 2 with the routine's code unless stated otherwise.
//
// Argument checks, nothing sent when they fail:
// - a required argument that is null: domain 2 code 5, or domain 1 code 22 where noted;
// - text that does not fit its fixed array with its NUL: domain 1 ENAMETOOLONG (never cut, so a
//   path cannot silently name another file);
// - text of the platform-string arguments that is not UTF-8: domain 2 code 5.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "kestros/plist/Value.h"

// ---- privileged helper ----------------------------------------------------------------------

// Brings the unit up with its addresses (IPv4 as 32-bit numbers, -1 for none) and MTU.
TVNHelperResult TVNHelperConfigureInterface(const TVNHelperRef& helper, int32_t unit, int32_t address,
                                            int32_t secondAddress, int32_t mtu);
// Brings the unit down.
TVNHelperResult TVNHelperConfigureInterface(const TVNHelperRef& helper, int32_t unit, int32_t address);
// Writes at most the first 1024 bytes; outWritten (may be null) gets the helper's count, 0 on
// failure. Null bytes with a non-zero length: domain 1 code 22.
TVNHelperResult TVNHelperWriteDebugConsole(const TVNHelperRef& helper, const void* bytes, size_t length,
                                           int32_t* outWritten);
inline TVNHelperResult TVNHelperWriteConsole(const TVNHelperRef& helper, const void* bytes, size_t length,
                                             int32_t* outWritten) {
    return TVNHelperWriteDebugConsole(helper, bytes, length, outWritten);
}
TVNHelperResult TVNHelperStartupRequest(const TVNHelperRef& helper);
// Path of at most 1023 bytes; null: domain 1 code 22.
TVNHelperResult TVNHelperSyslogCapture(const TVNHelperRef& helper, const char* path);
// Sends the low byte of the command number.
TVNHelperResult TVNHelperRunCommand(const TVNHelperRef& helper, int command, int32_t processId);

// ---- unprivileged helper --------------------------------------------------------------------

// Stores the token; a null token removes the stored one.
TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* token);
// Stores the token under the name; both required.
TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* token, const char* name);
// Reads the token stored under the name (or the unnamed one for a null name). outToken is
// required and reset first; it stays empty when the routine fails.
TVNHelperResult TVNHelperTokenStorage(const TVNHelperRef& helper, const char* name,
                                      std::optional<std::string>* outToken);

// A present value travels as an XML property list; a null value (one zero byte) asks the helper
// to remove the key.
TVNHelperResult TVNHelperSetPreferenceValue(const TVNHelperRef& helper, const char* applicationId, const char* key,
                                            const kestros::plist::Value* value);
enum class TVNHelperPreferenceForm { A, B };
// outValue is required and reset first; it holds the parsed value on success (nothing when the
// helper has none). An application id or key that cannot be sent fails (domain 2 code 5).
TVNHelperResult TVNHelperCopyPreferenceValue(const TVNHelperRef& helper, const char* applicationId, const char* key,
                                             std::optional<kestros::plist::Value>* outValue,
                                             TVNHelperPreferenceForm form = TVNHelperPreferenceForm::A);

// Link form; domain may be null (sent empty). target and linkPath required (domain 1 code 22).
TVNHelperResult TVNHelperLinkBundle(const TVNHelperRef& helper, const char* target, const char* linkPath,
                                    const char* domain);
// Remove form; linkPath required.
TVNHelperResult TVNHelperLinkBundle(const TVNHelperRef& helper, const char* linkPath, const char* domain);
TVNHelperResult TVNHelperSetOTAHeartbeat(const TVNHelperRef& helper, bool on);
// All four required, else domain 1 code 22.
TVNHelperResult TVNHelperCopyFile(const TVNHelperRef& helper, const char* sourceDirectory,
                                  const char* destinationDirectory, const char* fileName, bool* outSuccess);
// Both required, else domain 1 code 22.
TVNHelperResult TVNHelperCopyLogsToMobile(const TVNHelperRef& helper, const char* path, bool* outSuccess);
// The answer arrives later through the client service, not in the reply.
TVNHelperResult TVNHelperRequestCivicInfo(const TVNHelperRef& helper, double latitude, double longitude);
// outText required; it is empty after a failure.
TVNHelperResult TVNHelperCopyCurrentCountryCode(const TVNHelperRef& helper, std::string* outText);
TVNHelperResult TVNHelperSetLoggingProfile(const TVNHelperRef& helper, bool installed);

// ---- device-management helper ---------------------------------------------------------------

// Sends the details as a binary property list. No details: logs and answers success with
// outAccepted false. A value that cannot be encoded fails with domain 2 code 5, nothing sent.
TVNHelperResult TVNHelperSetDMAccountDetails(const TVNHelperRef& helper, const kestros::plist::Value* details,
                                             bool* outAccepted);
TVNHelperResult TVNHelperStartDMSession(const TVNHelperRef& helper, int32_t first, int32_t second, bool* outStarted);
TVNHelperResult TVNHelperStartDMNISession(const TVNHelperRef& helper, const void* payload, size_t length,
                                          bool* outStarted);
// outValue required and reset first; the payload is parsed as a property list.
TVNHelperResult TVNHelperCopyDMValue(const TVNHelperRef& helper, const char* key,
                                     std::optional<kestros::plist::Value>* outValue);
