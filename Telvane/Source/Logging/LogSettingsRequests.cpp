#include "Telvane/Source/Logging/LogSettingsRequests.h"

#include <cerrno>
#include <memory>
#include <string>

#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMPolledIO.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/AutoReply.h"

namespace q = kestros::qpc;
using q::qpc_object_t;

namespace {

constexpr const char* kGlobalLogEnabled = "kGlobalLogEnabled";
constexpr const char* kGlobalLogPersist = "kGlobalLogPersist";
constexpr const char* kQRMLogEnabled = "kQRMLogEnabled";
constexpr const char* kConsoleLogEnabled = "kConsoleLogEnabled";
constexpr const char* kGetLogDomains = "kGetLogDomains";
constexpr const char* kGetLogConfig = "kGetLogConfig";
constexpr const char* kSetLogConfig = "kSetLogConfig";
constexpr const char* kQueryLogSettings = "kQueryLogSettings";
constexpr const char* kResetLogConfig = "kResetLogConfig";
constexpr const char* kSaveLogConfig = "kSaveLogConfig";
constexpr const char* kGetSavedLogConfig = "kGetSavedLogConfig";
constexpr const char* kModuleOperation = "kModuleOperation";
constexpr const char* kModuleResourcePath = "kModuleResourcePath";
constexpr const char* kModuleValue = "kModuleValue";
constexpr const char* kEndpoint = "endpoint";
constexpr const char* kQRMPropertyOperation = "kQRMPropertyOperation";
constexpr const char* kQRMPropertyName = "kQRMPropertyName";
constexpr const char* kQRMPropertyValue = "kQRMPropertyValue";
constexpr const char* kPosixError = "kPosixError";

bool has(const qpc_object_t& d, const char* key) { return q::qpc_dictionary_get_value(d, key) != nullptr; }

// Absent or of another type: false.
bool readBool(const qpc_object_t& d, const char* key) {
    return q::qpc_dictionary_get_value_of_type(d, key, q::QPC_TYPE_BOOL) && q::qpc_dictionary_get_bool(d, key);
}

// Absent or of another type: "".
std::string readString(const qpc_object_t& d, const char* key) {
    qpc_object_t v = q::qpc_dictionary_get_value_of_type(d, key, q::QPC_TYPE_STRING);
    const char* s = q::qpc_string_get_string_ptr(v);
    return s ? std::string(s, q::qpc_string_get_length(v)) : std::string();
}

// Takes the reply away from the client service (which then sends nothing); the holder sends it
// once the last one holding it lets go.
std::shared_ptr<fku::qpc::auto_reply> takeReply(qpc_object_t& reply) {
    auto holder = std::make_shared<fku::qpc::auto_reply>(fku::qpc::auto_reply::adopt(reply));
    reply = q::qpc_null_create();
    return holder;
}

// A console on the privileged helper, or nothing when the helper cannot be reached.
QRMPolledIO* makeDebugConsole() {
    TVNHelperRef helper = getRootHelper();
    if (!helper || TVNHelperGetServerMachPort(helper) == 0) return nullptr;
    return new KernixDebugConsole(std::move(helper));
}

// Reads or changes of the log server's configuration wait for its queue: they run on a global
// queue and send the reply themselves.
void answerLater(qpc_object_t& reply, std::function<void(fku::qpc::auto_reply&)> work) {
    auto holder = takeReply(reply);
    kestros::dispatch::Queue::global()->async([holder, work = std::move(work)] {
        work(*holder);
        holder->send();
    });
}

}  // namespace

