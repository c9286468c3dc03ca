#pragma once

// Makes the view controller of an installed glance from its bundle in the glance folders.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Glances/WUISGlance.h"
#include "kestros/base/Object.h"

namespace whirlex {

inline constexpr const char* WLXGlanceViewControllerFactoryErrorDomain = "WLXGlanceViewControllerFactoryErrorDomain";
enum WLXGlanceViewControllerFactoryError : int64_t {
    kWLXGlanceFactoryErrorNone = 0,
    kWLXGlanceFactoryErrorClassNotFound = 1,
    kWLXGlanceFactoryErrorProtocolNonconformance = 2,
    kWLXGlanceFactoryErrorBundleNotFound = 3,
    kWLXGlanceFactoryErrorIdentifierNotRecognized = 4,
    kWLXGlanceFactoryErrorExceptionWhenCreatingGlance = 5,
    kWLXGlanceFactoryErrorTimeout = 6,
};

// The principal class of a glance bundle.
class WLXGlanceBundlePrincipal : public kestros::Object {
public:
    virtual WUISGlanceServiceViewControllerPtr makeGlanceViewController(const WUISGlanceContext& context) = 0;
};

class WLXGlanceViewControllerFactory {
public:
    using Completion = std::function<void(WUISGlanceServiceViewControllerPtr, std::optional<kestros::Error>)>;
    explicit WLXGlanceViewControllerFactory(std::vector<std::filesystem::path> bundleRootPaths);
    virtual ~WLXGlanceViewControllerFactory() = default;

    // The completion runs on the main queue, once.
    virtual void glanceViewControllerWithBundleID(const std::string& bundleID, const WUISGlanceContext& context,
                                                  Completion completion);
    const std::vector<std::filesystem::path>& bundleRootPaths() const { return roots_; }

private:
    std::vector<std::filesystem::path> roots_;
};
using WLXGlanceViewControllerFactoryPtr = std::shared_ptr<WLXGlanceViewControllerFactory>;

}  // namespace whirlex
