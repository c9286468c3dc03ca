#pragma once

// What the Wi-Fi channel-map and antenna operations of the policy manager read and drive. The
// policy manager implements CXN_CoexPolicyContext over its controllers: a radio whose client is
// not registered is none here, which reads as 0, false or [0] and takes no command.

#include <array>
#include <cstdint>
#include <string_view>

#include "coexordd/Platform/CXN_PlatformManager.h"

namespace coexordd {

// Coexistence band numbers of the policy manager.
enum CXN_CoexBand : int64_t {
    kCoexBand7 = 0,
    kCoexBand40A = 1,
    kCoexBand40B = 2,
    kCoexBand41A1 = 3,
    kCoexBand41A2 = 4,
    kCoexBandNone = 5,
};

// Wi-Fi radio states as the Wi-Fi controller reports them.
enum CXN_WiFiRadioState : int32_t {
    kWiFiStateOff = 0,
    kWiFiStateOn = 1,
    kWiFiStateAssociated2G = 2,
    kWiFiStateAssociated5G = 3,
    kWiFiStateHotspot = 4,
};

// The cellular link as the cellular controller holds it (MHz).
class CXN_CellularLinkState {
public:
    virtual ~CXN_CellularLinkState() = default;
    virtual double ulCenterFreq() const = 0;
    virtual double dlCenterFreq() const = 0;
    virtual double dlBandwidth() const = 0;
    virtual double cachedULCenterFreq() const = 0;
    virtual double cachedULBandwidth() const = 0;
    virtual bool tddBand() const = 0;
    virtual int32_t bandInfoType() const = 0;
    virtual bool isInCoexBand() const = 0;
    // The MWS channel type the Bluetooth stack is given: 1 FDD, 0 TDD.
    virtual int64_t mwsChannelType() const { return tddBand() ? 0 : 1; }
};

// Four 16-bit antenna-selection words, index in the top two bits.
using CXN_AntennaSelectionWords = std::array<uint16_t, 4>;

// The Wi-Fi controller's queries and the settings it forwards (each only when changed).
class CXN_WiFiCoexControl {
public:
    virtual ~CXN_WiFiCoexControl() = default;
    virtual bool powerState() const = 0;
    virtual bool isAssociatedOn2G() const = 0;
    virtual int32_t getWiFiAssociatedChannel() const = 0;
    virtual int32_t getRadioState() const = 0;
    virtual int32_t hsChannel() const = 0;
    virtual void setChannelMapToAvoid(const CXN_ChannelList& channels) = 0;
    virtual void configureWCI2(bool enable, const CXN_ChannelList& channels) = 0;
    virtual void setWiFiRxPriorityThreshold(int64_t threshold) = 0;
    virtual void setTDDModeWithLTE(bool on, const CXN_ChannelList& channels) = 0;
    virtual void updateAntennaPreference(const CXN_AntennaConfig& config, int64_t cellPolicy) = 0;
    virtual void updateAntennaSelection(const CXN_AntennaSelectionWords& words) = 0;
};

// The Bluetooth controller's antenna commands.
class CXN_BTAntennaControl {
public:
    virtual ~CXN_BTAntennaControl() = default;
    virtual void setAntennaRSSIOffset() = 0;
    virtual void setDefaultBTAntenna(int32_t antenna) = 0;
    virtual void setBTAntennaSelectionPolicy(int32_t policy, int32_t param1, int32_t param2) = 0;
};

class CXN_CoexPolicyContext {
public:
    virtual ~CXN_CoexPolicyContext() = default;
    virtual const CXN_PlatformManager& platform() const = 0;
    virtual const CXN_CellularLinkState* cellular() const = 0;
    virtual CXN_WiFiCoexControl* wifi() = 0;
    virtual CXN_BTAntennaControl* bluetooth() = 0;
    virtual int64_t getCellularCoexBand() const = 0;
    // The policy manager's active set (the platform's, less what the operator switched off).
    virtual bool isActivePolicy(std::string_view name) const = 0;
    virtual uint64_t wci2CoexPolicy() const = 0;
    virtual void setWCI2CoexPolicy(uint64_t policy) = 0;
    // The monitor counters follow the band the channel map was made for.
    virtual void updateMonitorForBand(int64_t band) = 0;
};

}  // namespace coexordd
