// The secure element's transaction payloads: the start and end of a contactless transaction, a
// button activation and the expiry of an activation timer, as the controller reports them for an
// applet. They come from outside the daemon, so every length is checked before it is read: a
// payload shorter than its header is logged and dropped, never handed on half-read.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "kestros/nfc/NFCurrency.h"
#include "kestros/nfc/NFData.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFTLV.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#include "tapnard/QPC/Objects/NFDecimalNumber.h"

namespace tapnard {

using kestros::nfc::NF_asHexString;
using kestros::nfc::NFCurrency;
using kestros::nfc::NFMTXLogger;
using kestros::nfc::NFTLV;
using kestros::plist::Bytes;
using kestros::plist::Entry;
using kestros::plist::Value;

namespace {

constexpr const char* kClass = "NFDriverWrapper";
constexpr NFLogUnit kUnit = NFLogUnit::DriverWrapper;

enum : uint8_t {
    kTypeTransactionStart = 1,
    kTypeTransactionEnd = 2,
    kTypeButtonActivation = 3,
    kTypeTimerExpired = 4,
};
constexpr uint8_t kSupportedVersion = 1;
constexpr uint32_t kTemplateTag = 0xE1;
constexpr uint32_t kAppletIdentifierTag = 0x4F;

constexpr uint16_t kNoType = 0xFFFF;
constexpr uint16_t kNoResult = 0xFFFF;
constexpr uint16_t kTypeRefund = 0x20;
constexpr uint16_t kStatusSuccess = 0x9000;
constexpr uint16_t kInformativeEMVTransaction = 0x0100;
// The applets whose ends without a transaction type are refunds.
constexpr uint8_t kRefundAppletPrefix[] = {0xA0, 0x00, 0x00, 0x00, 0x03};
constexpr uint8_t kPaymentSystemDirectory[] = {'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};

uint16_t be16(std::span<const uint8_t> data, size_t offset) {
    return uint16_t((data[offset] << 8) | data[offset + 1]);
}

// A payload may hold a transaction's identifier and amount: its bytes are shown only where the
// records show those too.
std::string dump(std::span<const uint8_t> data) {
    if (!NFContactlessPaymentEndEvent::logsTransactionDetails()) return "{length = " + std::to_string(data.size()) + "}";
    return "{length = " + std::to_string(data.size()) + ", bytes = 0x" + NF_asHexString(data) + "}";
}
std::string dump(const std::optional<Bytes>& data) { return data ? dump(std::span<const uint8_t>(*data)) : "(null)"; }
// An applet identifier names the applet, not the transaction: always shown.
std::string identifier(const std::optional<Bytes>& aid) {
    return aid ? "{length = " + std::to_string(aid->size()) + ", bytes = 0x" + NF_asHexString(*aid) + "}" : "(null)";
}

// The E1 template from `offset` on, when there is at least one byte there.
std::optional<NFTLV> templateFrom(std::span<const uint8_t> event, size_t offset) {
    if (event.size() <= offset) return std::nullopt;
    return NFTLV::TLVWithTagFromData(kTemplateTag, event.subspan(offset));
}

}  // namespace

void NFDriverWrapper::_decodeSecureElementTransaction(const std::optional<Bytes>& aid,
                                                      const std::optional<Bytes>& event) {
    if (!event || event->size() < 2) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
        return;
    }
    std::span<const uint8_t> payload(*event);
    const uint8_t type = payload[0];
    const uint8_t version = payload[1];
    if (version != kSupportedVersion) NF_LOG_INSTANCE(kUnit, 4, kClass, "Unsupport version {}: {}", version, identifier(aid));

