#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"

#include <fmt/format.h>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

WLXNavigationRequestPtr WLXNavigationRequest::navigationRequest(std::optional<std::string> location, bool animated,
                                                                std::optional<plist::Value> userInfo) {
    auto r = std::make_shared<WLXNavigationRequest>();
    r->location_ = std::move(location);
    r->animated_ = animated;
    if (userInfo && userInfo->isDictionary()) r->userInfo_ = std::move(userInfo);
    return r;
}

WLXNavigationRequestPtr WLXNavigationRequest::navigationRequestWithVeloraTask(plist::Value task) {
    auto r = std::make_shared<WLXNavigationRequest>();
    r->veloraTask_ = std::move(task);
    return r;
}

const plist::Value* WLXNavigationRequest::userInfoValue(const char* key) const {
    return userInfo_ ? userInfo_->get(key) : nullptr;
}

std::optional<std::string> WLXNavigationRequest::userInfoString(const char* key) const {
    auto* v = userInfoValue(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<bool> WLXNavigationRequest::userInfoBool(const char* key) const {
    auto* v = userInfoValue(key);
    if (!v) return std::nullopt;
    return v->truthValue();
}

HDRSHLApplicationPtr WLXNavigationRequest::application() const {
    auto id = bundleIdentifier();
    if (!id || id->empty()) return nullptr;
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(*id);
}

std::string WLXNavigationRequest::description() const {
    std::string info = userInfo_ ? "userInfo=\n" + userInfo_->description() : "";
    return fmt::format("<WLXNavigationRequest: {}> location={} animated={} {}", static_cast<const void*>(this),
                       location_ ? *location_ : "(null)", animated_ ? "YES" : "NO", info);
}

// ---- transactions ----

void WLXNavigationHandlerDeferredTransaction::_begin() {
    HDRSHLTransaction::_begin();
    if (!block_) return;
    auto block = std::move(block_);
    if (auto t = block()) addChildTransaction(t);
}

std::shared_ptr<WLXNavigationHandlerTransaction> WLXNavigationHandlerTransaction::transactionWithBlock(
    std::function<void()> block) {
    return std::make_shared<WLXNavigationHandlerTransaction>(std::move(block));
}

void WLXNavigationHandlerTransaction::_begin() {
    HDRSHLTransaction::_begin();
    if (block_) {
        auto block = std::move(block_);
        block();
    }
}

bool WLXIsInResponderChain(const ui::ViewController& vc) {
    if (!vc.isViewLoaded()) return false;
    auto window = const_cast<ui::ViewController&>(vc).view()->window();
    if (!window) return false;
    for (auto r = window->firstResponder(); r; r = r->nextResponder())
        if (r.get() == static_cast<const ui::Responder*>(&vc)) return true;
    return false;
}

void WLXBecomeFirstResponderIfNotAlreadyInResponderChain(ui::ViewController& vc) {
    if (!WLXIsInResponderChain(vc)) vc.becomeFirstResponder();
}

bool WLXNavigableViewController::becomeFirstResponder() {
    bool ok = ViewController::becomeFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "becomeFirstResponder", ok ? "success" : "FAILURE");
    return ok;
}

bool WLXNavigableViewController::resignFirstResponder() {
    bool ok = ViewController::resignFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "resignFirstResponder", ok ? "success" : "FAILURE");
    return ok;
}

void WLXNavigableViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*this);
}

// ---- the handler ----

namespace {
std::mutex& setupMutex() {
    static std::mutex m;
    return m;
}
std::function<bool()>& setupQuery() {
    static std::function<bool()> q;
    return q;
}
}  // namespace

namespace {
std::string& setupID() {
    static std::string id = "com.quillon.PeltoGuidel";
    return id;
}
}  // namespace

void WLXNavigationHandler::setSetupApplicationBundleIdentifier(std::string id) {
    std::lock_guard l(setupMutex());
    setupID() = std::move(id);
}

bool WLXNavigationHandler::isSetupApplication(const std::string& id) {
    std::lock_guard l(setupMutex());
    return !id.empty() && id == setupID();
}

void WLXNavigationHandler::setSetupRunningQuery(std::function<bool()> query) {
    std::lock_guard l(setupMutex());
    setupQuery() = std::move(query);
}

