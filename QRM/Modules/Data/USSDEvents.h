#pragma once
// The USSD session client events, and the network codes of an IMSI with their log texts.
#include <optional>
#include <string>

#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Radio/MCCAndMNC.h"

inline constexpr const char* kFNKUSSDSessionStringIsOutgoing = "kFNKUSSDSessionStringIsOutgoing";
inline constexpr const char* kFNKUSSDSessionResponseRequested = "kFNKUSSDSessionResponseRequested";
inline constexpr const char* kFNKUSSDSessionString = "kFNKUSSDSessionString";
inline constexpr const char* kFNKUSSDSessionErrorCode = "kFNKUSSDSessionErrorCode";
inline constexpr const char* kFNKUSSDSessionErrorString = "kFNKUSSDSessionErrorString";

void notifyUSSDSessionBegin();
void buildUSSDSessionQpc(bool outgoing, bool responseRequested, const std::string& text);
void notifyUSSDSessionEnd();
void notifyUSSDSessionError(QRMError error);
void notifyUSSDSessionTerminated();

// True only when both codes could be read; an absent IMSI answers false.
bool copyMCCAndMNCFromIMSI(const std::optional<std::string>& imsi, std::string& mcc, std::string& mnc);
// Both codes, or both empty when either cannot be read.
MCCAndMNC mccAndMncFromIMSI(const std::optional<std::string>& imsi);
// The same for an IMSI held as bytes: read as UTF-8, and both empty when they are not UTF-8.
MCCAndMNC mccAndMncFromIMSIBytes(const std::string& bytes);

// Log texts; an absent code is "< Not Present >".
std::string describe(const std::optional<MCC>& mcc);
std::string describe(const std::optional<MNC>& mnc);
std::string describe(const MCCAndMNC& code);
