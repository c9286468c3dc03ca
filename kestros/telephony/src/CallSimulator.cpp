#include "kestros/telephony/CallSimulator.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

using namespace kestros::qpc;

namespace {

constexpr size_t kMaxText = 256;
// A call-management state has fourteen entries; a few more are let through for newer daemons.
constexpr size_t kMaxStateEntries = 32;

qpc_object_t errorReply(const char* text) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kError", text);
    return r;
}

// A string field of at most kMaxText bytes; nullopt when absent or of another type.
std::optional<std::string> textField(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value_of_type(d, key, QPC_TYPE_STRING);
    if (!v) return std::nullopt;
    std::string s = qpc_string_get_string_ptr(v);
    if (s.size() > kMaxText) return std::nullopt;
    return s;
}

}  // namespace

qpc_object_t FNKCallSimulatorService::handle(FNKScriptedCallSource& source, const qpc_object_t& request) {
    if (qpc_get_type(request) != QPC_TYPE_DICTIONARY) return errorReply("not a dictionary");
    auto what = textField(request, "kRequest");
    if (!what) return errorReply("no kRequest");
    auto reply = qpc_dictionary_create();
    if (*what == "kIncomingCall") {
        auto number = textField(request, "kPhoneNumber");
        if (!number) return errorReply("kPhoneNumber must be a string of at most 256 bytes");
        auto call = source.incomingCall(*number, textField(request, "kCallName").value_or(""));
        qpc_dictionary_set_string(reply, "kUuid", call->uuid().c_str());
    } else if (*what == "kRemoteAnswer" || *what == "kRemoteHangUp") {
        auto uuid = textField(request, "kUuid");
        if (!uuid) return errorReply("kUuid must be a string");
        auto call = source.callWithUUID(*uuid);
        if (call && *what == "kRemoteAnswer") source.remoteAnswer(call);
        if (call && *what == "kRemoteHangUp")
            source.remoteHangUp(call, textField(request, "kCause").value_or("kFNKCallDisconnectNoError"));
        qpc_dictionary_set_bool(reply, "kValid", call != nullptr);
    } else if (*what == "kCallList") {
        auto calls = qpc_array_create();
        for (const auto& c : source.copyCurrentCalls(true)) {
            auto f = c->fields();
            auto d = qpc_dictionary_create();
            qpc_dictionary_set_string(d, "kUuid", f.uuid.c_str());
            qpc_dictionary_set_int64(d, "kStatus", f.status);
            qpc_dictionary_set_bool(d, "kOutgoing", f.outgoing);
            qpc_array_append_value(calls, d);
        }
        qpc_dictionary_set_value(reply, "kCalls", calls);
    } else if (*what == "kCallManagementState") {
        auto state = qpc_dictionary_get_value_of_type(request, "kState", QPC_TYPE_DICTIONARY);
        if (!state || qpc_dictionary_get_count(state) > kMaxStateEntries)
            return errorReply("kState must be a dictionary of at most 32 entries");
        auto value = toPlist(state);
        if (!value.ok()) return errorReply("kState holds a value without a property-list form");
        source.setCallManagementState(std::move(value.value()));
        qpc_dictionary_set_bool(reply, "kValid", true);
    } else if (*what == "kPullCallIsPossible") {
        auto possible = qpc_dictionary_get_value_of_type(request, "kPossible", QPC_TYPE_BOOL);
        if (!possible) return errorReply("kPossible must be a boolean");
        source.setCallRelavoPossible(qpc_bool_get_value(possible));
        qpc_dictionary_set_bool(reply, "kValid", true);
    } else if (*what == "kActions") {
        auto actions = qpc_array_create();
        for (const auto& a : source.actions())
            qpc_array_append_value(actions, qpc_string_create((a.what + " " + a.uuid + " " + a.argument).c_str()));
        qpc_dictionary_set_value(reply, "kActions", actions);
    } else {
        return errorReply("unknown request");
    }
    return reply;
}

std::unique_ptr<FNKCallSimulatorService> FNKCallSimulatorService::serve(std::shared_ptr<FNKScriptedCallSource> source,
                                                                        const std::string& name) {
    auto listener = qpc_connection_create_mach_service(name.c_str(), kestros::dispatch::Queue::main(),
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return nullptr;
    std::unique_ptr<FNKCallSimulatorService> service(new FNKCallSimulatorService());
    service->listener_ = listener;
    qpc_connection_set_event_handler(listener, [source](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [source, peer](qpc_object_t message) {
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            auto answer = handle(*source, message);
            if (auto reply = qpc_dictionary_create_reply(message)) {
                qpc_dictionary_apply(answer, [&](const char* key, const qpc_object_t& v) {
                    qpc_dictionary_set_value(reply, key, v);
                    return true;
                });
                qpc_connection_send_message(peer, reply);
            }
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    return service;
}

FNKCallSimulatorService::~FNKCallSimulatorService() {
    if (listener_) qpc_connection_cancel(listener_);
}
