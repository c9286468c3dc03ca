#pragma once

// The NFC controller driver library's C interface, here over a simulated controller
// (DriverSimulator.h holds the controls). The daemon's driver wrapper is its only caller.

#include <cstdarg>
#include <cstdint>

#include "kestros/nfc/NFData.h"

namespace kestros::nfc {


using NFDriverLogFunction = void (*)(int level, const char* format, va_list args);

struct NFDriverConfig {
    const char* deviceName;  // may be null
    void* object;            // always none
    NFDriverLogFunction log;
    int32_t flags;
};

// Driver flag bits the library honours.
inline constexpr int32_t kNFDriverFlagLogAPDU = 0x10;

// The handle NFDriverOpen returns.
struct NFDriver {
    const char* name;
    uint8_t flags[6];  // [1] a booster is fitted; [2] the network country is China (written by the caller)
    struct {
        int32_t values[3];
    } state;
    void* opaque;
};

struct NFRoutingTable {
    int32_t embedded;
    int32_t uicc;
    int32_t host;
};

struct NFDriverControllerInfo {
    uint32_t siliconVersion;
    uint32_t siliconName;
    uint32_t romVersion;
    uint32_t firmwareVersion;
    uint32_t firmwareRevision;
    uint32_t middlewareVersion;
};

struct NFDriverBoosterInfo {
    uint32_t siliconVersion;
    NFData* staticConfig;   // released by the caller
    NFData* dynamicConfig;  // released by the caller
};

struct NFDriverSecureElementInfo {
    uint32_t osVersion;
    uint16_t firmwareVersion;
    uint16_t compiledFirmwareVersion;
    uint8_t hardwareVersion;
    uint8_t deviceType;
    uint16_t sequenceCounter;
    uint16_t referenceCounter;
    uint8_t osIdentifier;
    uint8_t otherOSValid;
    uint8_t restrictedMode;
    uint32_t osMode;
    uint8_t rsaCertificate[1024];
    uint32_t rsaCertificateLength;
    uint8_t eccCertificate[1024];
    uint32_t eccCertificateLength;
    uint32_t signingKeyType;
    uint32_t migrationState;
    uint32_t migrationContext;
    uint16_t migrationPackages;
    uint16_t migrationInstances;
    char platformIdentifier[32];
    uint8_t serialNumber[24];
    uint32_t appletMap;
    uint32_t persistentConfigID;
    uint32_t transientConfigID;
};

// Callback slots and their argument lists after the context.
enum NFDriverCallbackSlot : uint32_t {
    kNFCallbackHardwareReset = 0,       // ()
    kNFCallbackFieldChange = 1,         // (uint32_t present)
    kNFCallbackSelect = 2,              // (const NFData* aid)
    kNFCallbackTransaction = 3,         // (const NFData* aid or null, const NFData* payload or null)
    kNFCallbackRestrictedMode = 4,      // ()
    kNFCallbackHostCardReader = 5,      // (void* remoteDevice)
    kNFCallbackTechnology = 6,          // (uint8_t a, uint8_t b, uint8_t f, uint8_t vas, const uint8_t*, int32_t)
    kNFCallbackEndOfOperation = 7,      // ()
    kNFCallbackRAPDUSent = 8,           // ()
    kNFCallbackPLLUnlock = 9,           // ()
    kNFCallbackSlotCount = 10,
};

using NFDriverCallback = void (*)();  // cast to the slot's own type when fired
using NFCallbackPlain = void (*)(void* context);
using NFCallbackFieldChange = void (*)(void* context, uint32_t present);
using NFCallbackSelect = void (*)(void* context, const NFData* aid);
using NFCallbackTransaction = void (*)(void* context, const NFData* aid, const NFData* payload);
using NFCallbackHostCardReader = void (*)(void* context, void* remoteDevice);
using NFCallbackTechnology = void (*)(void* context, uint8_t typeA, uint8_t typeB, uint8_t typeF, uint8_t vas,
                                      const uint8_t* bytes, int32_t length);

// The crash code the daemon passes after a hardware reset.
inline constexpr uint32_t kNFDriverCrashCode = 0xDEAD;

NFDriver* NFDriverOpen(const NFDriverConfig* config);
bool NFDriverSetCallback(NFDriver* driver, uint32_t slot, NFDriverCallback callback, void* context);
bool NFDriverLoadStack(NFDriver* driver);
bool NFDriverUnloadStack(NFDriver* driver);
void NFDriverClose(NFDriver* driver);
bool NFDriverSetConfiguration(NFDriver* driver, bool fieldDetect, int32_t reserved, const NFRoutingTable* table);
bool NFDriverGetControllerInfo(NFDriver* driver, NFDriverControllerInfo* info);
bool NFDriverGetSecureElementInfo(NFDriver* driver, NFDriverSecureElementInfo* info);
bool NFDriverGetBoosterInfo(NFDriver* driver, NFDriverBoosterInfo* info);
// The buffer is malloc'd; the caller frees it.
bool NFDriverRFSettingsCopy(NFDriver* driver, uint8_t** buffer, uint16_t* length);
bool NFDriverReadBoosterRegister(NFDriver* driver, uint8_t reg, uint8_t* value);
bool NFDriverSendBoosterCommand(NFDriver* driver, const NFData* command);
NFData* NFDriverSecureElementTransceive(NFDriver* driver, const NFData* command);
bool NFDriverSetSecureElementAlwaysOn(NFDriver* driver, bool on);
int NFDriverRemoteDevSend(NFDriver* driver, void* remoteDevice, const uint8_t* bytes, uint32_t length);
// Blocks until the reader sends its next command; null once the reader has left.
NFData* NFDriverRemoteDevReceive(NFDriver* driver, void* remoteDevice);
int NFDriverTriggerDelayedWake(NFDriver* driver, uint8_t value);
void NFDriverSimulateCrash(uint32_t code);

}  // namespace kestros::nfc
