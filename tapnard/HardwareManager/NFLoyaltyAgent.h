#pragma once
// The daemon's own answer to a loyalty terminal: it takes the terminal's commands (the select of
// the loyalty application and GET VAS DATA), checks them field by field, picks the host card of
// the terminal's merchant and answers with its token and pass data. Each finished exchange can be
// read back as one transaction record.
//
// One agent belongs to each value-added service session. It never touches the controller: the
// session hands it parsed command APDUs and sends back the response APDUs it returns. Commands
// and supportPayment arrive one at a time on the reader exchange's thread; setHostCards may come
// from another queue at any time, so the card list is one immutable list swapped whole and each
// lookup walks the list it took at its start.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"
#include "tapnard/HardwareManager/NFValueAddedServiceSessionAgent.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"
#include "tapnard/SecureElementWrapper/NFCommandAPDU.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {

// The exchange states of an agent.
enum NFLoyaltyAgentState : uint8_t {
    kNFLoyaltyAgentStateIdle = 0,      // nothing selected, or a select being handled
    kNFLoyaltyAgentStateSelected = 1,  // selected, or a GET VAS DATA being handled
    kNFLoyaltyAgentStateMoreData = 2,  // the pass data did not fit into the response
    kNFLoyaltyAgentStateComplete = 3,
    kNFLoyaltyAgentStateFailed = 4,
};

// The error domain of a refused exchange; the code is the status word sent.
inline constexpr char kNFLoyaltyAgentStatusErrorDomain[] = "GP";

// The text of a status word sent to a terminal; "Unknown Error" for one the daemon has no text for.
const char* NFLoyaltyAgentStatusText(uint16_t status);

class NFLoyaltyAgent : public kestros::Object, public NFValueAddedServiceSessionAgent {
public:
    static constexpr const char* kClassName = "NFLoyaltyAgent";
    using Cards = std::vector<std::shared_ptr<NFValueAddedServiceCard>>;

    // Keys of the exchange's values.
    static constexpr const char* kDeviceCapsKey = "DeviceCaps";
    static constexpr const char* kDeviceNonceKey = "DeviceNonce";
    static constexpr const char* kTerminalAppVersionKey = "TerminalAppVersion";
    static constexpr const char* kMerchantIdKey = "MerchantId";
    static constexpr const char* kTerminalNonceKey = "TerminalNonce";
    static constexpr const char* kFilterKey = "Filter";
    static constexpr const char* kFilterTypeKey = "FilterType";
    static constexpr const char* kTerminalCapsKey = "TerminalCaps";
    static constexpr const char* kTerminalModeKey = "TerminalMode";
    static constexpr const char* kLastRequestKey = "LastRequest";
    static constexpr const char* kSignupUrlKey = "SignupUrl";
    static constexpr const char* kPassDataKey = "PassData";
    static constexpr const char* kTokenKey = "Token";

    // The capability word of a new agent.
    static constexpr uint32_t kInitialMobileCaps = 0x1E;

    // Idle, no cards, an empty exchange, capability word kInitialMobileCaps, last status 0x9000.
    static std::shared_ptr<NFLoyaltyAgent> init() { return std::make_shared<NFLoyaltyAgent>(); }

    // Replaces the card list; the next lookup uses the new one.
    void setHostCards(Cards cards) override;
    void supportPayment(bool enabled) override;
    void requireEncryption(bool required);

    bool hasError() const override { return state_ == kNFLoyaltyAgentStateFailed; }
    bool isComplete() const override { return state_ == kNFLoyaltyAgentStateComplete; }

    // True for a select of the loyalty application that passes its check (the agent is then in
    // the selected state); answers nothing to the terminal.
    bool respondsToSelect(const NFCommandAPDU& command);
    // None unless the command is a select; a refused select still gets its status word.
    std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) override;
    // The answer to a select or a GET VAS DATA; none for any other command.
    std::optional<NFResponseAPDU> handleAPDU(const NFCommandAPDU& command) override;
    // The selection ended; the exchange's values stay.
    void handleDeselect() override;

    // The record of the exchange as it stands: a failed one carries the status word sent, a
    // complete one success, any other no result.
    std::shared_ptr<NFValueAddedServiceTransaction> getTransactionEvent() override;
    // The pass chosen for the terminal.
    void authorize(const std::optional<Bytes>& passData, const std::optional<Bytes>& token);

    // For whoever inspects the agent.
    uint32_t mobileCaps() const { return mobileCaps_; }
    uint8_t state() const { return state_; }
    uint16_t lastStatus() const { return lastStatus_; }
    bool isSelected() const { return isSelected_; }
    kestros::plist::Value sessionData() const { return sessionData_.freeze(); }

    std::string className() const override { return kClassName; }

private:
    uint16_t _validateOseSelect(const NFCommandAPDU& command);
    Bytes _handleOseSelect(const NFCommandAPDU& command);
    uint16_t _validateGetVasDataCommand(const NFCommandAPDU& command);
    Bytes _handleGetVasData(const NFCommandAPDU& command);
    std::shared_ptr<NFValueAddedServiceCard> _lookupHostCardForRequest() const;
    Bytes _getVasResponse();
    Bytes _getVasPlaintextResponse();
    Bytes _generateVasDataTemplate(const Bytes& passData, size_t& offset, size_t maxSize) const;
    NFValueAddedServiceTransaction::Information _getTransactionEventInformation() const;
    void _clearTransactionEventInformation();

    uint32_t mobileCaps_ = kInitialMobileCaps;
    uint8_t state_ = kNFLoyaltyAgentStateIdle;
    uint16_t lastStatus_ = 0x9000;
    // None until setHostCards; guarded only for the swap, the list itself never changes.
    mutable std::mutex cardInfoLock_;
    std::shared_ptr<const Cards> cardInfo_;
    kestros::plist::Dictionary sessionData_;
    bool isSelected_ = false;
};

}  // namespace tapnard
