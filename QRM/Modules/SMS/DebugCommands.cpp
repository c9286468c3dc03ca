#include "QRM/Modules/SMS/DebugCommands.h"

#include <atomic>
#include <memory>

#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Convert.h"

namespace debugcmd {

namespace {

using kestros::plist::Value;
using Args = std::optional<Value>;

std::atomic<int> gInternalOverride{-1};
bool internalBuild() {
    const int o = gInternalOverride.load();
    return o < 0 ? IsInternalBuild() : o == 1;
}

fku::StaticLogger debugLogger() { return makeStaticLogger("debug"); }

Command fires(std::function<void()> f) {
    return [f = std::move(f)](const Args&) {
        f();
        return Value();
    };
}

}  // namespace

const std::map<std::string, Command>& commandTable() {
    static const auto* table = new std::map<std::string, Command>{
        {"callStart", fires([] { event::call::start.fire(callList::SignalingMode::IMS, 1); })},
        {"callEnd", fires([] { event::call::end.fire(callList::SignalingMode::IMS, 1); })},
        {"iRAT::start", fires([] {})},
        {"iRAT::stop", fires([] {})},
        {"iRAT::pref::unknown", fires([] { event::data::iRatChange.fire(1, 2, 0); })},
        {"iRAT::pref::bb", fires([] { event::data::iRatChange.fire(1, 0, 1); })},
        {"iRAT::pref::wifi", fires([] { event::data::iRatChange.fire(1, 1, 2); })},
        {"Reg::imsprefs",
         [](const Args& args) {
             uint64_t mask = 3;
             if (args && args->isDictionary()) {
                 const Value* v = args->get("imsServiceMask");
                 if (v && v->isNumber()) mask = static_cast<uint64_t>(v->asInt64());
             }
             event::global::agentPrefUpdate.fire(
                 {static_cast<DataMode>(1), static_cast<DataMode>(13), static_cast<DataMode>(14),
                  static_cast<DataMode>(16)},
                 mask, 0);
             return Value();
         }},
        {"CarrierBundle::update", fires([] { event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate,
                                                           WirelessTechnologyList(32), static_cast<BundleTechnologyType>(1)); })},
    };
    return *table;
}

void executeCmd(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t&) {
    namespace qpc = kestros::qpc;
    const char* n = qpc::qpc_dictionary_get_string(request, "kName");
    const std::string name = n ? n : "";
    if (!internalBuild()) {
        debugLogger().logf(fku::level::kInfo, "executeCmd: %s <-- not an internal build", name.c_str());
        return;
    }
    const auto& table = commandTable();
    auto it = table.find(name);
    if (it == table.end()) {
        debugLogger().logf(fku::level::kInfo, "executeCmd: %s <-- handler not found", name.c_str());
        return;
    }
    auto args = std::make_shared<Args>();
    if (qpc::qpc_object_t raw = qpc::qpc_dictionary_get_value(request, "kArgs");
        raw && qpc::qpc_get_type(raw) != qpc::QPC_TYPE_NULL) {
        if (auto converted = qpc::toPlist(raw)) *args = std::move(*converted);
    }
    kestros::dispatch::Queue::global()->async([command = it->second, args] { command(*args); });
}

void registerDebugCommandHandlers(TVNQpcServer& server) {
    TVNQpcServer::registerHandler(0, server, "kExecuteCmd", TVNQpcServer::ReplyHandler(executeCmd),
                                  kQpcEntitlementSpi);
}

void setInternalBuildForTests(std::optional<bool> internal) { gInternalOverride = internal ? (*internal ? 1 : 0) : -1; }

namespace {
[[maybe_unused]] const int s_debugToken = TVNQpcServer::registerHandlerSetup(0, registerDebugCommandHandlers);
}

}  // namespace debugcmd
