#include "Telvane/Source/TVNQpcServer/Handlers/RadioHandlers.h"

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioModuleAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SubscriberRequestArgs.h"

namespace qpc = kestros::qpc;
using namespace handlerargs;
using kestros::qpc::qpc_object_t;

namespace {
constexpr uint32_t kTraceGate = 262144;

QRMRadioModule* gatedModule() { return hasRadioModels(kTraceGate) ? handlerRadioModule() : nullptr; }
}  // namespace

namespace radio_handlers {

void dumpBasebandState(const qpc_object_t& request) {
    QRMRadioModule* module = gatedModule();
    if (!module) return;
    std::string reason = readString(request, "kRadioModuleReason");
    module->requestDumpState(reason.c_str(), false, 0, 0);
}

void copyTraceProperty(const qpc_object_t& request, qpc_object_t& reply) {
    QRMRadioModule* module = gatedModule();
    if (!module) return;
    std::string value;
    if (module->getTraceProperty(readString(request, "kRadioTraceName"), readString(request, "kRadioTraceProperty"), value)) {
        qpc::qpc_dictionary_set_string(reply, "kRadioTracePropertyValue", value.c_str());
    }
}

void setTraceProperty(const qpc_object_t& request, qpc_object_t& reply) {
    QRMRadioModule* module = gatedModule();
    if (!module) return;
    std::string property = readString(request, "kRadioTraceProperty");
    std::string name = readString(request, "kRadioTraceName");
    std::string value = readString(request, "kRadioTracePropertyValue");
    if (property.empty()) return;
    qpc::qpc_dictionary_set_bool(reply, "kDidSucceed", module->setTraceProperty(name, property, value));
}

}  // namespace radio_handlers

void registerRadioRequestHandlers(TVNQpcServer& server) {
    using namespace radio_handlers;
    TVNQpcServer::registerHandler(0, server, "kRadioModuleDumpBasebandState", TVNQpcServer::Handler(dumpBasebandState),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kRadioCopyTraceProperty", TVNQpcServer::ReplyHandler(copyTraceProperty),
                                  kQpcEntitlementSpi);
    TVNQpcServer::registerHandler(0, server, "kRadioSetTraceProperty", TVNQpcServer::ReplyHandler(setTraceProperty),
                                  kQpcEntitlementSpi);
}

static int s_radioToken = TVNQpcServer::registerHandlerSetup(0, registerRadioRequestHandlers);
