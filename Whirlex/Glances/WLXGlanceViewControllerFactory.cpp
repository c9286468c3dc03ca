/*
 * Loads glance bundles into a table keyed by bundle identifier, then answers requests for view
 * controllers from that table. Loading happens in the constructor, and a bundle that fails a check
 * is skipped without stopping the rest. A request either has the principal class make the
 * controller on the main queue or asks a factory and races its answer against a time-out. Both
 * ways, and the early failures too, deliver their result through a block queued on the main queue,
 * so a completion does not run inside the call that asked for it.
 */
#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
namespace dispatch = kestros::dispatch;
using kestros::wlx::WLXLogCategory::kGlance;

namespace {
// Code is loaded into the shell only from folders nobody else can write to, and from the
// internal folder only on internal builds.
bool mayLoadFrom(const fs::path& root) {
    if (root == kestros::root::path(kWLXInternalGlanceBundleRoot) && !kestros::device::isInternalBuild()) return false;
    struct stat st {};
    // A folder that is missing or cannot be examined is passed over without a log line, unlike one
    // refused for its mode.
    if (::stat(root.c_str(), &st) != 0) return false;
    // Either write bit is enough to refuse the folder: mode 0775 fails on the group bit, while
    // 0755 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        KESTROS_LOG(kestros::log::kErr, "not loading glances from {}: writable by others", root.string());
        return false;
    }
    return true;
}

// The message is left empty, so the code is what tells failures apart.
kestros::Error factoryError(int64_t code) { return kestros::Error(WLXGlanceViewControllerFactoryErrorDomain, code, ""); }

std::string describe(const WUISGlanceContext& context) { return context ? context->description() : "(null)"; }

