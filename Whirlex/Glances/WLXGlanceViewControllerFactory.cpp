#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"

#include <sys/stat.h>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"

namespace whirlex {

namespace fs = std::filesystem;

namespace {
// Code is loaded into the shell only from folders nobody else can write to, and from the
// internal folder only on internal builds.
bool mayLoadFrom(const fs::path& root) {
    if (root == kestros::root::path(kWLXInternalGlanceBundleRoot) && !kestros::device::isInternalBuild()) return false;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        KESTROS_LOG(kestros::log::kErr, "not loading glances from {}: writable by others", root.string());
        return false;
    }
    return true;
}
}  // namespace

WLXGlanceViewControllerFactory::WLXGlanceViewControllerFactory(std::vector<fs::path> bundleRootPaths)
    : roots_(std::move(bundleRootPaths)) {}

void WLXGlanceViewControllerFactory::glanceViewControllerWithBundleID(const std::string& bundleID,
                                                                      const WUISGlanceContext& context,
                                                                      Completion completion) {
    kestros::dispatch::Queue::main()->async([roots = roots_, bundleID, context, completion = std::move(completion)] {
        auto fail = [&](int64_t code, std::string what) {
            completion(nullptr, kestros::Error(WLXGlanceViewControllerFactoryErrorDomain, code, std::move(what)));
        };
        kestros::bundle::BundlePtr found;
        for (auto& root : roots) {
            if (!mayLoadFrom(root)) continue;
            std::error_code ec;
            for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                if (it->path().extension() != ".bundle") continue;
                auto b = kestros::bundle::Bundle::open(it->path());
                if (b && (*b)->bundleIdentifier() == bundleID) {
                    found = *b;
                    break;
                }
            }
            if (found) break;
        }
        if (!found) return fail(kWLXGlanceFactoryErrorBundleNotFound, "no glance bundle " + bundleID);
        auto instance = found->principalClass();
        if (!instance || !*instance) return fail(kWLXGlanceFactoryErrorClassNotFound, "no principal class in " + bundleID);
        auto principal = std::dynamic_pointer_cast<WLXGlanceBundlePrincipal>(*instance);
        if (!principal) return fail(kWLXGlanceFactoryErrorProtocolNonconformance, bundleID + " makes no glance");
        auto vc = principal->makeGlanceViewController(context);
        if (!vc) return fail(kWLXGlanceFactoryErrorExceptionWhenCreatingGlance, bundleID + " made no view controller");
        completion(vc, std::nullopt);
    });
}

}  // namespace whirlex
