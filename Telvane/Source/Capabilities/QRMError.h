#pragma once
// The radio stack's error codes. Components return a success flag with one of these and log the
// reason; clients see the names that getQRMErrorName gives.
#include <cstdint>
#include <string>

// The names are part of the client interface and keep their spelling ("NonExistant").
enum QRMError : uint32_t {
    kNoError = 0,
    kUnknownError = 1,
    kRadioFailure = 2,
    kNetworkFailure = 3,
    kCongestion = 4,
    kUnidentifiedSubscriber = 5,
    kFacilityRejected = 6,
    kUnknownSubscriber = 7,
    kNetworkOutOfOrder = 8,
    kInvalidTransactionIdentifier = 9,
    kSemanticallyIncorrectMessage = 10,
    kInvalidMandatoryInformation = 11,
    kMessageTypeNonExistant = 12,
    kMessageNotCompatibleWithProtocolState = 13,
    kInformationElementNonExistant = 14,
    kProtocolErrorUnspecified = 15,
    kTemporaryFailure = 16,
    kResourcesUnavailable = 17,
    kRequestedFacilityNotSubscribed = 18,
    kRequestedFacilityNotImplemented = 19,
    kInterworkingError = 20,
    kInterworkingNotSupported = 21,
    kCommandCannotBeActioned = 22,
    kNoNetworkService = 23,
    kUnassignedNumber = 24,
    kOperatorDeterminedBarring = 25,
    kCallBarred = 26,
    kUserBusy = 27,
    kNoUserResponding = 28,
    kNumberChanged = 29,
    kInvalidNumberFormat = 30,
    kCallRejected = 31,
    kCallReorder = 32,
    kSimNotInserted = 33,
    kSimPinRequired = 34,
    kSimPukRequired = 35,
    kSimFailure = 36,
    kSimMemoryFailure = 37,
    kBadPinFormatError = 38,
    kNumberNotAllowed = 39,
    kIncorrectPassword = 40,
    kShortMessageTransferRejected = 41,
    kDestinationOutOfOrder = 42,
    kClass0NotSupported = 43,
    kCannotReplaceSm = 44,
    kUnspecifiedPid = 45,
    kDataCodingSchemeNotSupported = 46,
    kUnspecifiedDcsError = 47,
    kCommandUnsupported = 48,
    kUnspecifiedTpCommandError = 49,
    kTpduNotSupported = 50,
    kScBusy = 51,
    kRejectedBySimSmsControl = 52,
    kGprsIllegalMs = 53,
    kGprsIllegalMe = 54,
    kGprsServicesNotAllowed = 55,
    kGprsPlmnNotAllowed = 56,
    kGprsLocationAreaNotAllowed = 57,
    kGprsRoamingNotAllowedInLocationArea = 58,
    kGprsMissingorUnknownAPN = 59,
    kGprsServiceOptionNotSupported = 60,
    kGprsServiceOptionNotSubscribed = 61,
    kGprsServiceOptionTemporarilyOutOfOrder = 62,
    kGprsPdpAuthenticationFailure = 63,
    kGprsInvalidMobileClass = 64,
    kGprsUnspecified = 65,
    kGprsUnknownPdpAddressOrPdpType = 66,
    kGprsPDPAuthenticationInfoRejectedByBaseband = 67,
    kOtaspSPCError = 68,
    kPhoneLocked = 69,
    kCallEndFade = 70,
    kMediaTimeout = 71,
    kMediaHoldHeartbeatTimeout = 72,
    kMediaError = 73,
    kLocalSocketError = 74,
    kEmergencySessionRequired = 75,
    kSecondaryDeviceAlreadyInUse = 76,
    kAnsweredElsewhere = 77,
    kCallHandedToAnotherDevice = 78,
    kImsPrefUnavailable = 79,
    kImsTimeout = 80,
    kImsSipError = 81,
    kGprsGgsnReject = 82,
    kGprsPdpConnDoesNotExist = 83,
    kGprsOptionTempOOO = 84,
    kGprsPrefixUnavailable = 85,
    kGprsEsmProcTimeOut = 86,
    kGprsIpv4Disallowed = 87,
    kGprsIpv6Disallowed = 88,
    kDADMissing = 89,
};
constexpr uint32_t kQRMErrorCount = 90;

// The constant name of a code ("kNoError"); "???" above 89.
const char* QRMErrorString(uint32_t code);
// The client-visible name: the leading "k" becomes "kFNK" for kNoError, kUnknownError and
// kBadPinFormatError, and "kFNKError" for every other code ("kFNKError??" for 90).
std::string getQRMErrorName(uint32_t code);

// Error classes of the standard result codes that the baseband and the carrier bundle report.
constexpr int kQRMErrorClassMobileEquipment = 2;  // mobile-equipment error result numbering
constexpr int kQRMErrorClassMessageService = 3;   // message-service error result numbering
// A standard error code as a QRMError; kUnknownError for any class or code not translated.
QRMError toQRMError(int errorClass, int code);
