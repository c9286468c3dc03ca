#pragma once

// One finished exchange with a loyalty terminal: what the terminal asked for, what was sent and
// how it ended. Made by the loyalty agent, collected by its session and handed to the client.
// Never changes once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

inline constexpr const char* kNFValueAddedServiceTransactionClassName = "NFValueAddedServiceTransaction";

// The terminal's modes (the terminal's capability bits, or sign-up only).
inline constexpr uint16_t kNFVasTerminalModeSignupOnly = 1;
inline constexpr uint16_t kNFVasTerminalModeLoyaltyOnly = 2;
inline constexpr uint16_t kNFVasTerminalModePaymentAndLoyalty = 4;
inline constexpr uint16_t kNFVasTerminalModePaymentOrLoyalty = 8;

// The text of a terminal mode; "Unknown" for any other value and for none.
const char* NFValueAddedServiceTerminalModeString(std::optional<int64_t> mode);

class NFValueAddedServiceTransaction : public kestros::Object, public kestros::plist::Archivable {
public:
    // Keys of the dictionary a transaction is made from; all but "Result" are its archive keys
    // too.
    static constexpr const char* kMerchantIdKey = "MerchantId";
    static constexpr const char* kSignupUrlKey = "SignupUrl";
    static constexpr const char* kTerminalAppVersionKey = "TerminalAppVersion";
    static constexpr const char* kTerminalModeKey = "TerminalMode";
    static constexpr const char* kDidSucceedKey = "DidSucceed";
    static constexpr const char* kPassDataKey = "PassData";
    static constexpr const char* kTokenKey = "Token";
    static constexpr const char* kResultKey = "Result";
    static constexpr const char* kErrorKey = "Error";
    static constexpr const char* kFilterKey = "Filter";
    static constexpr const char* kFilterTypeKey = "FilterType";

    // The dictionary of an exchange: plain values under the keys above, and the error under
    // "Result", which a property-list value cannot hold, beside them.
    struct Information {
        kestros::plist::Value dictionary;
        std::optional<kestros::Error> result;
    };

    // A key that is absent, or holds a value of another type, leaves its field absent. The
    // exchange succeeded when the result's code is 0 or there is no result.
    static std::shared_ptr<NFValueAddedServiceTransaction> initWithDictionary(const Information& information);

    const std::optional<Bytes>& merchantId() const { return merchantId_; }
    const std::optional<std::string>& signupUrl() const { return signupUrl_; }
    const std::optional<int64_t>& terminalAppVersion() const { return terminalAppVersion_; }
    const std::optional<int64_t>& terminalMode() const { return terminalMode_; }
    const std::optional<bool>& didSucceed() const { return didSucceed_; }
    const std::optional<Bytes>& passData() const { return passData_; }
    const std::optional<Bytes>& token() const { return token_; }
    const std::optional<kestros::Error>& error() const { return error_; }
    const std::optional<int64_t>& filter() const { return filter_; }
    const std::optional<int64_t>& filterType() const { return filterType_; }
    const char* terminalModeDescription() const { return NFValueAddedServiceTerminalModeString(terminalMode_); }

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFValueAddedServiceTransactionClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFValueAddedServiceTransaction>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFValueAddedServiceTransaction>> unarchive(
        std::span<const uint8_t> archive);
    static void registerClass();

    std::string description() const override;
    kestros::plist::Value asDictionary() const;

private:
    std::optional<Bytes> merchantId_;
    std::optional<std::string> signupUrl_;
    std::optional<int64_t> terminalAppVersion_;
    std::optional<int64_t> terminalMode_;
    std::optional<bool> didSucceed_;
    std::optional<Bytes> passData_;
    std::optional<Bytes> token_;
    std::optional<kestros::Error> error_;
    std::optional<int64_t> filter_;
    std::optional<int64_t> filterType_;
};

}  // namespace tapnard