void handleModifyLogSettings(const qpc_object_t& request, qpc_object_t& reply) {
    QRMLog& qrmLog = QRMLog::instance();

    if (has(request, kGlobalLogEnabled)) {
        const bool enabled = readBool(request, kGlobalLogEnabled);
        const bool persist = readBool(request, kGlobalLogPersist);
        qrmLog.setGlobalLogging(true, enabled, persist ? 1 : 0);
        q::qpc_dictionary_set_bool(reply, kGlobalLogEnabled, enabled);
    }

    if (has(request, kQRMLogEnabled)) {
        const bool enabled = readBool(request, kQRMLogEnabled);
        if (QRMRadioModule* module = getRadioModule()) {
            module->setTraceEnabled(getTraceName(kTraceTypeQRMLog), enabled);
        } else {
            qrmLog.setLogEnabled(enabled);
        }
        q::qpc_dictionary_set_bool(reply, kQRMLogEnabled, enabled);
    }

    if (has(request, kConsoleLogEnabled)) {
        QRMPolledIO* console = readBool(request, kConsoleLogEnabled) ? makeDebugConsole() : nullptr;
        // Replaces (and deletes) the console attached before.
        qrmLog.setPolledIO(console);
        q::qpc_dictionary_set_bool(reply, kConsoleLogEnabled, console != nullptr);
    }

    std::shared_ptr<FNKLogServer> server = FNKLogServer::instance();
    if (has(request, kGetLogDomains)) {
        if (server)
            answerLater(reply, [server](fku::qpc::auto_reply& r) { r.set(kGetLogDomains, server->getConfig()); });
        return;
    }
    if (has(request, kGetLogConfig)) {
        if (server)
            answerLater(reply, [server](fku::qpc::auto_reply& r) { r.set(kGetLogConfig, server->getSimpleConfig()); });
        return;
    }
    if (has(request, kSetLogConfig)) {
        qpc_object_t config = q::qpc_dictionary_get_value_of_type(request, kSetLogConfig, q::QPC_TYPE_DICTIONARY);
        if (server && config) {
            answerLater(reply, [server, config](fku::qpc::auto_reply& r) {
                server->updateConfig(config);
                r.setBool(kSetLogConfig, true);
            });
        } else {
            q::qpc_dictionary_set_bool(reply, kSetLogConfig, false);
        }
        return;
    }

    if (has(request, kQueryLogSettings)) {
        q::qpc_dictionary_set_bool(reply, kGlobalLogEnabled, qrmLog.isGlobalLogging());
        q::qpc_dictionary_set_bool(reply, kQRMLogEnabled, qrmLog.isLogEnabled());
        q::qpc_dictionary_set_bool(reply, kConsoleLogEnabled, qrmLog.hasPolledIO());
    }
    if (has(request, kResetLogConfig)) {
        if (server) restoreDefaultLogConfig(server);
    } else if (has(request, kSaveLogConfig)) {
        if (server) saveLogConfig(server);
    } else if (has(request, kGetSavedLogConfig)) {
        q::qpc_dictionary_set_value(reply, kGetSavedLogConfig, loadSavedLogConfig());
    }
}

void handleModuleOperation(const qpc_object_t& request, qpc_object_t& reply) {
    const std::string operation = readString(request, kModuleOperation);
    if (operation == "get") {
        const std::string path = readString(request, kModuleResourcePath);
        if (path.empty()) return;
        auto holder = takeReply(reply);
        TVNRestServer::instance()->queryInternalNode(
            path, [holder](const qpc_object_t& value) { holder->set(kModuleValue, value); });
    } else if (operation == "set") {
        const std::string path = readString(request, kModuleResourcePath);
        qpc_object_t value = q::qpc_dictionary_get_value(request, kModuleValue);
        if (!value) value = q::qpc_null_create();
        if (path.empty()) return;
        auto holder = takeReply(reply);
        TVNRestServer::instance()->setInternalNode(
            path, value, [holder](const qpc_object_t& result) { holder->set(kModuleValue, result); });
    } else if (operation == "connect") {
        qpc_object_t endpoint = TVNRestServer::instance()->copyEndpoint();
        if (q::qpc_get_type(endpoint) == q::QPC_TYPE_ENDPOINT) q::qpc_dictionary_set_value(reply, kEndpoint, endpoint);
    }
}

void handleQRMPropertyOperation(const qpc_object_t& request, qpc_object_t& reply) {
    const std::string name = readString(request, kQRMPropertyName);
    const std::string operation = readString(request, kQRMPropertyOperation);
    QRMPersistentProperties& properties = QRMPersistentProperties::instance();

    if (operation == "get" && !name.empty()) {
        std::string value;
        bool found;
        {
            QRMLockGuard guard(QRMPersistentProperties::lock());
            found = properties.get(name, value);
        }
        q::qpc_dictionary_set_string(reply, kQRMPropertyValue, found ? value.c_str() : kQRMPropertyMissingValue);
    }
    if (operation == "set" && !name.empty()) {
        // The store refuses names holding "=" (and values it cannot keep on one line): say so
        // rather than answer as if it stored them.
        if (!properties.set(name, readString(request, kQRMPropertyValue)))
            q::qpc_dictionary_set_int64(reply, kPosixError, EINVAL);
    }
    if (operation == "clear") properties.eraseAll();
}

void registerLogSettingsHandlers(TVNQpcServer& server) {
    TVNQpcServer::registerHandler(0, server, "kModifyLogSettings", TVNQpcServer::ReplyHandler(handleModifyLogSettings),
                                  kQpcEntitlementInternal);
    TVNQpcServer::registerHandler(0, server, "kModuleOperation", TVNQpcServer::ReplyHandler(handleModuleOperation),
                                  kQpcEntitlementInternal);
    TVNQpcServer::registerHandler(0, server, "kQRMPropertyOperation",
                                  TVNQpcServer::ReplyHandler(handleQRMPropertyOperation), kQpcEntitlementInternal);
}

namespace {
[[maybe_unused]] const int s_token = TVNQpcServer::registerHandlerSetup(0, [](TVNQpcServer& server) {
    registerLogSettingsHandlers(server);
});
}  // namespace
