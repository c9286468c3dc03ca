#include "Whirlex/UITriggers/WLXGuidelService.h"

#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Connection.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

namespace {
std::mutex gMutex;
std::shared_ptr<WLXGuidelService> gService;
}  // namespace

std::shared_ptr<WLXGuidelService> WLXGuidelService::startService() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXGuidelService> gone;
            std::lock_guard lock(gMutex);
            gone.swap(gService);
        });
    });
    std::unique_lock lock(gMutex);
    if (gService) return gService;
    gService = std::make_shared<WLXGuidelService>();
    auto s = gService;
    lock.unlock();
    s->start();
    return s;
}

std::shared_ptr<WLXGuidelService> WLXGuidelService::sharedInstanceIfStarted() {
    std::lock_guard lock(gMutex);
    return gService;
}

WLXGuidelService::~WLXGuidelService() {
    if (listener_) qpc_connection_cancel(listener_);
    if (connection_) qpc_connection_cancel(connection_);
}

void WLXGuidelService::start() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSGuidelServiceMachServiceName, dispatch::Queue::main(),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::WLXSGuidelServiceMachServiceName);
        return;
    }
    std::weak_ptr<WLXGuidelService> weak = weak_from_this();
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        auto self = weak.lock();
        if (!self) return;
        qpc_object_t e = qpc_connection_copy_entitlement_value(peer, wlx::WLXSGuidelServiceEntitlement);
        if (!e || qpc_get_type(e) != QPC_TYPE_BOOL || !qpc_bool_get_value(e)) {
            // Every refusal names its client.
            auto connection = Connection::from(peer);
            const std::string program = connection ? connection->peer().program : std::string();
            KESTROS_LOG(log::kNotice, "Guidel service: refusing pid {} ({}) without {}", qpc_connection_get_pid(peer),
                        program.empty() ? "unknown program" : program, wlx::WLXSGuidelServiceEntitlement);
            ++self->refused_;
            qpc_connection_cancel(peer);
            return;
        }
        self->accept(peer);
    });
    qpc_connection_resume(listener_);
}

void WLXGuidelService::accept(const qpc_connection_t& connection) {
    connection_ = connection;
    uint64_t generation = ++connectionGeneration_;
    std::weak_ptr<WLXGuidelService> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Replacing the old assertion releases it.
        self->lockAssertion_ = std::make_unique<WLXDeviceLockDisableAssertion>(0, "Guidel");
    });
    qpc_connection_set_event_handler(connection, [weak, generation](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY) {
            dispatch::Queue::main()->async([weak, event] {
                if (auto s = weak.lock()) s->handle(event);
            });
            return;
        }
        if (qpc_get_type(event) != QPC_TYPE_ERROR) return;
        dispatch::Queue::main()->async([weak, generation] {
            auto s = weak.lock();
            // A replaced connection's end must not take the new connection's assertion with it.
            if (s && s->connectionGeneration_ == generation) s->lockAssertion_.reset();
        });
    });
    qpc_connection_resume(connection);
}

void WLXGuidelService::handle(const qpc_object_t& message) {
    const char* request = qpc_dictionary_get_string(message, "kRequest");
    std::string r = request ? request : "";
    if (r == "checkin") {
        WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "Guidel checking in.");
    } else if (r == "requestDismissalWithImageData") {
        size_t length = 0;
        const void* bytes = qpc_dictionary_get_data(message, "kImageData", &length);
        std::vector<uint8_t> data;
        if (bytes) data.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        requestDismissalWithImageData(std::move(data));
    }
    if (qpc_object_t reply = qpc_dictionary_create_reply(message)) {
        if (auto remote = qpc_dictionary_get_remote_connection(message)) qpc_connection_send_message(remote, reply);
    }
}

void WLXGuidelService::requestDismissalWithImageData(std::vector<uint8_t> data) {
    auto request = WLXNavigationRequest::navigationRequest(
        WLXNavigationLocationClockFace, true,
        plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}}));
    std::weak_ptr<WLXGuidelService> weak = weak_from_this();
    auto navigation = std::dynamic_pointer_cast<HDRSHLTransaction>(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, [weak](bool) {
            if (auto s = weak.lock()) s->didFinishGuidelDismissal();
        }));
    if (!navigation) {
        didFinishGuidelDismissal();
        return;
    }
    // Without a picture the move runs as it is.
    if (!data.empty())
        if (auto image = ui::Image::fromData(data, ui::Screen::main().scale()))
            navigation->setTransactionContextObject(std::any(*image), kWLXTransactionGuidelContentImageKey);
    WLXNavigationHandler::executeOrAppendTransaction(navigation, "guidelToWhirlex - dismissalWithImageData");
}

void WLXGuidelService::dismissGuidelNonAnimatedTemporary(bool) {
    auto shell = std::make_shared<HDRSHLActivateShellTransaction>(nullptr);
    std::weak_ptr<WLXGuidelService> weak = weak_from_this();
    shell->setCompletionBlock([weak](bool) {
        if (auto s = weak.lock()) s->didFinishGuidelDismissal();
    });
    if (auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists())
        workspace->executeOrAppendTransaction(shell, "Dismiss guidel temporary");
}

}  // namespace whirlex
