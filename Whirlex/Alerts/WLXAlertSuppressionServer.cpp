#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"
#include "Whirlex/Alerts/WLXAlertEngine.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace cat = kestros::wlx::WLXLogCategory;

// --- process death

WLXProcessDeathWatcher::WLXProcessDeathWatcher(int processID, std::function<void()> handler) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, processID, 0));
    if (fd < 0) {
        // Gone already (or not ours to watch): tell at once, as a death would.
        if (errno == ESRCH && handler) kestros::dispatch::Queue::main()->async(std::move(handler));
        return;
    }
    source_ = kestros::dispatch::ReadSource::create(fd, kestros::dispatch::Queue::main());
    std::weak_ptr<kestros::dispatch::ReadSource> weak = source_;
    source_->setHandler([weak, handler = std::move(handler)] {
        auto s = weak.lock();
        if (!s) return;
        s->cancel();
        if (handler) handler();
    });
    source_->setCancelHandler([fd] { ::close(fd); });
    source_->resume();
}

void WLXProcessDeathWatcher::invalidate() {
    if (auto s = std::exchange(source_, nullptr)) s->cancel();
}

std::string WLXAlertSuppressionRegisteredPolicy::description() const {
    char head[96];
    std::snprintf(head, sizeof head, "<WLXAlertSuppressionRegisteredPolicy: %p; policy=", static_cast<const void*>(this));
    return head + (policy_ ? policy_->description() : std::string("(null)")) + ">";
}

// --- server

void WLXAlertSuppressionServer::didCreate() {
    listener_ = kestros::qpc::ObjectListener::forService(kWLXSAlertSuppressionServiceName);
    if (listener_) {
        listener_->setDelegate(shared_from_this());
        listener_->resume();
    } else {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", kWLXSAlertSuppressionServiceName);
    }
    WLXAlertSoundPolicyManager::addSourceOnceCreated(std::weak_ptr<WLXAlertSoundPolicySource>(shared_from_this()));
    std::weak_ptr<WLXAlertSuppressionServer> weak = shared_from_this();
    for (const char* name : {kHDRSHLWorkspaceApplicationActivatedNotification, kWLXApplicationWillSuspendNotification})
        observers_.push_back(kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<WLXAlertSuppressionServer>(
            weak, name, nullptr, [](WLXAlertSuppressionServer& self, const kestros::notify::Notification&) {
                // The front application changed: other policies may count now.
                if (!self.suppressionPolicies().empty())
                    kestros::notify::NotificationCenter::defaultCenter().post(kWLXAlertSuppressionChangedNotification);
            }));
}

WLXAlertSuppressionServer::~WLXAlertSuppressionServer() {
    for (auto& t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (listener_) listener_->invalidate();
}

const std::vector<std::string>& WLXAlertSuppressionServer::defaultWhitelist() {
    static const std::vector<std::string> list{kWLXLockScreenAlertIdentifier};
    return list;
}

int WLXAlertSuppressionServer::frontProcessID() {
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists())
        if (auto app = ws->topActiveApplication(); app && app->pid() > 0) return app->pid();
    return static_cast<int>(::getpid());
}

std::vector<std::shared_ptr<WLXAlertSuppressionRegisteredPolicy>> WLXAlertSuppressionServer::frontPolicies() const {
    int front = frontProcessID(), own = static_cast<int>(::getpid());
    std::vector<std::shared_ptr<WLXAlertSuppressionRegisteredPolicy>> out;
    const auto& list = suppressionPolicies();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto p = std::dynamic_pointer_cast<WLXAlertSuppressionRegisteredPolicy>(*it);
        if (p && (p->processID() == own || p->processID() == front)) out.push_back(std::move(p));
    }
    return out;
}

ui::WUISAlertSuppressionPolicyPtr WLXAlertSuppressionServer::suppressionPolicyForAlertItem(const ui::WUISAlertItem& item) {
    const auto& allow = defaultWhitelist();
    if (std::find(allow.begin(), allow.end(), item.identifier()) != allow.end()) return nullptr;
    for (auto& p : frontPolicies())
        if (p->hasSuppressionRuleForAlertItem(item)) return p->policy();
    return nullptr;
}

void WLXAlertSuppressionServer::addSuppressionPolicy(ui::WUISAlertSuppressionPolicyPtr p) {
    if (!p) return;
    WLXLOG(cat::kAlerts, 5, "Alert suppression policy added: {}", p->description());
    WUISCompositeAlertSuppressionPolicy::addSuppressionPolicy(p);
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXAlertSuppressionChangedNotification);
}

void WLXAlertSuppressionServer::removeSuppressionPolicy(const ui::WUISAlertSuppressionPolicyPtr& p) {
    if (!p) return;
    WLXLOG(cat::kAlerts, 5, "Alert suppression policy removed: {}", p->description());
    WUISCompositeAlertSuppressionPolicy::removeSuppressionPolicy(p);
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXAlertSuppressionChangedNotification);
}

