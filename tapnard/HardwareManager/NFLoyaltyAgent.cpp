#include "tapnard/HardwareManager/NFLoyaltyAgent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/security/Random.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFVasProtocolSupport.h"

namespace tapnard {

using kestros::nfc::NFMTXLogger;
using kestros::nfc::NFTLV;
using kestros::plist::Value;

#define AGENT_LOG(level, method, ...)                                                                             \
    ::tapnard::NFLogMethod(NFLogUnit::ValueAddedServiceAgent, (level), this, false, kClassName, (method), __LINE__, \
                           __VA_ARGS__)

namespace {

// Status words the agent sends.
constexpr uint16_t kSWSuccess = 0x9000;
constexpr uint16_t kSWNotActivated = 0x6287;
constexpr uint16_t kSWInvalidFieldLength = 0x6700;
constexpr uint16_t kSWUserInterventionRequired = 0x6984;
constexpr uint16_t kSWConditionsNotSatisfied = 0x6985;
constexpr uint16_t kSWInvalidParams = 0x6A80;
constexpr uint16_t kSWDataNotFound = 0x6A83;
constexpr uint16_t kSWWrongP1P2 = 0x6B00;
constexpr uint8_t kSWMoreDataAvailable = 0x61;

// The loyalty application's name as a terminal selects it, and what the device answers with.
constexpr std::string_view kOseApplicationName = "OSE.VAS.01";
constexpr std::string_view kApplicationLabel = "Tappel";
constexpr uint16_t kProtocolVersion = 0x0100;
constexpr size_t kNonceLength = 4;

// Tags of the select response, of GET VAS DATA and of the pass response.
constexpr uint32_t kTagFciTemplate = 0x6F;
constexpr uint32_t kTagApplicationLabel = 0x50;
constexpr uint32_t kTagProtocolVersion = 0x9F21;
constexpr uint32_t kTagDeviceCapabilities = 0x9F23;
constexpr uint32_t kTagDeviceNonce = 0x9F24;
constexpr uint32_t kTagTerminalAppVersion = 0x9F22;
constexpr uint32_t kTagMerchantId = 0x9F25;
constexpr uint32_t kTagTerminalCapabilities = 0x9F26;
constexpr uint32_t kTagPassData = 0x9F27;
constexpr uint32_t kTagTerminalNonce = 0x9F28;
constexpr uint32_t kTagSignupUrl = 0x9F29;
constexpr uint32_t kTagToken = 0x9F2A;
constexpr uint32_t kTagCategoryFilter = 0x9F2B;
constexpr uint32_t kTagPassTemplate = 0x70;

constexpr uint8_t kP2SignupOnly = 0x00;
constexpr uint8_t kP2WantsPass = 0x01;
constexpr size_t kMaxSignupUrlLength = 64;
constexpr size_t kPassTemplateMaxSize = 192;
constexpr size_t kMaxPassDataPerTemplate = 128;

constexpr uint8_t kFilterTypeEquals = 1;
constexpr uint8_t kFilterTypeAnyBit = 2;

// Searched from the top; the first row with the status word gives its text.
struct StatusText {
    uint16_t status;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {0x9000, "Success"},
    {0x6283, "Card Locked"},
    {0x6287, "Not Activated"},
    {0x6310, "More Data Available"},
    {0x63C0, "Warning State Changed"},
    {0x6581, "Memory Failure"},
    {0x66A5, "Restricted Mode"},
    {0x6700, "Invalid Field Length"},
    {0x6881, "Channel Not Supported"},
    {0x6882, "Secure Not Supported"},
    {0x6982, "Security Not Satisfied"},
    {0x6983, "Security Pending"},
    {0x6984, "User Intervention Required"},
    {0x6985, "Conditions Not Satisfied"},
    {0x6987, "ECC Key Missing"},
    {0x6999, "Applet Selection Failed"},
    {0x6A80, "Invalid Params"},
    {0x6A81, "Card Locked"},
    {0x6A81, "Function Not Supported"},
    {0x6A82, "File Not Found"},
    {0x6A83, "Data Not Found"},
    {0x6A86, "Incorrect P1/P2"},
    {0x6A88, "Data Not Found"},
    {0x6B00, "Wrong P1/P2"},
    {0x6F00, "Unknown"},
};

// The values a GET VAS DATA records; cleared before each one so that a request never carries
// the previous request's fields.
constexpr const char* kTransactionKeys[] = {
    NFLoyaltyAgent::kMerchantIdKey,   NFLoyaltyAgent::kTerminalAppVersionKey, NFLoyaltyAgent::kFilterKey,
    NFLoyaltyAgent::kFilterTypeKey,   NFLoyaltyAgent::kSignupUrlKey,          NFLoyaltyAgent::kPassDataKey,
    NFLoyaltyAgent::kTerminalModeKey, NFLoyaltyAgent::kTokenKey,              NFLoyaltyAgent::kLastRequestKey,
};

// What a transaction record takes from the exchange.
constexpr const char* kTransactionEventKeys[] = {
    NFLoyaltyAgent::kMerchantIdKey, NFLoyaltyAgent::kTerminalAppVersionKey, NFLoyaltyAgent::kFilterKey,
    NFLoyaltyAgent::kFilterTypeKey, NFLoyaltyAgent::kSignupUrlKey,          NFLoyaltyAgent::kPassDataKey,
    NFLoyaltyAgent::kTerminalModeKey, NFLoyaltyAgent::kTokenKey,
};

Bytes bigEndian32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

int32_t readBigEndianSigned32(const uint8_t* bytes) {
    uint32_t v = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return static_cast<int32_t>(v);
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

NFResponseAPDU wrap(const Bytes& bytes) {
    // Every answer ends in a status word, so it always makes a response.
    return *NFResponseAPDU::initWithData(bytes);
}

// The terminal mode of the last byte of the terminal's capabilities; none for the reserved 11.
std::optional<uint16_t> terminalModeOf(uint8_t capabilities) {
    switch (capabilities & 0x03) {
        case 0x00: return kNFVasTerminalModePaymentOrLoyalty;
        case 0x01: return kNFVasTerminalModePaymentAndLoyalty;
        case 0x02: return kNFVasTerminalModeLoyaltyOnly;
        default: return std::nullopt;
    }
}

}  // namespace

const char* NFLoyaltyAgentStatusText(uint16_t status) {
    for (const auto& row : kStatusTexts)
        if (row.status == status) return row.text;
    return "Unknown Error";
}

// ---- set-up -------------------------------------------------------------------------------------

void NFLoyaltyAgent::setHostCards(Cards cards) {
    auto list = std::make_shared<const Cards>(std::move(cards));
    std::lock_guard lock(cardInfoLock_);
    cardInfo_ = std::move(list);
}

void NFLoyaltyAgent::supportPayment(bool enabled) {
    mobileCaps_ = (mobileCaps_ & ~uint32_t{0x30}) | (enabled ? 0x30u : 0x10u);
}

void NFLoyaltyAgent::requireEncryption(bool required) {
    mobileCaps_ = (mobileCaps_ & ~uint32_t{0x03}) | (required ? 0x00u : 0x01u);
}

// ---- the terminal's commands --------------------------------------------------------------------

bool NFLoyaltyAgent::respondsToSelect(const NFCommandAPDU& command) {
    lastStatus_ = kSWSuccess;
    if (!command.isOseSelectCommand() || _validateOseSelect(command) != kSWSuccess) return false;
    state_ = kNFLoyaltyAgentStateSelected;
    return true;
}

std::optional<NFResponseAPDU> NFLoyaltyAgent::handleSelect(const NFCommandAPDU& command) {
    if (!command.isOseSelectCommand()) return std::nullopt;
    state_ = kNFLoyaltyAgentStateIdle;
    return wrap(_handleOseSelect(command));
}

std::optional<NFResponseAPDU> NFLoyaltyAgent::handleAPDU(const NFCommandAPDU& command) {
    lastStatus_ = kSWSuccess;
    if (command.isOseSelectCommand()) {
        state_ = kNFLoyaltyAgentStateIdle;
        return wrap(_handleOseSelect(command));
    }
    if (command.isGetVasDataCommand()) {
        _clearTransactionEventInformation();
        state_ = kNFLoyaltyAgentStateSelected;
        return wrap(_handleGetVasData(command));
    }
    // Includes GET MORE DATA: the rest of a long pass is never fetched.
    AGENT_LOG(4, "handleAPDU:", "Unrecognized VAS command");
    return std::nullopt;
}

void NFLoyaltyAgent::handleDeselect() {
    state_ = kNFLoyaltyAgentStateIdle;
    isSelected_ = false;
}

// ---- select -------------------------------------------------------------------------------------

uint16_t NFLoyaltyAgent::_validateOseSelect(const NFCommandAPDU& command) {
    if (command.p1() != 0x04 || command.p2() != 0x00) {
        AGENT_LOG(3, "_validateOseSelect:", "Bad p1/p2");
        return kSWWrongP1P2;
    }
    const Bytes& data = command.payload();
    if (data.size() != kOseApplicationName.size() ||
        std::memcmp(data.data(), kOseApplicationName.data(), kOseApplicationName.size()) != 0) {
        AGENT_LOG(3, "_validateOseSelect:", "Bad Select OSE VAS version number");
        return kSWInvalidParams;
    }
    return kSWSuccess;
}

Bytes NFLoyaltyAgent::_handleOseSelect(const NFCommandAPDU& command) {
    uint16_t status = _validateOseSelect(command);
    lastStatus_ = status;
    NFMTXLogger::sharedMTXLogger().postMTXVASSelectOSE(Value::dictionary({
        {"version", Value(uint32_t{kProtocolVersion})},
        {"capabilities", Value(mobileCaps_)},
        {"status", Value(uint32_t{status})},
    }));

    Bytes answer;
    if (status != kSWSuccess) {
        nfc_appendInt16AsBigE(answer, status);
        NFMTXLogger::sharedMTXLogger().postMTXVASTransactionException(0, status);
        return answer;
    }

    Bytes nonce(kNonceLength);
    if (!kestros::security::fillRandom(nonce).ok()) {
        // A predictable nonce is worse than no answer: the terminal hears the select failed.
        AGENT_LOG(3, "_handleOseSelect:", "No random nonce");
        lastStatus_ = kSWConditionsNotSatisfied;
        nfc_appendInt16AsBigE(answer, lastStatus_);
        return answer;
    }
    sessionData_.set(kDeviceCapsKey, Value(mobileCaps_));
    sessionData_.set(kDeviceNonceKey, Value::data(nonce));
    NFTLV fci = NFTLV::TLVWithTagChildren(
        kTagFciTemplate, {
                             NFTLV::TLVWithTagValue(kTagApplicationLabel,
                                                    Bytes(kApplicationLabel.begin(), kApplicationLabel.end())),
                             NFTLV::TLVWithTagValue(kTagProtocolVersion, {uint8_t(kProtocolVersion >> 8),
                                                                          uint8_t(kProtocolVersion & 0xFF)}),
                             NFTLV::TLVWithTagValue(kTagDeviceNonce, nonce),
                             NFTLV::TLVWithTagValue(kTagDeviceCapabilities, bigEndian32(mobileCaps_)),
                         });
    answer = fci.asData();
    nfc_appendInt16AsBigE(answer, kSWSuccess);
    lastStatus_ = kSWSuccess;
    state_ = kNFLoyaltyAgentStateSelected;
    isSelected_ = true;
    return answer;
}

// ---- GET VAS DATA -------------------------------------------------------------------------------

uint16_t NFLoyaltyAgent::_validateGetVasDataCommand(const NFCommandAPDU& command) {
    constexpr const char* kMethod = "_validateGetVasDataCommand:";
    std::vector<NFTLV> elements = NFTLV::TLVsWithData(command.payload());

    if (!isSelected_) {
        AGENT_LOG(3, kMethod, "Applet is not in selected state");
        return kSWConditionsNotSatisfied;
    }
    if (command.p1() != 0x01 || (command.p2() != kP2SignupOnly && command.p2() != kP2WantsPass)) {
        AGENT_LOG(3, kMethod, "Invalid P1/P2");
        return kSWWrongP1P2;
    }
    if (elements.empty()) {
        AGENT_LOG(3, kMethod, "Missing mandatory fields");
        return kSWInvalidParams;
    }

    bool versionSeen = false, merchantSeen = false, capabilitiesSeen = false, urlSeen = false;
    for (const NFTLV& element : elements) {
        const Bytes& value = element.value();
        switch (element.tag()) {
            case kTagTerminalAppVersion:
                if (value.size() != 2) {
                    AGENT_LOG(3, kMethod, "Invalid terminal app version length");
                    return kSWInvalidFieldLength;
                }
                if (((uint16_t(value[0]) << 8) | value[1]) != kProtocolVersion) {
                    AGENT_LOG(3, kMethod, "Invalid AppVersion");
                    return kSWInvalidParams;
                }
                sessionData_.set(kTerminalAppVersionKey, Value(uint32_t{kProtocolVersion}));
                versionSeen = true;
                break;
            case kTagMerchantId:
                if (value.size() != NFValueAddedServiceCard::kIdentifierLength) {
                    AGENT_LOG(3, kMethod, "Invalid merchantId length: {}", value.size());
                    return kSWInvalidFieldLength;
                }
                sessionData_.set(kMerchantIdKey, Value::data(value));
                merchantSeen = true;
                break;
            case kTagTerminalNonce:
                if (value.size() != kNonceLength) {
                    AGENT_LOG(3, kMethod, "Invalid nonce length");
                    return kSWInvalidFieldLength;
                }
                sessionData_.set(kTerminalNonceKey, Value::data(value));
                break;
            case kTagCategoryFilter:
                if (value.size() == 4) {
                    sessionData_.set(kFilterKey, Value(readBigEndianSigned32(value.data())));
                } else if (value.size() == 5) {
                    if (value[0] != kFilterTypeEquals && value[0] != kFilterTypeAnyBit) {
                        AGENT_LOG(5, kMethod, "Invalid Filter Type");
                        return kSWInvalidParams;
                    }
                    sessionData_.set(kFilterTypeKey, Value(uint32_t{value[0]}));
                    sessionData_.set(kFilterKey, Value(readBigEndianSigned32(value.data() + 1)));
                } else {
                    AGENT_LOG(3, kMethod, "Invalid category filter length");
                    return kSWInvalidFieldLength;
                }
                break;
            case kTagTerminalCapabilities: {
                if (value.size() != 4) {
                    AGENT_LOG(3, kMethod, "Invalid terminal capabilities length");
                    return kSWInvalidFieldLength;
                }
                uint8_t capabilities = value[3];
                sessionData_.set(kTerminalCapsKey, Value(uint32_t{capabilities}));
                if (auto mode = terminalModeOf(capabilities)) sessionData_.set(kTerminalModeKey, Value(*mode));
                sessionData_.set(kLastRequestKey, Value((capabilities & 0x80) == 0));
                capabilitiesSeen = true;
                break;
            }
            case kTagSignupUrl:
                if (value.size() > kMaxSignupUrlLength) {
                    AGENT_LOG(3, kMethod, "Invalid merchant url length");
                    return kSWInvalidFieldLength;
                }
                // A value that is not text records no URL; the request still named one.
                if (auto text = element.valueAsString()) sessionData_.set(kSignupUrlKey, Value(trimmed(*text)));
                urlSeen = true;
                break;
            default: break;
        }
    }

    if (!merchantSeen || !versionSeen) {
        AGENT_LOG(3, kMethod, "Missing mandatory fields");
        return kSWInvalidParams;
    }
    if (command.p2() == kP2WantsPass && !capabilitiesSeen) {
        AGENT_LOG(3, kMethod, "Missing terminal capabilities");
        return kSWInvalidParams;
    }
    if (command.p2() == kP2SignupOnly && !urlSeen) {
        AGENT_LOG(3, kMethod, "Missing URL");
        return kSWInvalidParams;
    }
    return kSWSuccess;
}

Bytes NFLoyaltyAgent::_handleGetVasData(const NFCommandAPDU& command) {
    uint16_t status = _validateGetVasDataCommand(command);
    lastStatus_ = status;
    const bool signupOnly = command.p2() == kP2SignupOnly;

    kestros::plist::Dictionary metrics;
    const std::pair<const char*, const char*> metricKeys[] = {
        {"version", kTerminalAppVersionKey}, {"capabilities", kTerminalCapsKey}, {"merchantID", kMerchantIdKey},
        {"merchantURL", kSignupUrlKey},      {"filterType", kFilterTypeKey},     {"filterValue", kFilterKey},
    };
    for (const auto& [metricKey, key] : metricKeys)
        if (const Value* v = sessionData_.get(key)) metrics.set(metricKey, *v);
    metrics.set("signupOnly", Value(uint32_t{signupOnly ? 1u : 0u}));

    Bytes answer;
    if (status != kSWSuccess) {
        AGENT_LOG(3, "_handleGetVasData:", "Get Vas Data request validation failed");
        nfc_appendInt16AsBigE(answer, status);
        state_ = kNFLoyaltyAgentStateFailed;
        metrics.set("status", Value(uint32_t{status}));
        NFMTXLogger::sharedMTXLogger().postMTXVASGetData(metrics.freeze());
        NFMTXLogger::sharedMTXLogger().postMTXVASTransactionException(1, status);
        return answer;
    }

    auto refuse = [&](uint16_t sw) {
        nfc_appendInt16AsBigE(answer, sw);
        lastStatus_ = sw;
        state_ = kNFLoyaltyAgentStateFailed;
    };
    if (signupOnly) {
        sessionData_.set(kTerminalModeKey, Value(kNFVasTerminalModeSignupOnly));
        nfc_appendInt16AsBigE(answer, kSWSuccess);
        state_ = kNFLoyaltyAgentStateComplete;
    } else {
        bool haveCards;
        {
            std::lock_guard lock(cardInfoLock_);
            haveCards = cardInfo_ != nullptr;
        }
        if (!haveCards) {
            const Value* last = sessionData_.get(kLastRequestKey);
            refuse(last && last->truthValue() ? kSWNotActivated : kSWDataNotFound);
        } else if (auto card = _lookupHostCardForRequest(); !card) {
            refuse(kSWDataNotFound);
        } else if (card->userInterventionRequired()) {
            refuse(kSWUserInterventionRequired);
        } else {
            authorize(card->data(), card->token());
            answer = _getVasResponse();
        }
    }

    metrics.set("status", Value(uint32_t{lastStatus_}));
    NFMTXLogger::sharedMTXLogger().postMTXVASGetData(metrics.freeze());
    return answer;
}

std::shared_ptr<NFValueAddedServiceCard> NFLoyaltyAgent::_lookupHostCardForRequest() const {
    std::shared_ptr<const Cards> cards;
    {
        std::lock_guard lock(cardInfoLock_);
        cards = cardInfo_;
    }
    const Value* merchant = sessionData_.get(kMerchantIdKey);
    if (!cards || !merchant || !merchant->isData()) return nullptr;
    const Value* filter = sessionData_.get(kFilterKey);
    const Value* filterType = sessionData_.get(kFilterTypeKey);

    for (const auto& card : *cards) {
        if (!card) continue;
        auto identifier = card->identifier();
        if (!identifier || *identifier != merchant->dataValue()) continue;
        if (filter && filterType) {
            const int64_t type = filterType->asInt64();
            const int32_t wanted = static_cast<int32_t>(filter->asInt64());
            if (type == kFilterTypeEquals && card->type() != wanted) continue;
            if (type == kFilterTypeAnyBit && (card->type() & wanted) == 0) continue;
        }
        return card;
    }
    return nullptr;
}

void NFLoyaltyAgent::authorize(const std::optional<Bytes>& passData, const std::optional<Bytes>& token) {
    if (passData) sessionData_.set(kPassDataKey, Value::data(*passData));
    if (token) sessionData_.set(kTokenKey, Value::data(*token));
}

Bytes NFLoyaltyAgent::_getVasResponse() {
    // The capability word may ask for encryption, but only the plain answer is built.
    return _getVasPlaintextResponse();
}

Bytes NFLoyaltyAgent::_getVasPlaintextResponse() {
    const Value* stored = sessionData_.get(kPassDataKey);
    const Bytes passData = stored && stored->isData() ? stored->dataValue() : Bytes{};
    size_t offset = 0;
    Bytes answer = _generateVasDataTemplate(passData, offset, kPassTemplateMaxSize);
    if (offset >= passData.size()) {
        nfc_appendInt16AsBigE(answer, kSWSuccess);
        state_ = kNFLoyaltyAgentStateComplete;
    } else {
        nfc_appendInt16AsBigE(answer, uint16_t(kSWMoreDataAvailable << 8 | ((passData.size() - offset) & 0xFF)));
        state_ = kNFLoyaltyAgentStateMoreData;
    }
    return answer;
}

Bytes NFLoyaltyAgent::_generateVasDataTemplate(const Bytes& passData, size_t& offset, size_t maxSize) const {
    std::vector<NFTLV> children;
    if (offset == 0) {
        // A card without a token still sends the element, empty, so the template keeps its shape.
        const Value* token = sessionData_.get(kTokenKey);
        children.push_back(NFTLV::TLVWithTagValue(kTagToken, token && token->isData() ? token->dataValue() : Bytes{}));
    }
    size_t left = offset < passData.size() ? passData.size() - offset : 0;
    size_t n = std::min(left, maxSize);
    if (n > 0) {
        size_t take = std::min(n, kMaxPassDataPerTemplate);
        children.push_back(NFTLV::TLVWithTagValue(
            kTagPassData, Bytes(passData.begin() + static_cast<ptrdiff_t>(offset),
                                passData.begin() + static_cast<ptrdiff_t>(offset + take))));
        offset += take;
    }
    return NFTLV::TLVWithTagChildren(kTagPassTemplate, std::move(children)).asData();
}

// ---- the transaction record ---------------------------------------------------------------------

NFValueAddedServiceTransaction::Information NFLoyaltyAgent::_getTransactionEventInformation() const {
    kestros::plist::Dictionary dictionary;
    for (const char* key : kTransactionEventKeys)
        if (const Value* v = sessionData_.get(key)) dictionary.set(key, *v);
    NFValueAddedServiceTransaction::Information information{dictionary.freeze(), std::nullopt};
    if (state_ == kNFLoyaltyAgentStateFailed)
        information.result =
            kestros::Error(kNFLoyaltyAgentStatusErrorDomain, int64_t{lastStatus_}, NFLoyaltyAgentStatusText(lastStatus_));
    else if (state_ == kNFLoyaltyAgentStateComplete)
        information.result = NFResultError(kNFResultSuccess);
    return information;
}

std::shared_ptr<NFValueAddedServiceTransaction> NFLoyaltyAgent::getTransactionEvent() {
    return NFValueAddedServiceTransaction::initWithDictionary(_getTransactionEventInformation());
}

void NFLoyaltyAgent::_clearTransactionEventInformation() {
    for (const char* key : kTransactionKeys) sessionData_.remove(key);
}

}  // namespace tapnard
