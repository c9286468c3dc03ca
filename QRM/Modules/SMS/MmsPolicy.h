#pragma once
// When MMS work may run: the admission of outgoing and incoming operations from the controller's
// view of data, the user's switches, calls and the radio SIM mode, and the small decisions the
// controller makes around it (connection type, provisioning text, default charset).
#include <cstdint>
#include <string>
#include <vector>

namespace mms {

enum class MmsPolicyVerdict : int32_t { Proceed = 0, Defer = 1, Reject = 2, WaitForSingleMode = 3 };
const char* verdictName(MmsPolicyVerdict v);

enum DataConnectionType : int32_t { kDataConnectionInternet = 0, kDataConnectionMMS = 2 };

// Reasons an MMS data connection cannot be used (status of its availability entry).
inline constexpr int32_t kReasonRoamingOff = -2;
inline constexpr int32_t kReasonCallActive = -7;

struct AdmissionInputs {
    bool mmsOperationAllowed = false;  // an MMS centre and the user's switch
    bool internetAvailable = false;
    bool mmsAllowedOnInternet = false;
    bool radioSimModeSwitchable = false;
    bool radioSimModeTwo = false;  // the radio is in kModeTwo
    bool singleModeHeld = false;
    bool mmsAllowedWhileDataRoaming = false;
    bool dataContextUsable = false;
    bool callActive = false;
    int32_t maxCallWaitPeriod = -1;
    bool fetchDeferred = false;  // the user's "MMSFetchDeferred"
};

bool mmsOverInternet(const AdmissionInputs& in);
// Logs why not when MMS can use the internet connection.
bool needsSingleMode(const AdmissionInputs& in);
MmsPolicyVerdict moPolicy(const AdmissionInputs& in, bool retry);
// Logs the deferral preference when it is consulted.
MmsPolicyVerdict mtPolicy(const AdmissionInputs& in);
DataConnectionType connectionTypeFor(const AdmissionInputs& in);

// The provisioning text: the four values joined by '#', or the format's tokens ("imei", "iccid",
// "imsi", "os" replaced, others copied; split at '#', ',' and ' ') joined by '#'.
std::string provisioningBody(const std::string& format, const std::string& imei, const std::string& iccid,
                             const std::string& imsi, const std::string& os);
// 36 (ks_c_5601-1987) for the two Korean string encodings, else 106 (utf-8).
uint32_t defaultCharsetForEncoding(int32_t smsEncoding);
// A rejected notification's content location: cut before its first '?'.
std::string locationWithoutQuery(const std::string& location);

}  // namespace mms
