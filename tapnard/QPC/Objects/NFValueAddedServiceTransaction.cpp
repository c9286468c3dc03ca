#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"

#include <mutex>

#include <fmt/format.h>

#include "kestros/plist/PlistError.h"
#include "tapnard/QPC/Objects/NFArchivedError.h"

namespace tapnard {

using kestros::plist::Value;

const char* NFValueAddedServiceTerminalModeString(std::optional<int64_t> mode) {
    if (!mode) return "Unknown";
    switch (*mode) {
        case kNFVasTerminalModeSignupOnly: return "Loyalty - Signup Only";
        case kNFVasTerminalModeLoyaltyOnly: return "Loyalty Only";
        case kNFVasTerminalModePaymentAndLoyalty: return "Payment + Loyalty";
        case kNFVasTerminalModePaymentOrLoyalty: return "Payment Or Loyalty";
        default: return "Unknown";
    }
}

namespace {

std::optional<int64_t> numberIn(const Value& d, std::string_view key) {
    const Value* v = d.get(key);
    if (!v || !(v->isNumber() || v->isBool())) return std::nullopt;
    return v->asInt64();
}

// The text a value shows in a description: "(null)" for none.
std::string text(const std::optional<Bytes>& v) { return v ? Value::data(*v).description() : "(null)"; }
std::string text(const std::optional<std::string>& v) { return v ? *v : "(null)"; }
std::string text(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "(null)"; }
std::string text(const std::optional<bool>& v) { return v ? (*v ? "1" : "0") : "(null)"; }

void encodeData(kestros::plist::Archiver& coder, const char* key, const std::optional<Bytes>& v) {
    if (v) coder.encodeData(key, *v);
    else coder.encodeObject(key, nullptr);
}

void encodeNumber(kestros::plist::Archiver& coder, const char* key, const std::optional<int64_t>& v) {
    if (v) coder.encodeValue(key, Value(*v));
    else coder.encodeObject(key, nullptr);
}

// Number keys of an archive hold number objects (a boolean is one too); the nil object or no key
// gives none.
class NumberReader {
public:
    NumberReader(kestros::plist::Unarchiver& coder) : coder_(coder) {}

    std::optional<Value> value(std::string_view key) {
        if (!coder_.containsValue(key)) return std::nullopt;
        auto v = coder_.decodeValue(key);
        if (v && (v->isNumber() || v->isBool())) return v;
        if (!v) {
            auto o = coder_.decodeObject(key);
            if (o.ok() && !*o) return std::nullopt;
        }
        if (!error_)
            error_ = kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                               std::string(kNFValueAddedServiceTransactionClassName).append(": value for key \"") +
                                                   std::string(key) + "\" is not a number");
        return std::nullopt;
    }
    std::optional<int64_t> integer(std::string_view key) {
        auto v = value(key);
        if (!v) return std::nullopt;
        return v->asInt64();
    }
    kestros::Status status() const {
        if (error_) return *error_;
        return {};
    }

private:
    kestros::plist::Unarchiver& coder_;
    std::optional<kestros::Error> error_;
};

}  // namespace

std::shared_ptr<NFValueAddedServiceTransaction> NFValueAddedServiceTransaction::initWithDictionary(
    const Information& information) {
    const Value& d = information.dictionary;
    auto t = std::make_shared<NFValueAddedServiceTransaction>();
    t->merchantId_ = dictionary::data(d, kMerchantIdKey);
    t->signupUrl_ = dictionary::string(d, kSignupUrlKey);
    t->terminalAppVersion_ = numberIn(d, kTerminalAppVersionKey);
    t->terminalMode_ = numberIn(d, kTerminalModeKey);
    t->passData_ = dictionary::data(d, kPassDataKey);
    t->token_ = dictionary::data(d, kTokenKey);
    t->error_ = information.result;
    t->didSucceed_ = !information.result || information.result->code() == 0;
    t->filter_ = numberIn(d, kFilterKey);
    t->filterType_ = numberIn(d, kFilterTypeKey);
    return t;
}

