#include "Telvane/Source/Capabilities/QRMError.h"

#include <array>

namespace {

// The position is the code, so the order must follow the enum: kNames[33] has to be
// "kSimNotInserted". An entry too many does not compile, but one too few does: the last element
// becomes a null pointer, which getQRMErrorName would pass to std::string. Add a new error at the
// end of the enum and of this list, and raise kQRMErrorCount with them.
constexpr std::array<const char*, kQRMErrorCount> kNames = {
    "kNoError",
    "kUnknownError",
    "kRadioFailure",
    "kNetworkFailure",
    "kCongestion",
    "kUnidentifiedSubscriber",
    "kFacilityRejected",
    "kUnknownSubscriber",
    "kNetworkOutOfOrder",
    "kInvalidTransactionIdentifier",
    "kSemanticallyIncorrectMessage",
    "kInvalidMandatoryInformation",
    "kMessageTypeNonExistant",
    "kMessageNotCompatibleWithProtocolState",
    "kInformationElementNonExistant",
    "kProtocolErrorUnspecified",
    "kTemporaryFailure",
    "kResourcesUnavailable",
    "kRequestedFacilityNotSubscribed",
    "kRequestedFacilityNotImplemented",
    "kInterworkingError",
    "kInterworkingNotSupported",
    "kCommandCannotBeActioned",
    "kNoNetworkService",
    "kUnassignedNumber",
    "kOperatorDeterminedBarring",
    "kCallBarred",
    "kUserBusy",
    "kNoUserResponding",
    "kNumberChanged",
    "kInvalidNumberFormat",
    "kCallRejected",
    "kCallReorder",
    "kSimNotInserted",
    "kSimPinRequired",
    "kSimPukRequired",
    "kSimFailure",
    "kSimMemoryFailure",
    "kBadPinFormatError",
    "kNumberNotAllowed",
    "kIncorrectPassword",
    "kShortMessageTransferRejected",
    "kDestinationOutOfOrder",
    "kClass0NotSupported",
    "kCannotReplaceSm",
    "kUnspecifiedPid",
    "kDataCodingSchemeNotSupported",
    "kUnspecifiedDcsError",
    "kCommandUnsupported",
    "kUnspecifiedTpCommandError",
    "kTpduNotSupported",
    "kScBusy",
    "kRejectedBySimSmsControl",
    "kGprsIllegalMs",
    "kGprsIllegalMe",
    "kGprsServicesNotAllowed",
    "kGprsPlmnNotAllowed",
    "kGprsLocationAreaNotAllowed",
    "kGprsRoamingNotAllowedInLocationArea",
    "kGprsMissingorUnknownAPN",
    "kGprsServiceOptionNotSupported",
    "kGprsServiceOptionNotSubscribed",
    "kGprsServiceOptionTemporarilyOutOfOrder",
    "kGprsPdpAuthenticationFailure",
    "kGprsInvalidMobileClass",
    "kGprsUnspecified",
    "kGprsUnknownPdpAddressOrPdpType",
    "kGprsPDPAuthenticationInfoRejectedByBaseband",
    "kOtaspSPCError",
    "kPhoneLocked",
    "kCallEndFade",
    "kMediaTimeout",
    "kMediaHoldHeartbeatTimeout",
    "kMediaError",
    "kLocalSocketError",
    "kEmergencySessionRequired",
    "kSecondaryDeviceAlreadyInUse",
    "kAnsweredElsewhere",
    "kCallHandedToAnotherDevice",
    "kImsPrefUnavailable",
    "kImsTimeout",
    "kImsSipError",
    "kGprsGgsnReject",
    "kGprsPdpConnDoesNotExist",
    "kGprsOptionTempOOO",
    "kGprsPrefixUnavailable",
    "kGprsEsmProcTimeOut",
    "kGprsIpv4Disallowed",
    "kGprsIpv6Disallowed",
    "kDADMissing",
};

// One row of a translation table. Several codes may share an error, as equipment codes 13 and 15
// both give kSimFailure, so a QRMError cannot be turned back into its code.
struct Translation {
    int code;
    QRMError error;
};
// Mobile-equipment error codes.
constexpr Translation kMobileEquipment[] = {
    {10, kSimNotInserted}, {11, kSimPinRequired}, {12, kSimPukRequired}, {13, kSimFailure},
    {15, kSimFailure}, {16, kIncorrectPassword}, {23, kSimMemoryFailure}, {29, kGprsPdpAuthenticationFailure},
    {30, kNoNetworkService}, {103, kGprsIllegalMs}, {106, kGprsIllegalMe}, {107, kGprsServicesNotAllowed},
    {111, kGprsPlmnNotAllowed}, {112, kGprsLocationAreaNotAllowed}, {113, kGprsRoamingNotAllowedInLocationArea},
    {127, kGprsMissingorUnknownAPN}, {132, kGprsServiceOptionNotSupported}, {133, kGprsServiceOptionNotSubscribed},
    {134, kGprsServiceOptionTemporarilyOutOfOrder}, {148, kGprsUnspecified}, {149, kGprsPdpAuthenticationFailure},
    {150, kGprsInvalidMobileClass}, {1279, kNumberNotAllowed},
};
// Message-service codes: relay-protocol causes below 128, transfer-layer causes 128 to 255,
// equipment errors from 300.
constexpr Translation kMessageService[] = {
    {1, kUnassignedNumber}, {8, kOperatorDeterminedBarring}, {10, kCallBarred}, {17, kNetworkFailure},
    {21, kShortMessageTransferRejected}, {22, kCongestion}, {27, kDestinationOutOfOrder},
    {28, kUnidentifiedSubscriber}, {29, kFacilityRejected}, {30, kUnknownSubscriber}, {38, kNetworkOutOfOrder},
    {41, kTemporaryFailure}, {42, kCongestion}, {47, kResourcesUnavailable}, {50, kRequestedFacilityNotSubscribed},
    {69, kRequestedFacilityNotImplemented}, {81, kInvalidTransactionIdentifier}, {95, kSemanticallyIncorrectMessage},
    {96, kInvalidMandatoryInformation}, {97, kMessageTypeNonExistant}, {98, kMessageNotCompatibleWithProtocolState},
    {99, kInformationElementNonExistant}, {111, kProtocolErrorUnspecified}, {127, kInterworkingError},
    {128, kInterworkingNotSupported}, {129, kClass0NotSupported}, {130, kCannotReplaceSm}, {143, kUnspecifiedPid},
    {144, kDataCodingSchemeNotSupported}, {159, kUnspecifiedDcsError}, {160, kCommandCannotBeActioned},
    {161, kCommandUnsupported}, {175, kUnspecifiedTpCommandError}, {176, kTpduNotSupported}, {192, kScBusy},
    {310, kSimNotInserted}, {311, kSimPinRequired}, {312, kSimPinRequired}, {313, kSimFailure}, {315, kSimFailure},
    {543, kRejectedBySimSmsControl},
};

// N is deduced from the array, which lets tables of different lengths share this search without
// passing a size.
template <size_t N>
QRMError translate(const Translation (&table)[N], int code) {
    // The first match wins, so a second row for the same code would have no effect. Rows need not
    // be sorted.
    for (const Translation& t : table)
        if (t.code == code) return t.error;
    // Neither table has a row for 0, so 0 also ends here and gives kUnknownError, not kNoError.
    // Callers have to recognise success before translating.
    return kUnknownError;
}

}  // namespace

const char* QRMErrorString(uint32_t code) { return code < kNames.size() ? kNames[code] : "???"; }

std::string getQRMErrorName(uint32_t code) {
    std::string name = QRMErrorString(code);
    // The three codes are listed by hand; a name ending in "Error" is not enough. 1 gives
    // "kFNKUnknownError", but 73 gives "kFNKErrorMediaError".
    bool shortPrefix = code == kNoError || code == kUnknownError || code == kBadPinFormatError;
    // Replaces the first character whatever it is, which relies on the names in the table starting
    // with "k".
    name.replace(0, 1, shortPrefix ? "kFNK" : "kFNKError");
    return name;
}

// The class is needed because the numberings overlap: code 10 is kSimNotInserted for mobile
// equipment but kCallBarred for the message service, and code 30 is kNoNetworkService or
// kUnknownSubscriber.
QRMError toQRMError(int errorClass, int code) {
    switch (errorClass) {
        case kQRMErrorClassMobileEquipment: return translate(kMobileEquipment, code);
        case kQRMErrorClassMessageService: return translate(kMessageService, code);
        default: return kUnknownError;
    }
}
