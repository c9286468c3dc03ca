#pragma once

// A font that travels inside a keyed archive: only the attribute dictionary of its descriptor is
// archived, under "MRNFontAttributes". This daemon never draws, so the font is kept as that
// dictionary (name, size and the like as the phone sent them).

#include <memory>
#include <string>

#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNFontClassName = "MRNFont";
inline constexpr const char* kMRNFontAttributesKey = "MRNFontAttributes";

class MRNFont : public kestros::plist::Archivable {
public:
    MRNFont() = default;
    explicit MRNFont(kestros::plist::Value font) : font_(std::move(font)) {}

    const kestros::plist::Value& font() const { return font_; }
    void setFont(kestros::plist::Value font) { font_ = std::move(font); }

    std::string className() const override { return kMRNFontClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // A font whose attributes are absent or not a dictionary is refused.
    static kestros::Result<std::shared_ptr<MRNFont>> decode(kestros::plist::Unarchiver& coder);
    static bool supportsSecureCoding() { return true; }

private:
    kestros::plist::Value font_;
};

}  // namespace marionel
