#pragma once

// The object form of a hex cell, as keyed archives store it (node positions of the app graph).
// `WLXHexPoint` is a subclass with nothing of its own; decoders accept either.

#include <memory>
#include <string>

#include "Whirlex/UI/Hexton/Models/WLXHex.h"
#include "kestros/plist/KeyedArchive.h"

namespace whirlex {

class WLXObjCHex : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "WLXObjCHex";

    WLXObjCHex() = default;
    explicit WLXObjCHex(WLX::Hex hex) : hex_(hex) {}

    WLX::Hex hex() const { return hex_; }
    void setHex(WLX::Hex hex) { hex_ = hex; }
    int32_t q() const { return hex_.q; }
    void setQ(int32_t q) { hex_.q = q; }
    int32_t r() const { return hex_.r; }
    void setR(int32_t r) { hex_.r = r; }

    uint64_t hash() const { return uint64_t(int64_t(hex_.r) + (int64_t(hex_.q) << 16)); }
    // True for another object of this object's class (or a subclass) at the same cell, so a
    // point equals a plain hex only when asked from the plain hex.
    bool isEqual(const WLXObjCHex* other) const;
    // "hex{q,r}".
    std::string description() const;
    virtual std::shared_ptr<WLXObjCHex> copy() const { return std::make_shared<WLXObjCHex>(hex_); }

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // A missing "q" or "r" reads as 0.
    static kestros::Result<std::shared_ptr<WLXObjCHex>> decode(kestros::plist::Unarchiver& coder);
    // Registers both classes with the archive class registry (once per process is enough).
    static void registerClasses();

protected:
    virtual bool isKindOfMyClass(const WLXObjCHex&) const { return true; }

private:
    WLX::Hex hex_;
};

class WLXHexPoint : public WLXObjCHex {
public:
    static constexpr const char* kClassName = "WLXHexPoint";
    using WLXObjCHex::WLXObjCHex;
    std::shared_ptr<WLXObjCHex> copy() const override { return std::make_shared<WLXHexPoint>(hex()); }
    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override { return {WLXObjCHex::kClassName}; }
    static kestros::Result<std::shared_ptr<WLXHexPoint>> decode(kestros::plist::Unarchiver& coder);

protected:
    bool isKindOfMyClass(const WLXObjCHex& other) const override { return dynamic_cast<const WLXHexPoint*>(&other) != nullptr; }
};

}  // namespace whirlex
