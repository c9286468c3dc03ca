#pragma once

// The routines of the three helper services in the byte layout of generated client stubs: one
// function per routine, sent to a port with the calling thread's reply port. Each returns the
// Mach error of the round trip, the routine's return code, or a stub code: MIG_SERVER_DIED (-308)
// when the helper dropped the request, MIG_REPLY_MISMATCH (-301) for a reply of another routine,
// MIG_TYPE_ERROR (-300) for a reply of the wrong shape. Nothing is copied out of a bad reply.
// Fixed-size text arrays never truncate: text that does not fit (with its NUL) gives
// MIG_ARRAY_TOO_LARGE (-307) and nothing is sent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "kestros/mach/Message.h"

namespace tvnhelper {
using kestros::mach::kern_return_t;
using kestros::mach::mach_port_t;
using kestros::mach::vm_address_t;

// Message identifiers; replies carry identifier + 100.
constexpr int32_t kCheckIn = 4792174;
constexpr int32_t kConfigureInterface = 5781569;
constexpr int32_t kWriteDebugConsole = 5781570;
constexpr int32_t kStartupRequest = 5781572;
constexpr int32_t kSyslogCapture = 5781576;
constexpr int32_t kRunCommand = 5781579;
constexpr int32_t kStoreToken = 8683549;
constexpr int32_t kStoreNamedToken = 8683550;
constexpr int32_t kRemoveToken = 8683551;
constexpr int32_t kCopyNamedToken = 8683553;
constexpr int32_t kCopyToken = 8683554;
constexpr int32_t kSetPreferenceValue = 8683555;
constexpr int32_t kCopyPreferenceValueA = 8683556;
constexpr int32_t kCopyPreferenceValueB = 8683557;
constexpr int32_t kLinkBundle = 8683558;
constexpr int32_t kRemoveBundleLink = 8683559;
constexpr int32_t kSetHeartbeat = 8683561;
constexpr int32_t kCopyFile = 8683563;
constexpr int32_t kCopyLogsToMobile = 8683564;
constexpr int32_t kRequestCivicInfo = 8683565;
constexpr int32_t kCopyCurrentCountryCode = 8683566;
constexpr int32_t kSetLoggingProfile = 8683567;
constexpr int32_t kSetDMAccountDetails = 8625299;
constexpr int32_t kStartDMSession = 8625300;
constexpr int32_t kStartDMNISession = 8625301;
constexpr int32_t kCopyDMValue = 8625302;

// Array sizes of the text and byte arguments.
constexpr size_t kConsoleBytes = 1024;
constexpr size_t kSyslogPathBytes = 1024;
constexpr size_t kTokenBytes = 256;
constexpr size_t kPreferenceTextBytes = 256;
constexpr size_t kLinkTextBytes = 1024;
constexpr size_t kFileTextBytes = 256;
constexpr size_t kCountryCodeBytes = 64;
constexpr size_t kDMKeyBytes = 256;

// Text fits an array of arraySize bytes with its NUL, and holds no NUL of its own.
bool fitsArray(std::string_view text, size_t arraySize);

// Sees every request exactly as it is sent (reply port filled in); for golden-byte tests.
using RequestObserver = std::function<void(const std::vector<uint8_t>& request)>;
void setRequestObserver(RequestObserver observer);

// For the rest of the process, no call waits for a helper any more: a wait under way ends at
// once, and a later call is not sent; both give MACH_RCV_INTERRUPTED. For a daemon told to stop
// while a helper keeps it from finishing its start-up. Any thread.
void stopWaitingForHelpers();

}  // namespace tvnhelper


// Sent to the looked-up service port: hands over a send right to clientPort and receives the
// session port (a send right the caller owns).
kestros::mach::kern_return_t TVNHelperRpcCheckIn(kestros::mach::mach_port_t servicePort,
                                                 kestros::mach::mach_port_t clientPort,
                                                 kestros::mach::mach_port_t* sessionPort,
                                                 TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);

