#include "PeltoDiagnostics/Drivers/ZRBFjordel.h"

#include <dlfcn.h>

#include <chrono>
#include <map>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/nfc/NFClientLibrary.h"
#include "kestros/root/Root.h"

namespace diagnostics {

namespace nfc = kestros::nfc;
using kestros::plist::Value;

namespace {

// The NFC client library, loaded once per process with immediate binding; each class is looked
// up by name on its first use and kept.
struct ClientLibrary {
    std::mutex m;
    bool attempted = false;
    void* handle = nullptr;
    std::map<std::string, const void*> classes;

    static ClientLibrary& shared() {
        static auto* library = [] {
            auto* made = new ClientLibrary;
            // A test's device root holds its own copy of the library (or none): the next test
            // loads again from its root. The handle stays open; programs never reset.
            kestros::registerSingletonReset([made] {
                std::lock_guard l(made->m);
                made->attempted = false;
                made->handle = nullptr;
                made->classes.clear();
            });
            return made;
        }();
        return *library;
    }
    void* load() {
        std::lock_guard l(m);
        if (!attempted) {
            attempted = true;
            const std::string path = kestros::root::path(nfc::kNFClientLibraryPath).string();
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = ::dlerror();
                DALog(kDALogError, "Could not load the NFC client library at {}: {}", path, why ? why : "");
            }
        }
        return handle;
    }
    template <class T>
    const T* classNamed(const char* name) {
        void* library = load();
        if (!library) return nullptr;
        std::lock_guard l(m);
        auto it = classes.find(name);
        if (it == classes.end()) it = classes.emplace(name, ::dlsym(library, name)).first;
        return static_cast<const T*>(it->second);
    }
};

const nfc::NFHardwareManagerClass* managerClass() {
    return ClientLibrary::shared().classNamed<nfc::NFHardwareManagerClass>(nfc::kNFHardwareManagerClassName);
}
const nfc::NFContactlessPaymentSessionClass* sessionClass() {
    return ClientLibrary::shared().classNamed<nfc::NFContactlessPaymentSessionClass>(
        nfc::kNFContactlessPaymentSessionClassName);
}
const nfc::NFSessionControllerClass* controllerClass() {
    return ClientLibrary::shared().classNamed<nfc::NFSessionControllerClass>(nfc::kNFSessionControllerClassName);
}
const nfc::NFAppletClass* appletClass() {
    return ClientLibrary::shared().classNamed<nfc::NFAppletClass>(nfc::kNFAppletClassName);
}
const nfc::NFRemoteAdminManagerClass* remoteAdminClass() {
    return ClientLibrary::shared().classNamed<nfc::NFRemoteAdminManagerClass>(nfc::kNFRemoteAdminManagerClassName);
}

std::shared_ptr<nfc::NFHardwareManager> sharedManager() {
    auto* c = managerClass();
    return c && c->sharedHardwareManager ? c->sharedHardwareManager() : nullptr;
}

// One start: its own signal and result, so that a completion that comes after its start gave up
// can neither answer a later start nor change the driver.
struct StartAttempt {
    kestros::dispatch::Semaphore done{0};
    std::mutex m;
    bool finished = false;
    bool abandoned = false;
    bool result = false;
};

kestros::dispatch::Duration seconds(double s) {
    if (!(s > 0)) return kestros::dispatch::Duration::zero();
    return std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

bool ZRBFjordel::libraryLoaded() { return ClientLibrary::shared().load() != nullptr; }

std::shared_ptr<ZRBFjordel> ZRBFjordel::init() { return initWithDelegate({}); }

std::shared_ptr<ZRBFjordel> ZRBFjordel::initWithDelegate(std::weak_ptr<ZRBFjordelDelegate> delegate) {
    ClientLibrary::shared().load();
    auto driver = std::shared_ptr<ZRBFjordel>(new ZRBFjordel());
    driver->delegate_ = std::move(delegate);
    return driver;
}

ZRBFjordel::~ZRBFjordel() {
    std::shared_ptr<nfc::NFContactlessPaymentSession> session;
    {
        std::lock_guard l(m_);
        session = std::move(paymentSession_);
    }
    auto* c = sessionClass();
    if (session && c) c->endSession(*session);
}

// ---- properties ---------------------------------------------------------------------------------

std::shared_ptr<ZRBFjordelDelegate> ZRBFjordel::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}
void ZRBFjordel::setDelegate(std::weak_ptr<ZRBFjordelDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}
std::shared_ptr<nfc::NFSessionController> ZRBFjordel::sessionController() const {
    std::lock_guard l(m_);
    return sessionController_;
}
void ZRBFjordel::setSessionController(std::shared_ptr<nfc::NFSessionController> controller) {
    std::lock_guard l(m_);
    sessionController_ = std::move(controller);
}
std::shared_ptr<nfc::NFContactlessPaymentSession> ZRBFjordel::paymentSession() const {
    std::lock_guard l(m_);
    return paymentSession_;
}
void ZRBFjordel::setPaymentSession(std::shared_ptr<nfc::NFContactlessPaymentSession> session) {
    std::lock_guard l(m_);
    paymentSession_ = std::move(session);
}

// ---- card emulation -----------------------------------------------------------------------------

bool ZRBFjordel::startCardEmulationWithTimeout(double timeoutSeconds) {
    auto* managerTable = managerClass();
    auto manager = sharedManager();
    if (!managerTable || !manager || !managerTable->startContactlessPaymentSession) {
        DALog(kDALogError, "Error occurred trying to start Contactless Payment Session! {}",
              "the NFC client library is not available");
        return false;
    }
    auto attempt = std::make_shared<StartAttempt>();
    std::weak_ptr<ZRBFjordel> weakSelf = weak_from_this();
    auto controller = managerTable->startContactlessPaymentSession(
        *manager, [weakSelf, attempt](std::shared_ptr<nfc::NFContactlessPaymentSession> session,
                                      std::optional<kestros::Error> error) {
            auto self = weakSelf.lock();
            auto* sessions = sessionClass();
            auto* applets = appletClass();
            bool result = false;
            std::shared_ptr<nfc::NFContactlessPaymentSession> emulating;
            if (error || !session || !sessions) {
                DALog(kDALogError, "Error occurred trying to start Contactless Payment Session! {}",
                      error ? error->description() : std::string("(null)"));
            } else {
                if (self) sessions->setDelegate(*session, self);
                auto applet = applets ? applets->appletWithDictionary(Value::dictionary(
                                            {{"identifier", Value(std::string(kZRBFjordelEchoAppletIdentifier))}}))
                                      : nullptr;
                if (!applet) {
                    DALog(kDALogError, "Could not find applet: {}!", kZRBFjordelEchoAppletIdentifier);
                } else if (!sessions->setActivePaymentApplet(*session, applet, false, std::nullopt)) {
                    DALog(kDALogError, "Could not set payment applet!");
                } else if (sessions->startCardEmulation(*session, std::nullopt)) {
                    result = true;
                    emulating = session;
                } else {
                    DALog(kDALogError, "Could not start card emulation!");
                }
            }
            bool late;
            {
                std::lock_guard l(attempt->m);
                late = attempt->abandoned;
                attempt->finished = true;
                attempt->result = result;
                if (!late && emulating && self) self->setPaymentSession(emulating);
            }
            // Nobody waits for a session that came too late: it must not keep emulating.
            if (late && emulating) sessions->endSession(*emulating);
            attempt->done.signal();
        });
    setSessionController(controller);

    if (!attempt->done.wait(seconds(timeoutSeconds))) {
        std::lock_guard l(attempt->m);
        // A completion that finished between the time-out and this lock still answers.
        if (!attempt->finished) {
            attempt->abandoned = true;
            DALog(kDALogError, "Timeout occurred trying to start Echo Applet!");
            return false;
        }
    }
    std::lock_guard l(attempt->m);
    return attempt->result;
}

void ZRBFjordel::stopCardEmulation() {
    std::shared_ptr<nfc::NFSessionController> controller;
    {
        std::lock_guard l(m_);
        controller = std::move(sessionController_);
    }
    auto* c = controllerClass();
    if (controller && c) c->endSession(*controller);
}

std::optional<std::string> ZRBFjordel::serialNumber() {
    auto* table = managerClass();
    auto manager = sharedManager();
    if (!table || !manager || !table->embeddedSecureElementSerialNumber) return std::nullopt;
    return table->embeddedSecureElementSerialNumber(*manager);
}

std::optional<Value> ZRBFjordel::serverRegistrationInfo() {
    auto* table = remoteAdminClass();
    if (!table || !table->registrationInfo) return std::nullopt;
    return table->registrationInfo();
}

// ---- session events -----------------------------------------------------------------------------

void ZRBFjordel::contactlessPaymentSessionDidDetectField(nfc::NFContactlessPaymentSession&, bool) {
    DALog(kDALogInfo, "contactlessPaymentSession:didDetectField:");
    if (auto d = delegate()) d->zrbFjordelDidDetectField();
}

void ZRBFjordel::contactlessPaymentSessionDidEndUnexpectedly(nfc::NFContactlessPaymentSession&) {
    DALog(kDALogInfo, "contactlessPaymentSessionDidEndUnexpectedly:");
    if (auto d = delegate()) d->zrbFjordelDidEndUnexpectedly();
}

void ZRBFjordel::contactlessPaymentSessionDidSelectApplet(nfc::NFContactlessPaymentSession&,
                                                          std::shared_ptr<nfc::NFApplet> applet) {
    auto* applets = appletClass();
    const std::string identifier = applet && applets ? applets->identifier(*applet) : std::string("(null)");
    DALog(kDALogInfo, "{} {}", "contactlessPaymentSession:didSelectApplet:", identifier);
    if (identifier != kZRBFjordelEchoAppletIdentifier) return;
    if (auto d = delegate()) d->zrbFjordelDidSelectEchoApplet();
}

}  // namespace diagnostics