    switch (type) {
        // A dropped payload leaves the transaction flags as they were.
        case kTypeTransactionStart: {
            uint32_t status = 0;
            auto start = _decodeTransactionForAppletStartEvent(aid, payload, &status);
            if (!start) return;
            hasTransactionEnded_.store(false);
            hasSentRAPDU_.store(false);
            if (auto d = delegate()) d->handleTransactionStartEvent(start);
            NFMTXLogger::sharedMTXLogger().postMTXHCIStartOfTransactionEventWithVersion(version, status);
            return;
        }
        case kTypeTransactionEnd: {
            auto end = _decodeTransactionForAppletEndEvent(aid, payload);
            if (!end) return;
            hasTransactionEnded_.store(false);
            if (auto d = delegate()) d->handleTransactionEndEvent(end);
            postMTXHCIEndOfTransactionEvent(*end, payload);
            return;
        }
        case kTypeButtonActivation: {
            if (payload.size() < kTransactionHeaderSize) break;
            // No applet listed reaches the session as an empty identifier.
            auto listed = _decodeButtonActivationEvent(payload);
            if (auto d = delegate()) d->handleButtonActivationEvent(listed.value_or(std::string()));
            return;
        }
        case kTypeTimerExpired: {
            if (payload.size() < kTransactionHeaderSize) break;
            uint32_t status = 0;
            auto listed = _decodeTimerExpiredEvent(payload, &status);
            if (auto d = delegate()) d->handleTimerExpiredEvent(listed.value_or(std::string()));
            NFMTXLogger::sharedMTXLogger().postMTXCRSActivationTimerExpiredWithVersion(version, status);
            return;
        }
        default:
            NF_LOG_INSTANCE(kUnit, 3, kClass, "Unknown type: {}", type);
            return;
    }
    NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
}

std::shared_ptr<NFContactlessPaymentStartEvent> NFDriverWrapper::_decodeTransactionForAppletStartEvent(
    const std::optional<Bytes>& aid, std::span<const uint8_t> event, uint32_t* status) {
    if (event.size() < kTransactionHeaderSize) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
        return nullptr;
    }
    if (!aid || aid->empty()) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Missing applet identifier; start event dropped");
        return nullptr;
    }
    const uint16_t selectStatus = be16(event, 2);
    if (status) *status = selectStatus;
    auto start = NFContactlessPaymentStartEvent::initWithDictionary(Value::dictionary({
        {NFContactlessPaymentStartEvent::kAppletIdentifierKey, Value(NF_asHexString(*aid))},
        {NFContactlessPaymentStartEvent::kSelectStatusKey, Value(selectStatus)},
    }));
    NF_LOG_INSTANCE(kUnit, 6, kClass, "{}", start->description());
    return start;
}

std::shared_ptr<NFContactlessPaymentEndEvent> NFDriverWrapper::_decodeTransactionForAppletEndEvent(
    const std::optional<Bytes>& aid, std::span<const uint8_t> event) {
    using End = NFContactlessPaymentEndEvent;
    if (event.size() < kTransactionEndHeaderSize) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
        return nullptr;
    }
    if (!aid || aid->empty()) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Missing applet identifier; end event dropped");
        return nullptr;
    }
    const uint16_t status = be16(event, 2);
    const uint16_t command = be16(event, 4);
    const auto transactionIdentifier = event.subspan(6, 32);
    uint16_t result = be16(event, 38);
    const uint16_t informative = be16(event, 40);

    std::vector<Entry> entries = {
        {End::kAppletIdentifierKey, Value(NF_asHexString(*aid))},
        {End::kTransactionIdentifierKey, Value(NF_asHexString(transactionIdentifier))},
        {End::kCommandKey, Value(command)},
        {End::kStatusKey, Value(status)},
        {End::kInformativeKey, Value(informative)},
    };
    bool didError = status != kStatusSuccess;
    uint16_t type = kNoType;

    if (event.size() > kTransactionEndHeaderSize) {
        auto tlv = templateFrom(event, kTransactionEndHeaderSize);
        if (!tlv) {
            NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid TLV");
        } else {
            entries.push_back({End::kTLVKey, Value::data(event.subspan(kTransactionEndHeaderSize))});
            if (auto t = tlv->childWithTag(0x9C)) type = uint16_t(t->valueAsUnsignedLong());
            std::optional<std::string> currency;
            if (auto c = tlv->childWithTag(0x5F2A); c && c->valueAsUnsignedLong() != 0) {
                // The terminal writes the numeric code in BCD digits (09 78 is 978).
                currency = NFCurrency::getCurrencyStringCodeFromNumericCode(std::span<const uint8_t>(c->value()));
                if (currency) entries.push_back({End::kCurrencyKey, Value(*currency)});
                else NF_LOG_INSTANCE(kUnit, 3, kClass, "Unknown currency: {}", NF_asHexString(c->value()));
            }
            if (auto a = tlv->childWithTag(0x9F02)) {
                int fractionDigits = 0;
                if (currency) {
                    fractionDigits = NFCurrency::getFractionDigitsFromCurrencyStringCode(*currency).value_or(0);
                } else {
                    NF_LOG_INSTANCE(kUnit, 3, kClass, "Missing currency");
                }
                // The digits are counted before they are turned into a number: an amount too long
                // for 64 bits is left out rather than wrapped into a smaller one.
                if (auto minorUnits = NFCurrency::decodeBCDAmount(a->value())) {
                    auto amount = NFDecimalNumber::make(*minorUnits, int16_t(-fractionDigits), false);
                    entries.push_back({End::kAmountKey, Value(amount->description())});
                } else {
                    NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid amount: {} bytes", a->value().size());
                }
            }
        }
    }

    const bool refundApplet = aid->size() >= sizeof kRefundAppletPrefix &&
                              std::equal(std::begin(kRefundAppletPrefix), std::end(kRefundAppletPrefix), aid->begin());
    if (status == kStatusSuccess && result == 0x0000 && (informative & kInformativeEMVTransaction) &&
        type == kNoType && refundApplet) {
        NF_LOG_INSTANCE(kUnit, 5, kClass, "Re-typing as refund...");
        type = kTypeRefund;
        didError = false;
        result = kNoResult;
    } else if (type == 0x0000 || type == kNoType) {
        if (result == 0x0000 || result == 0x0100) didError = true;
    } else {
        result = kNoResult;
    }
    entries.push_back({End::kTypeKey, Value(type)});
    entries.push_back({End::kResultKey, Value(result)});
    entries.push_back({End::kDidErrorKey, Value(didError)});

    auto end = End::initWithDictionary(Value::dictionary(std::move(entries)));
    NF_LOG_INSTANCE(kUnit, 6, kClass, "{}", end->description());
    return end;
}

