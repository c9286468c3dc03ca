#pragma once

// One loyalty pass a client hands the daemon: the merchant it belongs to, its category bits, and
// the token and pass data a terminal of that merchant gets. Cards are shared between the client's
// list and the loyalty agent; every field is read and written under the card's own lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

inline constexpr const char* kNFValueAddedServiceCardClassName = "NFValueAddedServiceCard";

class NFValueAddedServiceCard : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kUserInterventionRequiredKey = "userInterventionRequired";
    static constexpr const char* kIdentifierKey = "identifier";
    static constexpr const char* kTypeKey = "type";
    static constexpr const char* kTokenKey = "token";
    static constexpr const char* kDataKey = "data";
    // Merchant identifiers are this long on the wire.
    static constexpr size_t kIdentifierLength = 32;

    static std::shared_ptr<NFValueAddedServiceCard> init() { return std::make_shared<NFValueAddedServiceCard>(); }

    // A shorter identifier is stored extended with zero bytes to kIdentifierLength; a longer one
    // as it is; none leaves the identifier absent.
    void setIdentifier(const std::optional<Bytes>& identifier);
    std::optional<Bytes> identifier() const;
    void setType(int32_t type);
    int32_t type() const;
    void setToken(const std::optional<Bytes>& token);
    std::optional<Bytes> token() const;
    void setData(const std::optional<Bytes>& data);
    std::optional<Bytes> data() const;
    void setUserInterventionRequired(bool required);
    bool userInterventionRequired() const;

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFValueAddedServiceCardClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // The identifier comes back as archived, without the setter's padding.
    static kestros::Result<std::shared_ptr<NFValueAddedServiceCard>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFValueAddedServiceCard>> unarchive(std::span<const uint8_t> archive);
    static void registerClass();

    std::string description() const override;
    // "merchantID", "type", "token", "passData", "userInterventionRequired" in this order, up to
    // the first absent value.
    kestros::plist::Value asDictionary() const;

private:
    struct Fields {
        bool userInterventionRequired = false;
        std::optional<Bytes> identifier;
        int32_t type = 0;
        std::optional<Bytes> token;
        std::optional<Bytes> data;
    };
    Fields snapshot() const;

    mutable std::mutex mutex_;
    Fields f_;
};

}  // namespace tapnard
