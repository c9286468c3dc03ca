#pragma once
// The radio values that the subsystems log, carry in events and compare. The numbers travel in
// events and client replies, so every value (gaps included) is fixed. Name functions return static
// text, never allocate and take no lock: they run inside log statements on every radio event.
#include <cstdint>

#include "kestros/plist/Value.h"

// Technology bits of a WirelessTechnologyList that the masks below use.
namespace technology_bits {
constexpr unsigned kGsmUmts = 4;
constexpr unsigned kCdma = 8;
constexpr unsigned kLte = 32;
}  // namespace technology_bits

enum DataMode : int32_t {
    kDataSuspended = -2,
    kDataModeUnknown = -1,
    kNoData = 0,
    kGPRS = 1,
    kEDGE = 2,
    kWCDMA = 3,
    kHSDPA = 4,
    kHSUPA = 5,
    // 6 to 9 are kept free.
    kCDMA1x = 10,
    kCDMAEVDORev0 = 11,
    kCDMAEVDORevA = 12,
    keHRPD = 13,
    kLTE = 14,
    kCDMAEVDORevB = 15,
    kLTEiTech = 16,
};

enum RadioAccessTechnology : int32_t {
    kRatUninitialized = -1,
    kRatGSM = 0,
    kRatGSMCompact = 1,
    kRatUTRAN = 2,
    kRatCDMA1x = 3,
    kRatCDMAEVDO = 4,
    kRatCDMAHybrid = 5,
    // 6 has no name.
    kRatLTE = 7,
    kRat1xLTE = 8,
    kRatTDSCDMA = 9,
    kRatUnknown = 10,
};

enum RegistrationStatus : int32_t {
    kRegistrationStatusUnknown = 0,
    kRegistrationStatusNotRegistered = 1,
    kRegistrationStatusSearching = 2,
    kRegistrationStatusDenied = 3,
    kRegistrationStatusRegisteredHome = 4,
    kRegistrationStatusRegisteredRoaming = 5,
    kRegistrationStatusEmergencyOnly = 6,
};
inline bool isRegistered(RegistrationStatus s) {
    return s == kRegistrationStatusRegisteredHome || s == kRegistrationStatusRegisteredRoaming;
}

// One kind of change of the registered network; a change is reported as a list of them. A struct
// (not a bare enumeration) because the event declarations name it before its owner exists.
struct RegisteredNetworkInfoChange {
    enum Value : int32_t {
        kRatChanged = 0,
        kDataModeChanged = 1,
        kRegStatusChanged = 2,
        kGsmCellChanged = 3,
        kUmtsCellChanged = 4,
        kTdscdmaCellChanged = 5,
        kLteCellChanged = 6,
        k1xCellChanged = 7,
        kEvdoCellChanged = 8,
    };
    Value value = kRatChanged;

    constexpr RegisteredNetworkInfoChange() = default;
    constexpr RegisteredNetworkInfoChange(Value v) : value(v) {}
    constexpr operator Value() const { return value; }
};

// Which registration stack an event is about.
struct NetworkInstance {
    enum Value : int32_t { kUnknown = 0, kOne = 1, kTwo = 2, kThree = 3, kFour = 4, kDontCare = 5 };
    Value value = kUnknown;

    constexpr NetworkInstance() = default;
    constexpr NetworkInstance(Value v) : value(v) {}
    constexpr operator Value() const { return value; }
};

enum class ServiceDomain : int32_t { kUnknown = 0, kNone = 1, kCSOnly = 2, kPSOnly = 3, kCSPS = 4 };

// Duplex type of a radio band.
enum class RFBandType : int32_t { kUnknown = -1, kFDD = 0, kTDD = 1 };

enum class IMSSpecificRadioActiveTechnology : int32_t { RatWifi = 1000, RatVoLTE = 1001 };

const char* getDataModeName(int32_t mode);                 // "data mode unknown?" outside the names
const char* getRadioAccessTechnologyName(int32_t rat);     // "RadioAccessTechnology Unknown"
const char* getRegistrationStatusName(int32_t status);     // "RegistrationStatus Unknown"
const char* getRegisteredNetworkInfoChangeName(int32_t change);  // "???"
const char* getNetworkInstanceName(int32_t instance);      // "???"
const char* getServiceDomainName(ServiceDomain domain);    // "???"
const char* getRFBandTypeName(RFBandType type);            // "???"
const char* getIMSSpecificRadioActiveTechnologyName(IMSSpecificRadioActiveTechnology rat);  // "Unknown"

// WirelessTechnology bits of a data mode or access technology; 0 for values without a technology.
unsigned getDataModeTechnologyMask(int32_t mode);
unsigned getRatTechnologyMask(int32_t rat);

// Whether the carrier bundle's list (e.g. "AllowHandOverFromDataModeList") names this data mode.
// The list spells modes without the leading "k" ("LTE", "eHRPD"), case-sensitively; elements that
// are not strings are skipped; a null or non-array value is an empty list.
bool isDataModeInList(DataMode mode, const kestros::plist::Value& list);