bool WLXNavigationHandler::isSetupRunningOrShouldBeRunning() {
    std::function<bool()> q;
    {
        std::lock_guard l(setupMutex());
        q = setupQuery();
    }
    return q && q();
}

void WLXNavigationHandler::didCreate() { WLXPISetNavigationHandler(std::make_shared<WLXPluginNavigationService>()); }

void WLXNavigationHandler::executeOrAppendTransaction(const scene::TransactionPtr& transaction, const std::string& name) {
    if (!transaction) return;
    if (auto ws = HDRSHLMainWorkspace::sharedInstance()) ws->executeOrAppendTransaction(transaction, name);
}

void WLXNavigationHandler::handleNavigationRequest(const WLXNavigationRequestPtr& request, Completion completion) {
    if (!request) {
        if (completion) completion(false);
        return;
    }
    auto wrapped = [completion = std::move(completion), request](bool success) {
        if (completion) completion(success);
        if (success) sharedInstance()->logNavigationRequest(request);
    };
    if (request->isActivationRequest()) {
        if (auto* reason = request->userInfoValue(WLXNavigationRequestLaunchAppReasonKey))
            if (auto app = request->application()) app->setObjectForActivationSetting(*reason, WLXActivationSettingReason);
    }
    auto t = transactionForHandlingNavigationRequest(request, std::move(wrapped), true);
    executeOrAppendTransaction(t, "NavigationTransaction");
}

scene::TransactionPtr WLXNavigationHandler::transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request,
                                                                                    Completion completion) {
    return transactionForHandlingNavigationRequest(request, std::move(completion), true);
}

scene::TransactionPtr WLXNavigationHandler::transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request,
                                                                                    Completion completion,
                                                                                    bool willBeDeferred) {
    std::weak_ptr<WLXNavigationHandler> weakSelf = sharedInstance();
    auto resolveAndAttach = [weakSelf, request, completion]() -> scene::TransactionPtr {
        scene::TransactionPtr t;
        auto self = weakSelf.lock();
        auto root = self ? self->rootHandler() : nullptr;
        if (root && request && root->canHandleNavigationRequest(request)) t = root->transactionForHandlingNavigationRequest(request);
        if (t) {
            t->setCompletionBlock([completion](bool success) {
                if (completion) completion(success);
            });
        } else if (completion) {
            completion(false);
        }
        return t;
    };
    scene::TransactionPtr result;
    if (willBeDeferred) result = std::make_shared<WLXNavigationHandlerDeferredTransaction>(resolveAndAttach);
    else result = resolveAndAttach();
    if (auto h = std::dynamic_pointer_cast<HDRSHLTransaction>(result))
        h->setTransactionContextObject(std::any(request), WLXTransactionNavigationRequestKey);
    return result;
}

void WLXNavigationHandler::logNavigationRequest(const WLXNavigationRequestPtr& request) {
    auto main = WLXUIMainViewController::current();
    auto tile = main ? main->tileNavigationController() : nullptr;
    if (request->isLocation(WLXNavigationLocationAppLauncher)) {
        wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringLauncher, "", 100);
    } else if (request->isLocation(WLXNavigationLocationClockFace)) {
        wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringClock, tile ? tile->getClockFaceName() : "", 100);
    } else if (request->isLocation(WLXNavigationLocationNotificationCenter)) {
        wlx::WLXPIUsageMetering::pushUILayer(wlx::WLXUIUsageMeteringNotificationCenter, "", 100);
    } else if (request->isLocation(WLXNavigationLocationGlance)) {
        wlx::WLXPIUsageMetering::logGlanceName(tile ? tile->getCurrentGlanceName() : "");
    } else if (request->isLocation(WLXNavigationLocationApplication)) {
        if (auto id = request->bundleIdentifier()) wlx::WLXPIUsageMetering::logAppActivation(*id, "");
        else wlx::WLXPIUsageMetering::popUILayer(300);
    } else if (request->isLocation(WLXNavigationLocationWhirlex)) {
        wlx::WLXPIUsageMetering::popUILayer(300);
        wlx::WLXPIUsageMetering::popUILayer(200);
    }
}

}  // namespace whirlex
