#pragma once

// What the voice assistant asks the shell to launch: archived under kWLXSVeloraLaunchOptionsKey
// in the launch-app message of the shell's assistant service.

#include <memory>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::wlx {

inline constexpr const char* kWLXSVeloraMessageTypeKey = "kWLXSVeloraMessageTypeKey";
inline constexpr const char* kWLXSVeloraLaunchAppMessageType = "kWLXSVeloraLaunchAppMessageType";
inline constexpr const char* kWLXSVeloraLaunchOptionsKey = "kWLXSVeloraLaunchOptionsKey";
inline constexpr const char* kWLXSVeloraTaskKey = "kWLXSVeloraTaskKey";
inline constexpr const char* kWLXSVeloraLaunchAppSuccessKey = "kWLXSVeloraLaunchAppSuccessKey";
inline constexpr const char* kWLXSVeloraLaunchAppErrorCodeKey = "kWLXSVeloraLaunchAppErrorCodeKey";

class WLXSVeloraLaunchOptions : public plist::Archivable {
public:
    static constexpr const char* kClassName = "WLXSVeloraLaunchOptions";
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<WLXSVeloraLaunchOptions>> decode(plist::Unarchiver& coder);

    // Archived bytes, and their decoding with this class alone allowed (and a size limit).
    Result<plist::Bytes> archived() const;
    static Result<std::shared_ptr<WLXSVeloraLaunchOptions>> unarchived(std::span<const uint8_t> bytes);

    std::string bundleIdentifier;
    bool makeFrontmost = false;
};

}  // namespace kestros::wlx