void NFValueAddedServiceTransaction::encodeWithCoder(kestros::plist::Archiver& coder) const {
    encodeData(coder, kMerchantIdKey, merchantId_);
    if (signupUrl_) coder.encodeString(kSignupUrlKey, *signupUrl_);
    else coder.encodeObject(kSignupUrlKey, nullptr);
    encodeNumber(coder, kTerminalAppVersionKey, terminalAppVersion_);
    encodeNumber(coder, kTerminalModeKey, terminalMode_);
    encodeData(coder, kPassDataKey, passData_);
    encodeData(coder, kTokenKey, token_);
    coder.encodeObject(kErrorKey, NFArchivedError::wrap(error_));
    if (didSucceed_) coder.encodeValue(kDidSucceedKey, Value(*didSucceed_));
    else coder.encodeObject(kDidSucceedKey, nullptr);
    encodeNumber(coder, kFilterKey, filter_);
    encodeNumber(coder, kFilterTypeKey, filterType_);
}

kestros::Result<std::shared_ptr<NFValueAddedServiceTransaction>> NFValueAddedServiceTransaction::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFValueAddedServiceTransactionClassName);
    NumberReader numbers(coder);
    auto t = std::make_shared<NFValueAddedServiceTransaction>();
    t->merchantId_ = in.data(kMerchantIdKey);
    t->signupUrl_ = in.string(kSignupUrlKey);
    t->terminalAppVersion_ = numbers.integer(kTerminalAppVersionKey);
    t->terminalMode_ = numbers.integer(kTerminalModeKey);
    t->passData_ = in.data(kPassDataKey);
    t->token_ = in.data(kTokenKey);
    if (coder.containsValue(kErrorKey)) {
        auto e = coder.decodeObjectOf<NFArchivedError>(kErrorKey);
        if (!e) return e.error();
        if (*e) t->error_ = (*e)->error();
    }
    if (auto v = numbers.value(kDidSucceedKey)) t->didSucceed_ = v->truthValue();
    t->filter_ = numbers.integer(kFilterKey);
    t->filterType_ = numbers.integer(kFilterTypeKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    KESTROS_RETURN_IF_ERROR(numbers.status());
    return t;
}

void NFValueAddedServiceTransaction::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        NFArchivedError::registerClass();
        kestros::plist::registerArchivableClass<NFValueAddedServiceTransaction>(
            kNFValueAddedServiceTransactionClassName);
    });
}

kestros::Result<std::shared_ptr<NFValueAddedServiceTransaction>> NFValueAddedServiceTransaction::unarchive(
    std::span<const uint8_t> archive) {
    registerClass();
    return kestros::plist::unarchive<NFValueAddedServiceTransaction>(
        archive, {kNFValueAddedServiceTransactionClassName, kNFArchivedErrorClassName});
}

std::string NFValueAddedServiceTransaction::description() const {
    return fmt::format(
        "{} {{ merchantID=\"{}\" signupURL={} terminalAppVersion={} terminalModeDescription={} terminalMode={} "
        "filter={} filterType={} didSucceed={} passData={} token={} errorCode=0x{:04x} error={} }}",
        Object::description(), text(merchantId_), text(signupUrl_), text(terminalAppVersion_),
        terminalModeDescription(), text(terminalMode_), text(filter_), text(filterType_), text(didSucceed_),
        text(passData_), text(token_), error_ ? uint32_t(error_->code()) : 0u,
        error_ ? error_->description() : std::string("(null)"));
}

Value NFValueAddedServiceTransaction::asDictionary() const {
    std::vector<kestros::plist::Entry> d;
    if (merchantId_) d.emplace_back("merchantID", Value::data(*merchantId_));
    if (signupUrl_) d.emplace_back("signupURL", Value(*signupUrl_));
    if (terminalAppVersion_) d.emplace_back("terminalAppVersion", Value(*terminalAppVersion_));
    d.emplace_back("terminalModeDescription", Value(terminalModeDescription()));
    if (terminalMode_) d.emplace_back("terminalMode", Value(*terminalMode_));
    if (filter_) d.emplace_back("filter", Value(*filter_));
    if (filterType_) d.emplace_back("filterType", Value(*filterType_));
    if (didSucceed_) d.emplace_back("didSucceed", Value(*didSucceed_));
    if (passData_) d.emplace_back("passData", Value::data(*passData_));
    if (token_) d.emplace_back("token", Value::data(*token_));
    if (error_) {
        d.emplace_back("errorCode", Value(fmt::format("0x{:04x}", uint32_t(error_->code()))));
        d.emplace_back("error", Value(error_->description()));
    }
    return Value::dictionary(std::move(d));
}

[[maybe_unused]] const bool kNFValueAddedServiceTransactionRegistered =
    (NFValueAddedServiceTransaction::registerClass(), true);

}  // namespace tapnard
