#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/NFPreferenceObserver.h"
#include "kestros/plist/PlistError.h"
#include "kestros/prefs/UserDefaults.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

namespace tapnard {

using kestros::plist::Value;

const char* NFContactlessPaymentTypeString(uint16_t type) {
    switch (type) {
        case 0x00: return "Purchase";
        case 0x01: return "Cashback";
        case 0x02: return "VoidRefund";
        case 0x09: return "PurchaseWithCashback";
        case 0x20: return "RefundPurchase";
        case 0x22: return "VoidPurchase";
        default: return "UNKNOWN";
    }
}

const char* NFContactlessPaymentResultString(uint16_t result) {
    switch (result) {
        case 0x0000: return "offline/declined";
        case 0x0040: return "offline/approved";
        case 0x0080: return "online/pending";
        case 0x0100: return "failed";
        case 0xF000: return "failed/field tear";
        default: return "UNKNOWN";
    }
}

std::string NFContactlessPaymentInformativeString(uint16_t informative) {
    static constexpr std::pair<uint16_t, const char*> kNames[] = {
        {0x0001, "PINRequired"},         {0x0002, "WarningPresent"}, {0x0004, "ContactIssuer"},
        {0x0008, "PINAttemptsExceeded"}, {0x0100, "EMVTransaction"}, {0x8000, "ActionNeeded"},
    };
    std::string out;
    for (auto [mask, name] : kNames) {
        if (!(informative & mask)) continue;
        if (!out.empty()) out += ",";
        out += name;
    }
    return out;
}

bool NFContactlessPaymentEndEvent::logsTransactionDetails() {
    // Identifiers, amounts and the raw data are payment details: only a build for the makers'
    // own devices shows them, whatever the shared switch says.
    if (!kestros::device::isInternalBuild()) return false;
    kestros::prefs::UserDefaults defaults(kestros::nfc::kNFPreferenceDomain);
    defaults.synchronize();
    return defaults.boolForKey("LogTransactionDetails");
}

std::shared_ptr<NFContactlessPaymentEndEvent> NFContactlessPaymentEndEvent::initWithDictionary(const Value& d) {
    auto u16 = [&d](const char* key) { return uint16_t(uint32_t(dictionary::integer(d, key))); };
    auto event = std::make_shared<NFContactlessPaymentEndEvent>();
    event->appletIdentifier_ = dictionary::string(d, kAppletIdentifierKey);
    event->didError_ = dictionary::boolean(d, kDidErrorKey);
    event->command_ = u16(kCommandKey);
    event->status_ = u16(kStatusKey);
    event->type_ = u16(kTypeKey);
    event->result_ = u16(kResultKey);
    event->informative_ = u16(kInformativeKey);
    event->transactionIdentifier_ = dictionary::string(d, kTransactionIdentifierKey);
    if (auto text = dictionary::string(d, kAmountKey)) {
        event->amount_ = NFDecimalNumber::fromString(*text);
    } else if (const Value* n = d.get(kAmountKey); n && n->isNumber()) {
        event->amount_ = NFDecimalNumber::fromString(std::to_string(n->asInt64()));
    }
    event->currency_ = dictionary::string(d, kCurrencyKey);
    event->tlv_ = dictionary::data(d, kTLVKey);
    return event;
}

namespace {
std::string text(const std::optional<std::string>& s) { return s.value_or("(null)"); }
std::string text(const std::optional<Bytes>& b) { return b ? Value::data(*b).description() : "(null)"; }
std::string amountText(const std::shared_ptr<NFDecimalNumber>& amount) {
    return amount ? amount->description() : "NOT_PRESENT";
}
}  // namespace

std::string NFContactlessPaymentEndEvent::description() const {
    std::string details;
    if (logsTransactionDetails())
        details = fmt::format("transID={} amount={} tlv={} ", text(transactionIdentifier_), amountText(amount_),
                              text(tlv_));
    return fmt::format(
        "{} {{ applet={} didError={} command=0x{:04x} status=0x{:04x} type=0x{:04x}({}) result=0x{:04x}({}) "
        "informative=0x{:04x}({}) currency={} {}}}",
        Object::description(), text(appletIdentifier_), didError_ ? "YES" : "NO", command_, status_, type_,
        NFContactlessPaymentTypeString(type_), result_, NFContactlessPaymentResultString(result_), informative_,
        NFContactlessPaymentInformativeString(informative_), currency_.value_or("NOT_PRESENT"), details);
}

Value NFContactlessPaymentEndEvent::asDictionary() const {
    std::vector<kestros::plist::Entry> d;
    if (!appletIdentifier_) return Value::dictionary(std::move(d));
    d = {
        {"applet", Value(*appletIdentifier_)},
        {"command", Value(command_)},
        {"status", Value(status_)},
        {"type", Value(type_)},
        {"typeStr", Value(NFContactlessPaymentTypeString(type_))},
        {"result", Value(result_)},
        {"resultStr", Value(NFContactlessPaymentResultString(result_))},
        {"informative", Value(informative_)},
        {"informativeStr", Value(NFContactlessPaymentInformativeString(informative_))},
    };
    if (!currency_) return Value::dictionary(std::move(d));
    d.emplace_back("currency", Value(*currency_));
    std::string details;
    if (logsTransactionDetails())
        details = fmt::format(R"(, "transID" : {}, "amount" : {}, "tlv" : {}, )", text(transactionIdentifier_),
                              amountText(amount_), text(tlv_));
    d.emplace_back("details", Value(details));
    return Value::dictionary(std::move(d));
}

void NFContactlessPaymentEndEvent::encodeWithCoder(kestros::plist::Archiver& coder) const {
    if (appletIdentifier_) coder.encodeString(kAppletIdentifierKey, *appletIdentifier_);
    coder.encodeBool(kDidErrorKey, didError_);
    coder.encodeInt(kCommandKey, int32_t(command_));
    coder.encodeInt(kStatusKey, int32_t(status_));
    coder.encodeInt(kTypeKey, int32_t(type_));
    coder.encodeInt(kResultKey, int32_t(result_));
    coder.encodeInt(kInformativeKey, int32_t(informative_));
    if (transactionIdentifier_) coder.encodeString(kTransactionIdentifierKey, *transactionIdentifier_);
    if (amount_) coder.encodeObject(kAmountKey, amount_);
    if (currency_) coder.encodeString(kCurrencyKey, *currency_);
    if (tlv_) coder.encodeData(kTLVKey, *tlv_);
}

kestros::Result<std::shared_ptr<NFContactlessPaymentEndEvent>> NFContactlessPaymentEndEvent::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFContactlessPaymentEndEventClassName);
    auto u16 = [&in](const char* key) { return uint16_t(uint32_t(in.integer(key))); };
    auto event = std::make_shared<NFContactlessPaymentEndEvent>();
    event->appletIdentifier_ = in.string(kAppletIdentifierKey);
    event->didError_ = in.boolean(kDidErrorKey);
    event->command_ = u16(kCommandKey);
    event->status_ = u16(kStatusKey);
    event->type_ = u16(kTypeKey);
    event->result_ = u16(kResultKey);
    event->informative_ = u16(kInformativeKey);
    event->transactionIdentifier_ = in.string(kTransactionIdentifierKey);
    event->currency_ = in.string(kCurrencyKey);
    event->tlv_ = in.data(kTLVKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    // The amount is a decimal number object and nothing else, whatever else the archive allows.
    if (coder.containsValue(kAmountKey)) {
        auto amount = coder.decodeObjectOf<NFDecimalNumber>(kAmountKey);
        if (!amount) return amount.error();
        event->amount_ = *amount;
    }
    return event;
}

kestros::Result<std::shared_ptr<NFContactlessPaymentEndEvent>> NFContactlessPaymentEndEvent::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    NFRegisterTransactionEventClasses();
    return kestros::plist::unarchive<NFContactlessPaymentEndEvent>(
        archive, {kNFContactlessPaymentEndEventClassName, kNFDecimalNumberClassName});
}

void NFRegisterTransactionEventClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::plist::registerArchivableClass<NFTechnologyEvent>(kNFTechnologyEventClassName);
        kestros::plist::registerArchivableClass<NFContactlessPaymentStartEvent>(
            kNFContactlessPaymentStartEventClassName);
        kestros::plist::registerArchivableClass<NFContactlessPaymentEndEvent>(kNFContactlessPaymentEndEventClassName);
        kestros::plist::registerArchivableClass<NFDecimalNumber>(kNFDecimalNumberClassName);
    });
}

// Registered as soon as the records are linked in, so that a connection's argument codec decodes them.
[[maybe_unused]] const bool kNFTransactionEventClassesRegistered = (NFRegisterTransactionEventClasses(), true);

}  // namespace tapnard