unsigned WLXAlertSuppressionServer::allowedAudioFeedbackForAlertName(const std::string& alertName) {
    ui::WUISAlertItem item(alertName);
    // Only the policies of the application in front (and the shell's own) may take an alert's
    // sound: a client in the background cannot silence what the wearer is shown.
    for (auto& p : frontPolicies()) {
        int rule = p->suppressionRuleForAlertItem(item);
        if (rule == ui::WUISAlertSuppressionRuleDeny) return ui::WUISAlertAudioFeedbackNone;
        if (rule == ui::WUISAlertSuppressionRuleQueue) {
            if (std::dynamic_pointer_cast<ui::WUISModalAppAssertionAlertSuppressionPolicy>(p->policy())) {
                WLXLOG(cat::kAlerts, 5, "Modal App alert suppression is active, no sound/haptic for alert {}", alertName);
                return ui::WUISAlertAudioFeedbackNone;
            }
            if (std::dynamic_pointer_cast<ui::WUISAlertSuppressionAllPolicy>(p->policy())) {
                WLXLOG(cat::kAlerts, 5, "All alert suppression is active, no sound/haptic for alert {}", alertName);
                return ui::WUISAlertAudioFeedbackNone;
            }
            return ui::WUISAlertAudioFeedbackAll;
        }
    }
    return ui::WUISAlertAudioFeedbackAll;
}

namespace {
bool granted(const kestros::qpc::ObjectPtr& value) {
    // A number (or boolean) that is true; a string, even "true", is no grant.
    return value && ((value->type() == kestros::qpc::Type::Bool && value->boolValue()) ||
                     (value->type() == kestros::qpc::Type::Int64 && value->int64Value() != 0));
}
}  // namespace

bool WLXAlertSuppressionServer::shouldAcceptNewConnection(kestros::qpc::ObjectListener&,
                                                          const kestros::qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(kWLXSAlertSuppressionEntitlement))) {
        kestros::log::message(kestros::log::kNotice,
                              "WLXAlertSuppressionServer: Entitlement \"{}\" required to request alert suppression. (pid = {})",
                              kWLXSAlertSuppressionEntitlement, c->processIdentifier());
        return false;
    }
    c->setExportedInterface(WLXSAlertSuppressionInterface());
    c->setExportedObject<WLXSAlertSuppressionServiceInterface>(shared_from_this());
    c->resume();
    return true;
}

bool WLXAlertSuppressionServer::hasEntitlement(int processID, bool entitlementNeeded) const {
    auto c = kestros::qpc::ObjectConnection::current();
    if (!c) return false;
    if (processID != c->processIdentifier()) {
        kestros::log::message(kestros::log::kNotice,
                              "WLXAlertSuppressionServer: Entitlement \"{}\" required to request alert suppression. "
                              "Requesting pid {} != connection pid {})",
                              kWLXSAlertSuppressionEntitlement, processID, c->processIdentifier());
        return false;
    }
    if (entitlementNeeded && !granted(c->valueForEntitlement(kWLXSAlertSuppressionEntitlement))) {
        kestros::log::message(kestros::log::kNotice,
                              "WLXAlertSuppressionServer: Entitlement \"{}\" required to request alert suppression. (pid = {})",
                              kWLXSAlertSuppressionEntitlement, processID);
        return false;
    }
    return true;
}

void WLXAlertSuppressionServer::activate(std::string assertion, int processID,
                                         std::function<ui::WUISAlertSuppressionPolicyPtr()> make) {
    std::weak_ptr<WLXAlertSuppressionServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, assertion = std::move(assertion), processID, make = std::move(make)] {
        auto self = weak.lock();
        if (!self) return;
        auto watcher = std::make_unique<WLXProcessDeathWatcher>(processID, [weak, assertion, processID] {
            if (auto s = weak.lock()) s->removePolicyForAssertion(assertion, processID);
        });
        self->addSuppressionPolicy(
            std::make_shared<WLXAlertSuppressionRegisteredPolicy>(assertion, processID, std::move(watcher), make()));
    });
}

void WLXAlertSuppressionServer::activateAssertion(std::string assertion, int processID) {
    if (!hasEntitlement(processID, true)) return;
    activate(std::move(assertion), processID, [] { return std::make_shared<ui::WUISAlertSuppressionAllPolicy>(); });
}

void WLXAlertSuppressionServer::activateAssertionWithReason(std::string assertion, int processID, std::string reason) {
    if (!hasEntitlement(processID, reason != WLXSAlertSuppressionReasonDictationIdentifier)) return;
    activate(std::move(assertion), processID,
             [reason] { return std::make_shared<ui::WUISAssertionAlertSuppressionPolicy>(reason); });
}

void WLXAlertSuppressionServer::activateModalAppAssertion(std::string assertion, int processID,
                                                          std::vector<std::string> allowingServices) {
    if (!hasEntitlement(processID, true)) return;
    activate(std::move(assertion), processID, [services = std::move(allowingServices)] {
        return std::make_shared<ui::WUISModalAppAssertionAlertSuppressionPolicy>(services);
    });
}

void WLXAlertSuppressionServer::deactivateAssertion(std::string assertion, int processID) {
    if (!hasEntitlement(processID, false)) return;
    std::weak_ptr<WLXAlertSuppressionServer> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak, assertion = std::move(assertion), processID] {
        if (auto self = weak.lock()) self->removePolicyForAssertion(assertion, processID);
    });
}

void WLXAlertSuppressionServer::removePolicyForAssertion(const std::string& assertion, int processID) {
    for (auto& p : suppressionPolicies()) {
        auto r = std::dynamic_pointer_cast<WLXAlertSuppressionRegisteredPolicy>(p);
        if (r && r->processID() == processID && r->assertion() == assertion) {
            auto keep = p;
            removeSuppressionPolicy(keep);
            return;
        }
    }
}

}  // namespace whirlex