void NFDriverWrapper::postMTXHCIEndOfTransactionEvent(const NFContactlessPaymentEndEvent& end,
                                                      std::span<const uint8_t> data) {
    if (data.size() < kTransactionEndHeaderSize) return;
    std::vector<Entry> parameters = {
        {"version", Value(uint8_t(data[1]))},
        {"status", Value(end.status())},
        {"command", Value(end.command())},
        {"transactionStatus", Value(end.result())},
        {"informative", Value(end.informative())},
    };
    auto bytesOf = [](const std::optional<std::string>& hex) {
        std::optional<Bytes> bytes = hex ? kestros::nfc::NF_dataWithHexString(*hex) : std::nullopt;
        return bytes ? Value::data(std::move(*bytes)) : Value::data(Bytes());
    };
    parameters.push_back({"aid", bytesOf(end.appletIdentifier())});
    parameters.push_back({"transactionId", bytesOf(end.transactionIdentifier())});

    if (data.size() > kTransactionEndHeaderSize) {
        if (auto tlv = templateFrom(data, kTransactionEndHeaderSize)) {
            if (auto a = tlv->childWithTag(0x9F02)) {
                if (auto minorUnits = NFCurrency::decodeBCDAmount(a->value())) {
                    parameters.push_back({"amount", Value(uint64_t(*minorUnits))});
                }
            }
            auto number = [&](uint32_t tag, const char* key) {
                if (auto t = tlv->childWithTag(tag)) parameters.push_back({key, Value(uint32_t(t->valueAsUnsignedLong()))});
            };
            auto bytes = [&](uint32_t tag, const char* key) {
                if (auto t = tlv->childWithTag(tag)) parameters.push_back({key, Value::data(t->value())});
            };
            number(0x5F2A, "currencyCode");
            number(0x9F71, "mobileCVMResult");
            bytes(0x9F50, "cdi");
            bytes(0xCF, "maid");
            number(0xC1, "msc");
            bytes(0xDF51, "mcii");
        } else {
            NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid TLV");
        }
    }
    NFMTXLogger::sharedMTXLogger().postMTXHCIEndOfTransactionEventWithParameters(Value::dictionary(std::move(parameters)));
}

namespace {

// The applet identifiers of an activation payload's template, in order, the payment system
// directory left out; the hexadecimal text of the last.
std::optional<std::string> lastListedApplet(std::span<const uint8_t> event, std::vector<std::string>& listed,
                                            bool& invalid) {
    invalid = false;
    if (event.size() > NFDriverWrapper::kTransactionHeaderSize) {
        auto tlv = templateFrom(event, NFDriverWrapper::kTransactionHeaderSize);
        if (!tlv) {
            invalid = true;
        } else {
            for (const NFTLV& child : tlv->childrenWithTag(kAppletIdentifierTag)) {
                const Bytes& v = child.value();
                if (std::equal(v.begin(), v.end(), std::begin(kPaymentSystemDirectory), std::end(kPaymentSystemDirectory))) continue;
                listed.push_back(NF_asHexString(v));
            }
        }
    }
    if (listed.empty()) return std::nullopt;
    return listed.back();
}

std::string listText(const std::vector<std::string>& listed) {
    return fmt::format("({})", fmt::join(listed, ", "));
}

}  // namespace

std::optional<std::string> NFDriverWrapper::_decodeButtonActivationEvent(std::span<const uint8_t> event) {
    if (event.size() < kTransactionHeaderSize) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
        return std::nullopt;
    }
    std::vector<std::string> listed;
    bool invalid = false;
    auto last = lastListedApplet(event, listed, invalid);
    if (invalid) NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid TLV");
    NF_LOG_INSTANCE(kUnit, 6, kClass, "{}", listText(listed));
    return last;
}

std::optional<std::string> NFDriverWrapper::_decodeTimerExpiredEvent(std::span<const uint8_t> event, uint32_t* status) {
    if (event.size() < kTransactionHeaderSize) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid length: {}", dump(event));
        return std::nullopt;
    }
    if (status) *status = be16(event, 2);
    std::vector<std::string> listed;
    bool invalid = false;
    auto last = lastListedApplet(event, listed, invalid);
    if (invalid) NF_LOG_INSTANCE(kUnit, 3, kClass, "Invalid TLV");
    NF_LOG_INSTANCE(kUnit, 6, kClass, "{}", listText(listed));
    return last;
}

}  // namespace tapnard
