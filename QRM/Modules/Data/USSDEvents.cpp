#include "QRM/Modules/Data/USSDEvents.h"

#include <sstream>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Strings.h"

using namespace kestros::qpc;

namespace {

void send(int32_t event, const qpc_object_t& dict) { TVNQpcServer::sendNotification(event, dict, qpc_object_t()); }

template <class T>
std::string streamed(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

void notifyUSSDSessionBegin() { send(kFNKEventUSSDSessionBegin, qpc_object_t()); }

void buildUSSDSessionQpc(bool outgoing, bool responseRequested, const std::string& text) {
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, kFNKUSSDSessionStringIsOutgoing, outgoing);
    qpc_dictionary_set_bool(d, kFNKUSSDSessionResponseRequested, responseRequested);
    qpc_dictionary_set_string(d, kFNKUSSDSessionString, text.c_str());
    send(kFNKEventUSSDSessionString, d);
}

void notifyUSSDSessionEnd() { send(kFNKEventUSSDSessionEnd, qpc_object_t()); }

void notifyUSSDSessionError(QRMError error) {
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, kFNKUSSDSessionErrorCode, static_cast<int64_t>(error));
    qpc_dictionary_set_string(d, kFNKUSSDSessionErrorString, getQRMErrorName(error).c_str());
    send(kFNKEventUSSDSessionError, d);
}

void notifyUSSDSessionTerminated() { send(kFNKEventUSSDSessionTerminated, qpc_object_t()); }

bool copyMCCAndMNCFromIMSI(const std::optional<std::string>& imsi, std::string& mcc, std::string& mnc) {
    if (!imsi) return false;
    std::string m, n;
    if (!CFStringCopyMCCMNCFromIMSI(*imsi, &m, &n)) return false;
    mcc = m;
    mnc = n;
    return !m.empty() && !n.empty();
}

MCCAndMNC mccAndMncFromIMSI(const std::optional<std::string>& imsi) {
    std::string mcc, mnc;
    if (!copyMCCAndMNCFromIMSI(imsi, mcc, mnc)) return MCCAndMNC(std::string(), std::string());
    return MCCAndMNC(mcc, mnc);
}

MCCAndMNC mccAndMncFromIMSIBytes(const std::string& bytes) {
    if (!kestros::strings::isValidUtf8(bytes)) return MCCAndMNC(std::string(), std::string());
    return mccAndMncFromIMSI(bytes);
}

std::string describe(const std::optional<MCC>& mcc) { return mcc ? streamed(*mcc) : "< Not Present >"; }
std::string describe(const std::optional<MNC>& mnc) { return mnc ? streamed(*mnc) : "< Not Present >"; }
std::string describe(const MCCAndMNC& code) { return streamed(code); }
