#pragma once

// Makes the view controller of an installed glance from its bundle in the glance folders. The
// bundles are loaded once, when the factory is made; each one's principal class either makes the
// glance's view controller itself or is a factory that answers later (cut off after 10 s).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Glances/WUISGlance.h"
#include "kestros/base/Object.h"

namespace kestros::bundle {
class Bundle;
}

namespace whirlex {

inline constexpr const char* WLXGlanceViewControllerFactoryErrorDomain = "com.quillon.Whirlex.GlanceViewControllerFactoryError";
enum WLXGlanceViewControllerFactoryError : int64_t {
    kWLXGlanceFactoryErrorNone = 0,
    kWLXGlanceFactoryErrorClassNotFound = 1,
    kWLXGlanceFactoryErrorProtocolNonconformance = 2,
    kWLXGlanceFactoryErrorBundleNotFound = 3,
    kWLXGlanceFactoryErrorIdentifierNotRecognized = 4,
    kWLXGlanceFactoryErrorExceptionWhenCreatingGlance = 5,
    kWLXGlanceFactoryErrorTimeout = 6,
};
// The name the glance manager logs a failure by ("unknown" for any other code).
const char* WLXGlanceViewControllerFactoryErrorName(int64_t code);
inline constexpr std::chrono::seconds kWLXGlanceFactoryTimeout{10};

// A principal class that makes the glance's view controller itself.
class WLXGlanceBundlePrincipal : public kestros::Object {
public:
    virtual WUISGlanceServiceViewControllerPtr makeGlanceViewController(const WUISGlanceContext& context) = 0;
};

// A principal class that is a factory: it answers (on any queue) with a view controller, or nil.
class WUISGlanceServiceViewControllerFactory : public kestros::Object {
public:
    virtual void viewControllerWithGlanceContext(const WUISGlanceContext& context,
                                                 std::function<void(kestros::ui::ViewControllerPtr)> completion) = 0;
};

class WLXGlanceViewControllerFactory {
public:
    using Completion = std::function<void(WUISGlanceServiceViewControllerPtr, std::optional<kestros::Error>)>;
    // Loads the bundles of the folders, in order (a later bundle with the same identifier wins).
    explicit WLXGlanceViewControllerFactory(std::vector<std::filesystem::path> bundleRootPaths);
    virtual ~WLXGlanceViewControllerFactory();

    // The completion runs on the main queue, asynchronously, once.
    virtual void glanceViewControllerWithBundleID(const std::string& bundleID, const WUISGlanceContext& context,
                                                  Completion completion);
    const std::vector<std::filesystem::path>& bundleRootPaths() const { return roots_; }
    // The identifiers of the glance bundles that loaded.
    std::vector<std::string> bundleIdentifiers() const;

private:
    struct Principal {
        std::shared_ptr<kestros::bundle::Bundle> bundle;
        bool isFactory = false;
    };
    void loadClassesFromBundlePaths(const std::vector<std::filesystem::path>& paths);
    void glanceViewControllerWithFactory(const std::shared_ptr<WUISGlanceServiceViewControllerFactory>& factory,
                                         const std::string& className, const WUISGlanceContext& context,
                                         Completion completion);

    std::vector<std::filesystem::path> roots_;
    std::map<std::string, Principal> classesByBundleID_;
};
using WLXGlanceViewControllerFactoryPtr = std::shared_ptr<WLXGlanceViewControllerFactory>;

}  // namespace whirlex