// The entries of a folder, in name order (a folder that cannot be listed has none).
std::vector<fs::path> classesInPath(const fs::path& root) {
    std::vector<fs::path> out;
    if (!mayLoadFrom(root)) return out;
    std::error_code ec;
    // The error_code forms keep a listing failure from throwing. An error midway ends the walk and
    // keeps the entries found so far.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path());
    // Directory order is unspecified. Sorting fixes which of two bundles with the same identifier
    // in one folder is loaded last and so wins.
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

const char* WLXGlanceViewControllerFactoryErrorName(int64_t code) {
    switch (code) {
        case kWLXGlanceFactoryErrorNone: return "none";
        case kWLXGlanceFactoryErrorClassNotFound: return "classNotFound";
        case kWLXGlanceFactoryErrorProtocolNonconformance: return "protocolNonconformance";
        case kWLXGlanceFactoryErrorBundleNotFound: return "bundleNotFound";
        case kWLXGlanceFactoryErrorIdentifierNotRecognized: return "identifierNotRecognized";
        case kWLXGlanceFactoryErrorExceptionWhenCreatingGlance: return "exceptionWhenCreatingGlance";
        case kWLXGlanceFactoryErrorTimeout: return "timeout";
        default: return "unknown";
    }
}

WLXGlanceViewControllerFactory::WLXGlanceViewControllerFactory(std::vector<fs::path> bundleRootPaths)
    : roots_(std::move(bundleRootPaths)) {
    // Uses the member, since the parameter has already been moved from.
    loadClassesFromBundlePaths(roots_);
}

WLXGlanceViewControllerFactory::~WLXGlanceViewControllerFactory() = default;

std::vector<std::string> WLXGlanceViewControllerFactory::bundleIdentifiers() const {
    std::vector<std::string> out;
    // Follows the map, so the identifiers come out sorted and not in load order.
    for (auto& [id, p] : classesByBundleID_) out.push_back(id);
    return out;
}

void WLXGlanceViewControllerFactory::loadClassesFromBundlePaths(const std::vector<fs::path>& paths) {
    for (auto& root : paths) {
        for (auto& path : classesInPath(root)) {
            auto opened = kestros::bundle::Bundle::open(path);
            // Two separate failures: opening gave an error, or it succeeded but holds a null
            // pointer. Both are tested before the bundle is dereferenced.
            if (!opened || !*opened) {
                KESTROS_LOG(kestros::log::kErr, "Glance bundle is nil for path {}", path.string());
                continue;
            }
            auto bundle = *opened;
            if (auto loaded = bundle->load(); !loaded) {
                KESTROS_LOG(kestros::log::kErr, "Could not load glance bundle {}: {}", path.string(),
                            loaded.error().description());
                continue;
            }
            // A bundle loaded before answers load() from memory; its file may have changed since.
            if (auto checked = bundle->preflight(); !checked) {
                KESTROS_LOG(kestros::log::kErr, "Could not preflight glance bundle {}: {}", path.string(),
                            checked.error().description());
                continue;
            }
            if (bundle->principalClassName().empty()) {
                KESTROS_LOG(kestros::log::kErr, "No principal class in glance bundle {}", path.string());
                continue;
            }
            auto instance = bundle->principalClass();
            if (!instance || !*instance) {
                KESTROS_LOG(kestros::log::kErr, "No principal class in glance bundle {}", path.string());
                continue;
            }
            // The instance is made here just to learn its kind. What the table keeps is the bundle
            // and the flag, and a request asks the bundle for its principal class again.
            bool isViewControllerClass = std::dynamic_pointer_cast<WLXGlanceBundlePrincipal>(*instance) != nullptr;
            // A class that is both kinds is treated as a factory, because requests test isFactory
            // first.
            bool isFactory = std::dynamic_pointer_cast<WUISGlanceServiceViewControllerFactory>(*instance) != nullptr;
            if (!isViewControllerClass && !isFactory) {
                KESTROS_LOG(kestros::log::kErr, "Non-conformant principal class in glance bundle {}: {}", path.string(),
                            bundle->principalClassName());
                continue;
            }
            auto id = bundle->bundleIdentifier();
            // Without an identifier no request could name the bundle, so it is left out, and
            // without a log line.
            if (id.empty()) continue;
            // Assignment replaces an earlier entry. If the first and second folders both hold
            // identifier X, X ends up with the bundle from the second.
            classesByBundleID_[id] = Principal{bundle, isFactory};
        }
    }
}

void WLXGlanceViewControllerFactory::glanceViewControllerWithBundleID(const std::string& bundleID,
                                                                      const WUISGlanceContext& context,
                                                                      Completion completion) {
    auto main = dispatch::Queue::main();
    auto it = classesByBundleID_.find(bundleID);
    if (it == classesByBundleID_.end()) {
        KESTROS_LOG(kestros::log::kErr, "No bundle available to provide view controller for bundle ID {} context: {}",
                    bundleID, describe(context));
        // Queued even though the failure is known now, so callers see the same order of events as
        // on success.
        main->async([completion = std::move(completion)] { completion(nullptr, factoryError(kWLXGlanceFactoryErrorBundleNotFound)); });
        return;
    }
    auto principal = it->second;
    auto instance = principal.bundle->principalClass();
    if (!instance || !*instance) {
        main->async([completion = std::move(completion)] { completion(nullptr, factoryError(kWLXGlanceFactoryErrorClassNotFound)); });
        return;
    }
    if (principal.isFactory) {
        auto factory = std::dynamic_pointer_cast<WUISGlanceServiceViewControllerFactory>(*instance);
        glanceViewControllerWithFactory(factory, principal.bundle->principalClassName(), context, std::move(completion));
        return;
    }
    auto maker = std::dynamic_pointer_cast<WLXGlanceBundlePrincipal>(*instance);
    // The block holds maker and context by value, so both last until the main queue gets to it.
    main->async([maker, context, completion = std::move(completion)] {
        auto vc = maker ? maker->makeGlanceViewController(context) : nullptr;
        // Covers a null maker as well as a maker that returned null.
        if (!vc) return completion(nullptr, factoryError(kWLXGlanceFactoryErrorExceptionWhenCreatingGlance));
        // Set before the completion runs, so the receiver gets a controller that already has its
        // context.
        vc->setGlanceContext(context);
        completion(vc, std::nullopt);
    });
}

void WLXGlanceViewControllerFactory::glanceViewControllerWithFactory(
    const std::shared_ptr<WUISGlanceServiceViewControllerFactory>& factory, const std::string& className,
    const WUISGlanceContext& context, Completion completion) {
    auto main = dispatch::Queue::main();
    // The factory's answer and the time-out race for this flag; the first one answers.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The factory may answer on any queue, so the result is moved to the main queue before the
    // type check and the completion.
    auto check = [main, completion = std::move(completion)](kestros::ui::ViewControllerPtr vc, std::optional<kestros::Error> error) {
        main->async([completion, vc, error] {
            // A factory that answers null arrives here with no error either, so the completion can
            // get null and nullopt together. Receivers should test the controller, not the error,
            // to detect failure.
            if (!vc) return completion(nullptr, error);
            auto glance = std::dynamic_pointer_cast<WUISGlanceServiceViewController>(vc);
            if (!glance) return completion(nullptr, factoryError(kWLXGlanceFactoryErrorProtocolNonconformance));
            completion(glance, std::nullopt);
        });
    };
    // Built once, up front, so the later log lines show the context as it was at the time of the
    // call.
    const std::string described = describe(context);
    KESTROS_LOG(kestros::log::kInfo, "Calling glance factory for {}, with context: {}", className, described);
    factory->viewControllerWithGlanceContext(context, [answered, check, className, described](kestros::ui::ViewControllerPtr vc) {
        KESTROS_LOG(kestros::log::kInfo, "Glance factory completed for {}, with context: {}", className, described);
        // An answer after the time-out is dropped.
        if (answered->exchange(true)) return;
        check(std::move(vc), std::nullopt);
    });
    // Scheduled after the factory call returns, so time spent inside that call does not count
    // towards the limit. Nothing cancels it: it also runs after a prompt answer, finds the flag
    // set and merely logs. A factory that answers before returning is handled the same way.
    main->after(kWLXGlanceFactoryTimeout, [answered, check, className, described] {
        if (answered->exchange(true)) {
            KESTROS_LOG(kestros::log::kInfo, "(Success) Glance factory timeout reached for {}, with context: {}", className,
                        described);
            return;
        }
        KESTROS_LOG(kestros::log::kErr, "(Failure) Glance factory timeout reached for {}, with context: {}", className,
                    described);
        // Shares the factory's path with a null controller and an error, so check passes the
        // time-out error on unchanged.
        check(nullptr, factoryError(kWLXGlanceFactoryErrorTimeout));
    });
}

}  // namespace whirlex
