#pragma once

// The selection of a payment applet by a terminal, with the status word the applet answered, as
// the secure element reports it. Only the applet record may be attached later.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace tapnard {

class NFApplet;

inline constexpr const char* kNFContactlessPaymentStartEventClassName = "NFContactlessPaymentStartEvent";

class NFContactlessPaymentStartEvent : public kestros::Object, public kestros::plist::Archivable {
public:
    static constexpr const char* kAppletIdentifierKey = "appletIdentifier";
    static constexpr const char* kSelectStatusKey = "selectStatus";

    // "appletIdentifier" (hex text), "selectStatus" (number, 16 bits kept); a missing key gives none or 0.
    static std::shared_ptr<NFContactlessPaymentStartEvent> initWithDictionary(const kestros::plist::Value& dictionary);

    const std::optional<std::string>& appletIdentifier() const { return appletIdentifier_; }
    uint16_t selectStatus() const { return selectStatus_; }
    const std::shared_ptr<NFApplet>& applet() const { return applet_; }
    void _setApplet(std::shared_ptr<NFApplet> applet) { applet_ = std::move(applet); }

    std::string description() const override;
    // {"applet", "selectStatus"}; empty without an applet identifier.
    kestros::plist::Value asDictionary() const;

    // The applet record does not travel.
    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFContactlessPaymentStartEventClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFContactlessPaymentStartEvent>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFContactlessPaymentStartEvent>> unarchive(std::span<const uint8_t> archive);

private:
    std::optional<std::string> appletIdentifier_;
    uint16_t selectStatus_ = 0;
    std::shared_ptr<NFApplet> applet_;
};

}  // namespace tapnard