// Privileged helper.
kestros::mach::kern_return_t TVNHelperRpcConfigureInterface(kestros::mach::mach_port_t port, int32_t unit,
                                                            int32_t address, int32_t secondAddress, int32_t mtu,
                                                            bool up, TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
// count must be at most 1024 (MIG_ARRAY_TOO_LARGE otherwise).
kestros::mach::kern_return_t TVNHelperRpcWriteDebugConsole(kestros::mach::mach_port_t port, const uint8_t* bytes,
                                                           int32_t count, int32_t* written,
                                                           TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcStartupRequest(kestros::mach::mach_port_t port,
                                                        TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcSyslogCapture(kestros::mach::mach_port_t port, std::string_view path,
                                                       TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcRunCommand(kestros::mach::mach_port_t port, uint8_t command,
                                                    int32_t processId,
                                                    TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);

// Unprivileged helper.
kestros::mach::kern_return_t TVNHelperRpcStoreToken(kestros::mach::mach_port_t port, std::string_view token,
                                                    TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcStoreNamedToken(kestros::mach::mach_port_t port, std::string_view token,
                                                         std::string_view name,
                                                         TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcRemoveToken(kestros::mach::mach_port_t port,
                                                     TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyNamedToken(kestros::mach::mach_port_t port, std::string_view name,
                                                        std::string* token,
                                                        TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyToken(kestros::mach::mach_port_t port, std::string* token,
                                                   TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
// The value bytes travel out of line from the caller's region (not deallocated by the send).
kestros::mach::kern_return_t TVNHelperRpcSetPreferenceValue(kestros::mach::mach_port_t port,
                                                            kestros::mach::vm_address_t value, uint32_t valueSize,
                                                            std::string_view applicationId, std::string_view key,
                                                            TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
// On success *value names a region the caller owns (vm_deallocate), holding *valueSize bytes.
kestros::mach::kern_return_t TVNHelperRpcCopyPreferenceValue(kestros::mach::mach_port_t port, bool formB,
                                                             std::string_view applicationId, std::string_view key,
                                                             kestros::mach::vm_address_t* value, uint32_t* valueSize,
                                                             TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcLinkBundle(kestros::mach::mach_port_t port, std::string_view target,
                                                    std::string_view linkPath, std::string_view domain,
                                                    TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcRemoveBundleLink(kestros::mach::mach_port_t port,
                                                          std::string_view linkPath, std::string_view domain,
                                                          TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcSetHeartbeat(kestros::mach::mach_port_t port, bool enable,
                                                      TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyFile(kestros::mach::mach_port_t port, std::string_view sourceDirectory,
                                                  std::string_view destinationDirectory, std::string_view fileName,
                                                  bool* success, TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyLogsToMobile(kestros::mach::mach_port_t port, std::string_view path,
                                                          bool* success,
                                                          TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcRequestCivicInfo(kestros::mach::mach_port_t port, double latitude,
                                                          double longitude,
                                                          TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyCurrentCountryCode(kestros::mach::mach_port_t port,
                                                                std::string* countryCode,
                                                                TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcSetLoggingProfile(kestros::mach::mach_port_t port, bool installed,
                                                           TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);

// Device-management helper.
kestros::mach::kern_return_t TVNHelperRpcSetDMAccountDetails(kestros::mach::mach_port_t port,
                                                             kestros::mach::vm_address_t details, uint32_t size,
                                                             bool* accepted,
                                                             TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcStartDMSession(kestros::mach::mach_port_t port, int32_t first,
                                                        int32_t second, bool* started,
                                                        TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcStartDMNISession(kestros::mach::mach_port_t port,
                                                          kestros::mach::vm_address_t payload, uint32_t size,
                                                          bool* started,
                                                          TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
kestros::mach::kern_return_t TVNHelperRpcCopyDMValue(kestros::mach::mach_port_t port, std::string_view key,
                                                     kestros::mach::vm_address_t* value, uint32_t* valueSize,
                                                     TVNHelperTimeout timeout = kTVNHelperDefaultCallTimeout);
