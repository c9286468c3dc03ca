#include "Telvane/Source/TVNQpcServer/Handlers/CarrierEntitlementsHandlers.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/fku/AutoReply.h"
#include "kestros/qpc/Convert.h"

using namespace kestros::qpc;
using kestros::plist::Value;

namespace carrier_entitlements_handlers {
namespace {

std::shared_ptr<entitlements::CarrierEntitlementsController> controller() {
    return entitlements::CarrierEntitlementsControllerCell::instance();
}

void queryEntitlements(const qpc_object_t& request) {
    qpc_object_t raw = qpc_dictionary_get_value(request, "kCarrierEntitlementsEntitlements");
    if (!raw || qpc_get_type(raw) != QPC_TYPE_ARRAY) return;
    auto value = toPlist(raw);
    if (!value.ok()) return;
    controller()->queryEntitlementsForClient(*value);
}

// Answers from the controller's queue once the checks were started: the reply leaves the
// server's hands (it sends nothing now) and goes out once, from the controller.
void refreshUserAuthToken(const qpc_object_t&, qpc_object_t& reply) {
    auto holder = std::make_shared<kestros::fku::qpc::auto_reply>(kestros::fku::qpc::auto_reply::adopt(reply));
    reply = nullptr;
    controller()->refreshUserAuthToken([holder](bool sent) {
        holder->setBool("kCarrierEntitlementsRefreshUserAuthToken", sent);
        holder->send();
    });
}

void getUserAuthToken(const qpc_object_t&, qpc_object_t& reply) {
    auto token = controller()->getUserAuthToken();
    qpc_dictionary_set_value(reply, "kCarrierEntitlementsGetUserAuthToken",
                             token ? fromPlist(Value::data(*token)) : qpc_null_create());
}

void getEntitlements(const qpc_object_t&, qpc_object_t& reply) {
    auto results = controller()->getEntitlements();
    if (!results) {
        makeStaticLogger("ent.ctr").log(fku::level::kError, "Invalid Entitlement Dictionary");
        return;
    }
    calls_args::setPlist(reply, "kCarrierEntitlementResults", *results);
}

void queryAccountInfo(const qpc_object_t& request) {
    controller()->querySubscriptionAndUsageStatus(calls_args::getInt(request, "kCarrierAccountInfoQueryTypes", 0));
}

void getCurrentAccountInfo(const qpc_object_t&, qpc_object_t& reply) {
    auto info = controller()->copyAccountInformation();
    qpc_dictionary_set_int64(reply, "kCarrierAccountInfoStatus", 0);
    // Without a SIM model there is no ICCID to name the account data with.
    (void)info;
}

void updatePushToken(const qpc_object_t& request) {
    controller()->updatePushToken(calls_args::getString(request, "kCarrierEntitlementsPushToken"));
}

void getPhoneNumberSignature(const qpc_object_t&, qpc_object_t& reply) {
    if (auto signature = controller()->getCachedSignature())
        calls_args::setPlist(reply, "kCarrierPhoneNumberSignatureInfo", *signature);
}

}  // namespace
}  // namespace carrier_entitlements_handlers

void registerCarrierEntitlementsRequestHandlers(TVNQpcServer& server) {
    using namespace carrier_entitlements_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    const int tokens[] = {
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsQueryEntitlements", H(queryEntitlements),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsRefreshUserAuthToken", R(refreshUserAuthToken),
                                      kQpcEntitlementPublicSubscriberInfo),
        // The carrier's user token is a credential: only clients with "spi" get it.
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsGetUserAuthToken", R(getUserAuthToken),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsGetEntitlements", R(getEntitlements),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierQueryAccountInfo", H(queryAccountInfo), kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierGetCurrentAccountInfo", R(getCurrentAccountInfo),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsUpdatePushToken", H(updatePushToken),
                                      kQpcEntitlementInternal),
        TVNQpcServer::registerHandler(0, server, "kCarrierEntitlementsGetPhoneNumberSignature",
                                      R(getPhoneNumberSignature), kQpcEntitlementSpi),
    };
    (void)tokens;
    // The running daemon checks its entitlements from the start; unit tests make their own.
    if (!kestros::dispatch::isTestMode()) (void)entitlements::CarrierEntitlementsControllerCell::instance();
}

static int s_carrierEntitlementsToken =
    TVNQpcServer::registerHandlerSetup(0, registerCarrierEntitlementsRequestHandlers);
