#pragma once

// The outcome of a contactless transaction as the payment applet reports it, or the substitute
// outcome a payment session makes up when the field is lost mid-transaction. Only the applet
// record may be attached later.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFDecimalNumber.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

class NFApplet;

inline constexpr const char* kNFContactlessPaymentEndEventClassName = "NFContactlessPaymentEndEvent";

// "UNKNOWN" for values without a name.
const char* NFContactlessPaymentTypeString(uint16_t type);
const char* NFContactlessPaymentResultString(uint16_t result);
// The names of the set informative bits, in a fixed order, joined by ",".
std::string NFContactlessPaymentInformativeString(uint16_t informative);

class NFContactlessPaymentEndEvent : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kAppletIdentifierKey = "appletIdentifier";
    static constexpr const char* kDidErrorKey = "didError";
    static constexpr const char* kCommandKey = "command";
    static constexpr const char* kStatusKey = "status";
    static constexpr const char* kTypeKey = "type";
    static constexpr const char* kResultKey = "result";
    static constexpr const char* kInformativeKey = "informative";
    static constexpr const char* kTransactionIdentifierKey = "transactionIdentifier";
    static constexpr const char* kAmountKey = "amount";
    static constexpr const char* kCurrencyKey = "currency";
    static constexpr const char* kTLVKey = "tlv";

    static constexpr uint16_t kResultFieldTear = 0xF000;

    // A missing key gives none, 0 or no. "amount" is plain decimal text (or a whole number),
    // kept exactly.
    static std::shared_ptr<NFContactlessPaymentEndEvent> initWithDictionary(const kestros::plist::Value& dictionary);

    // Whether descriptions and dictionaries show the transaction identifier, amount and raw
    // data: read from the controller's preference domain on every call.
    static bool logsTransactionDetails();

    const std::optional<std::string>& appletIdentifier() const { return appletIdentifier_; }
    bool didError() const { return didError_; }
    uint16_t command() const { return command_; }
    uint16_t status() const { return status_; }
    uint16_t type() const { return type_; }
    uint16_t result() const { return result_; }
    uint16_t informative() const { return informative_; }
    const std::optional<std::string>& transactionIdentifier() const { return transactionIdentifier_; }
    const std::shared_ptr<NFDecimalNumber>& amount() const { return amount_; }
    const std::optional<std::string>& currency() const { return currency_; }
    const std::optional<Bytes>& tlv() const { return tlv_; }
    const std::shared_ptr<NFApplet>& applet() const { return applet_; }
    void _setApplet(std::shared_ptr<NFApplet> applet) { applet_ = std::move(applet); }

    std::string description() const override;
    // Pairs up to the first absent value: none without an applet identifier, and neither
    // "currency" nor "details" without a currency.
    kestros::plist::Value asDictionary() const;

    // The applet record does not travel.
    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFContactlessPaymentEndEventClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFContactlessPaymentEndEvent>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFContactlessPaymentEndEvent>> unarchive(std::span<const uint8_t> archive);

private:
    std::optional<std::string> appletIdentifier_;
    bool didError_ = false;
    uint16_t command_ = 0;
    uint16_t status_ = 0;
    uint16_t type_ = 0;
    uint16_t result_ = 0;
    uint16_t informative_ = 0;
    std::shared_ptr<NFApplet> applet_;
    std::optional<std::string> transactionIdentifier_;
    std::shared_ptr<NFDecimalNumber> amount_;
    std::optional<std::string> currency_;
    std::optional<Bytes> tlv_;
};

// Registers the transaction event classes (and the decimal amount) with the keyed-archive registry.
void NFRegisterTransactionEventClasses();

}  // namespace tapnard
