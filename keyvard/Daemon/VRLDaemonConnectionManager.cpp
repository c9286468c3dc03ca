#include "keyvard/Daemon/VRLDaemonConnectionManager.h"

#include "kestros/account/VRLDevice.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/qpc/EventStream.h"
#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/KeyvardLog.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/Push/VRLQuillonIDPushHelperService.h"

namespace keyvard {

namespace qpc = kestros::qpc;
namespace dispatch = kestros::dispatch;

namespace {
std::mutex gSharedMutex;
std::shared_ptr<VRLDaemonConnectionManager>& sharedSlot() {
    static auto* s = new std::shared_ptr<VRLDaemonConnectionManager>();
    return *s;
}
}  // namespace

std::shared_ptr<VRLDaemonConnectionManager> VRLDaemonConnectionManager::sharedInstance() {
    std::lock_guard l(gSharedMutex);
    auto& s = sharedSlot();
    if (!s) s = std::make_shared<VRLDaemonConnectionManager>();
    return s;
}

void VRLDaemonConnectionManager::resetSharedInstanceForTesting() {
    std::shared_ptr<VRLDaemonConnectionManager> old;
    {
        std::lock_guard l(gSharedMutex);
        old.swap(sharedSlot());
    }
    if (old) {
        old->_stopObservingLanguageChangeNotification();
        qpc::qpc_set_event_stream_handler(kVRLNotificationMatchingStream, nullptr, nullptr);
        std::lock_guard l(old->_m);
        if (old->_authServicelistener) old->_authServicelistener->invalidate();
        old->_authServicelistener.reset();
    }
}

VRLDaemonConnectionManager::~VRLDaemonConnectionManager() {
    _stopObservingLanguageChangeNotification();
    std::lock_guard l(_m);
    if (_authServicelistener) _authServicelistener->invalidate();
    _authServicelistener.reset();
}

bool VRLDaemonConnectionManager::isListening() const {
    std::lock_guard l(_m);
    return _authServicelistener != nullptr;
}

void VRLDaemonConnectionManager::start() {
    {
        std::lock_guard l(_m);
        if (_authServicelistener) {
            VRL_LOG(kVRLLogError, "Asked to start listening when listeners are already running!");
            return;
        }
        qpc::ObjectListener::setTransactionTrackingEnabled(true);
        VRL_LOG(kVRLLogDebug, "Resuming QPC listener for Mach service %@...", account::VRLQuillonIDAuthenticationMachService);
        _authServicelistener = qpc::ObjectListener::forService(account::VRLQuillonIDAuthenticationMachService);
        if (!_authServicelistener) {
            VRL_LOG(kVRLLogError, "Could not listen on %@: the name is served already.",
                    account::VRLQuillonIDAuthenticationMachService);
            return;
        }
        _authServicelistener->setDelegate(weak_from_this());
        _authServicelistener->resume();
    }
    VRLQuillonIDPushHelperService::sharedService()->start();
    _monitorQPCEvents();
    _beginObservingLanguageChangeNotfication();
    _cleanUpUnusedAccounts();
}

bool VRLDaemonConnectionManager::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) {
    auto client = VRLClient::initWithConnection(connection);
    if (client->hasWriteAccess()) {
        VRL_LOG(kVRLLogDebug, "New connection from client %@ with the VRL write entitlment.", client->description());
    } else if (client->hasInternalAccess()) {
        VRL_LOG(kVRLLogDebug, "New connection from client %@ (internal).", client->description());
    } else if (client->hasPrivateAccess()) {
        VRL_LOG(kVRLLogDebug, "New connection from client %@ (private).", client->description());
    } else if (client->hasPublicAccess()) {
        VRL_LOG(kVRLLogDebug, "New connection from client %@ (public).", client->description());
    } else {
        VRL_LOG(kVRLLogDebug, "Rejecting connection from client %@ because it is not entitled.", client->description());
        return false;
    }
    auto service = VRLQuillonIDAuthenticationService::initWithClient(client);
    connection->setExportedInterface(account::VRLQuillonIDAuthenticationDaemonInterface());
    connection->setExportedObject<account::VRLQuillonIDAuthenticationDaemonProtocol>(service);
    connection->setRemoteObjectInterface(account::VRLQuillonIDAuthenticationClientInterface());
    connection->resume();
    return true;
}

void VRLDaemonConnectionManager::_monitorQPCEvents() {
    std::weak_ptr<VRLDaemonConnectionManager> weak = weak_from_this();
    qpc::qpc_set_event_stream_handler(kVRLNotificationMatchingStream, dispatch::Queue::main(),
                                      [weak](const qpc::qpc_object_t& event) {
                                          if (auto self = weak.lock()) self->_handleQPCEvent(event);
                                      });
}

void VRLDaemonConnectionManager::_handleQPCEvent(const qpc::ObjectPtr& event) {
    VRL_LOG(kVRLLogDebug, "QPC event stream handler called.");
    std::string name;
    if (event && event->type() == qpc::Type::Dictionary) {
        if (auto n = event->getOfType("Notification", qpc::Type::String)) name = n->stringValue();
    }
    namespace keybag = kestros::security::keybag;
    if (name == keybag::kLockStatusNotification) {
        if (keybag::deviceLockState() == keybag::kDeviceLockStateUnlocked)
            account::VRLDevice::currentDevice()->setHasBeenUnlockedSinceLastCheckIn(true);
    } else if (name == keybag::kPasscodeChangedNotification) {
        if (!account::VRLDevice::currentDevice()->isProtectedWithPasscode())
            // None where the daemon has no account store (installer, sync bubble).
            if (auto manager = VRLAccountManager::sharedInstance()) manager->removeAllPasswordResetTokens();
    } else {
        VRL_LOG(kVRLLogError, "Asked to handle unknown QPC event. %@", event ? event->description() : std::string("(null)"));
    }
}

void VRLDaemonConnectionManager::_cleanUpUnusedAccounts() {
    qpc::qpc_transaction_begin();
    dispatch::Queue::global(dispatch::Priority::Default)->async([] {
        if (auto manager = VRLAccountManager::sharedInstance()) manager->removeUnusedVeriloAccounts();
        qpc::qpc_transaction_end();
    });
}

void _VRLHandleLanguageChangeNotification() {
    VRL_LOG(kVRLLogNotice, "Notified of language change. Will exit when all clear.");
    qpc::qpc_transaction_exit_clean();
}

void VRLDaemonConnectionManager::_beginObservingLanguageChangeNotfication() {
    std::lock_guard l(_m);
    if (_observingLanguage) return;
    auto status = kestros::notify::SystemCenter::shared().addObserver(
        this, kVRLLanguageChangedNotification, [](const std::string&) { _VRLHandleLanguageChangeNotification(); });
    _observingLanguage = bool(status);
    if (!status) VRL_LOG(kVRLLogError, "Could not observe %@: %@", kVRLLanguageChangedNotification, status.error());
}

void VRLDaemonConnectionManager::_stopObservingLanguageChangeNotification() {
    std::lock_guard l(_m);
    if (!_observingLanguage) return;
    kestros::notify::SystemCenter::shared().removeObserver(this, kVRLLanguageChangedNotification);
    _observingLanguage = false;
}

}  // namespace keyvard
