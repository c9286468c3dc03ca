#pragma once

// How often and how long the shared LE scan listens: a set of active scanning-rate types, each
// held by one or more owners, and the screen and lock state read from the system notifications
// of the shell. Changes of either state are posted in process (object none). Main queue only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace nearbeld {

enum NBLScanningRateType : int64_t {
    NBLScanningRateTypeFlingo = 0,
    NBLScanningRateTypeZones = 1,
    NBLScanningRateTypeTelvistaSetup = 2,
    NBLScanningRateTypeCastrel = 3,
    NBLScanningRateTypeRanging = 4,
    NBLScanningRateTypeBeaconNoRanging = 5,
    NBLScanningRateTypeSeamloAggressive = 6,
    NBLScanningRateTypeSeamlo = 7,
    NBLScanningRateTypeTetheringTarget = 8,
    NBLScanningRateTypeTetheringSource = 9,
    NBLScanningRateTypeCastrelSolo = 10,
    NBLScanningRateTypeDomiloAggressive = 11,
    NBLScanningRateTypeDomilo = 12,
    NBLScanningRateTypeSwivraAggressive = 13,
    NBLScanningRateTypeSwivra = 14,
    NBLScanningRateTypeFuture = 15,
};

inline constexpr const char* kNBRSRScreenOn = "nNBRSRScreenOn";
inline constexpr const char* kNBRSRScreenOff = "nNBRSRScreenOff";
inline constexpr const char* kNBRSRSystemLocked = "nNBRSRSystemLocked";
inline constexpr const char* kNBRSRSystemUnlocked = "nNBRSRSystemUnlocked";
// The shell's states: screen 0 = on, lock non-zero = locked.
inline constexpr const char* kNBLScreenStateNotification = "com.quillon.leapdeck.hasBlankedScreen";
inline constexpr const char* kNBLLockStateNotification = "com.quillon.leapdeck.lockstate";

// Controller units of 0.625 ms. The maximum interval means "do not scan".
inline constexpr int64_t kNBLScanWindow = 30;
inline constexpr int64_t kNBLMaxScanInterval = 65535;

// The hardware models (device "HWModelStr") whose controller has the extended duplicate filter.
inline constexpr const char* kNBLExtendedDuplicateFilterModels[] = {"N27aAP", "N28aAP", "N29aAP"};

class NBLScanningRates {
public:
    // Made on first use: logs "instantiating NBLScanningRates singleton".
    static std::shared_ptr<NBLScanningRates> shared();
    ~NBLScanningRates();

    // "NBLScanningRateTypeZones" and so on, "Unknown Type: 15" outside 0-14.
    static std::string typeAsString(int64_t type);

    // A type is active while at least one owner holds it; an owner holds a type once however
    // often it adds it, so one owner's remove never ends another's.
    void addType(int64_t type, const void* owner = nullptr);
    void removeType(int64_t type, const void* owner = nullptr);
    // Ends the type whoever holds it (nothing left to scan for).
    void removeTypeForAllOwners(int64_t type);
    // Drops every type the owner holds (a client gone).
    void removeAllTypes(const void* owner);
    void logCurrentActiveScanTypes(const std::set<int64_t>& types) const;

    int64_t window() const;
    int64_t interval() const;
    bool active() const;
    bool allowDuplicates() const;
    bool platformSupportsExtendedDuplicateFilter() const;

    std::set<int64_t> activeScanTypes() const;
    bool holds(int64_t type, const void* owner) const;
    int32_t screenOff() const { return screenOff_; }
    int32_t systemLockState() const { return systemLockState_; }

    // Run by the notification registrations; public for the process's main queue only.
    void screenStateChanged();
    void lockStateChanged();

    struct Private {};
    explicit NBLScanningRates(Private);

private:
    void start();
    void logChange(const char* verb, int64_t type) const;

    std::map<int64_t, std::set<const void*>> owners_;
    int32_t screenOff_ = 0;
    int32_t systemLockState_ = 0;
    int screenToken_ = -1;
    int lockToken_ = -1;
    mutable int supportsFilter_ = -1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nearbeld
