#pragma once

// The baseband client's controller (kind 3): it keeps the serving cell's parameters that the
// coexistence decisions need (message 300), and sends the baseband the WCI-2 mode with its limits
// (1205), the network configurations it must report on (1202, then the query 1200) and the scan
// frequencies to protect (1208). Runs on the server queue; the frequencies and the policy values
// are atomic so that the Bluetooth controller and the link evaluators read whole values.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"

inline constexpr uint64_t kCXNCellularNetworkConfigMessage = 300;
inline constexpr uint64_t kCXNCellularTxPowerReportMessage = 301;
inline constexpr uint64_t kCXNCellularIgnoredMessage = 302;
inline constexpr uint64_t kCXNCellularThresholdReachedMessage = 303;
inline constexpr uint64_t kCXNCellularResetMessage = 304;
inline constexpr uint64_t kCXNCellularGetConfigsOfInterestMessage = 1200;
inline constexpr uint64_t kCXNCellularSetConfigsOfInterestMessage = 1202;
inline constexpr uint64_t kCXNCellularSetWCI2ModeMessage = 1205;
inline constexpr uint64_t kCXNCellularSetScanFreqBandFilterMessage = 1208;
inline constexpr uint64_t kCXNCellularGetScanFreqBandFilterMessage = 1209;

// Radio technology of the band information set a message 300 carried.
enum CXN_BandInfoType : int32_t {
    kCXNBandInfoLTE = 1,
    kCXNBandInfoTDSCDMA = 2,
    kCXNBandInfoGSM = 4,
    kCXNBandInfoONEX = 8,
    kCXNBandInfoHDR = 16,
    kCXNBandInfoWCDMA = 32,
    kCXNBandInfoNone = 63,
};

// What the Bluetooth controller reads of the cellular link to build its MWS channel parameters.
class CXN_BasebandSource {
public:
    virtual ~CXN_BasebandSource() = default;
    virtual uint64_t mwsChannelType() const = 0;
    virtual bool isFDD() const = 0;
    virtual bool isTDD() const = 0;
    virtual uint64_t ulCPConfig() const = 0;
    virtual uint64_t dlCPConfig() const = 0;
    virtual uint64_t frameOffset() const = 0;
    virtual double ulCenterFreq() const = 0;
    virtual double ulBandwidth() const = 0;
    virtual double dlCenterFreq() const = 0;
    virtual double dlBandwidth() const = 0;
    virtual double cachedULCenterFreq() const = 0;
    virtual double cachedULBandwidth() const = 0;
    virtual uint64_t tddULDLConfig() const = 0;
    virtual uint64_t subframeFormat() const = 0;
};

class CXN_CellularController : public CXN_RadioController,
                               public CXN_BasebandSource,
                               public coexordd::CXN_CellularLinkState {
public:
    // The base's set-up, then the platform defaults go to the baseband.
    void initWithConnection(kestros::qpc::qpc_connection_t connection, int64_t processId) override;
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleNetworkConfig(const kestros::qpc::qpc_object_t& message);

    void resetPolicies();
    void setAllPolicies();
    void updateWCI2CoexPolicy(uint64_t policy);
    void updateControllerTxPower(int64_t limit);
    void updateWCI2TxPower(int64_t limit);
    void setRBThreshold(int64_t threshold) { mRBThreshold = threshold; }
    void setNetworkConfigOfInterest();
    // Pairs of [low, high]; an element that is not exactly two numbers ends the list.
    void setScanFrequencyBandFilter(const std::vector<std::vector<int64_t>>& pairs);
    void setScanFrequencyBandFilter(const coexordd::CXN_FrequencyPairs& pairs);
    void getCurrentConfigsOfInterest();
    void getScanFreqBandFilter();
    bool isInCoexBand7LowerEdge() const;

    // The baseband source and the link state.
    uint64_t mwsChannelType() const override { return isFDD() ? 1 : 0; }
    bool isFDD() const override { return !tddBand(); }
    bool isTDD() const override { return tddBand(); }
    uint64_t ulCPConfig() const override { return mULCPConfig; }
    uint64_t dlCPConfig() const override { return mDLCPConfig; }
    uint64_t frameOffset() const override { return mFrameOffset; }
    double ulCenterFreq() const override { return mULCenterFreq; }
    double ulBandwidth() const override { return mULBandwidth; }
    double dlCenterFreq() const override { return mDLCenterFreq; }
    double dlBandwidth() const override { return mDLBandwidth; }
    double cachedULCenterFreq() const override { return mCachedULCenterFreq; }
    double cachedULBandwidth() const override { return mCachedULBandwidth; }
    uint64_t tddULDLConfig() const override { return mTDDULDLConfig; }
    uint64_t subframeFormat() const override { return mSubframeFormat; }
    bool tddBand() const override { return mTDDBand; }
    int32_t bandInfoType() const override { return mBandInfoType; }
    bool isInCoexBand() const override;

    int64_t wci2TxPowerLimit() const { return mWCI2TxPowerLimit; }
    int64_t controllerTxPowerLimit() const { return mControllerTxPowerLimit; }
    int64_t rbThreshold() const { return mRBThreshold; }
    uint64_t wci2CoexPolicy() const { return mWCI2CoexPolicy; }

    std::string description() const override;

private:
    bool mTDDBand = false;
    int32_t mBandInfoType = 0;
    std::atomic<uint64_t> mULCPConfig{0};
    std::atomic<uint64_t> mDLCPConfig{0};
    std::atomic<uint64_t> mFrameOffset{0};
    std::atomic<double> mULCenterFreq{0};
    std::atomic<double> mULBandwidth{0};
    std::atomic<double> mDLCenterFreq{0};
    std::atomic<double> mDLBandwidth{0};
    std::atomic<uint64_t> mTDDULDLConfig{0};
    std::atomic<uint64_t> mSubframeFormat{0};
    std::atomic<double> mCachedULCenterFreq{0};
    std::atomic<double> mCachedULBandwidth{0};
    std::atomic<int64_t> mWCI2TxPowerLimit{0};
    std::atomic<int64_t> mControllerTxPowerLimit{0};
    std::atomic<int64_t> mRBThreshold{0};
    std::atomic<uint64_t> mWCI2CoexPolicy{0};
};
