#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"

#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

namespace peltomaps {

using namespace kestros::qpc;
using kestros::plist::Value;

namespace {
// A test name longer than this is no test of ours.
constexpr size_t kMaxTestNameLength = 256;
}  // namespace

std::shared_ptr<PeltoScriptedTestService> PeltoScriptedTestService::start(RunTest runTest, Reports reports) {
    auto s = std::make_shared<PeltoScriptedTestService>();
    s->runTest_ = std::move(runTest);
    s->reports_ = std::move(reports);
    s->listener_ = qpc_connection_create_mach_service(kPeltoScriptedTestServiceName, kestros::dispatch::Queue::main(),
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!s->listener_) {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", kPeltoScriptedTestServiceName);
        return s;
    }
    std::weak_ptr<PeltoScriptedTestService> weak = s;
    qpc_connection_set_event_handler(s->listener_, [weak](qpc_object_t peer) {
        auto self = weak.lock();
        if (self && qpc_get_type(peer) == QPC_TYPE_CONNECTION) self->accept(peer);
    });
    qpc_connection_resume(s->listener_);
    return s;
}

PeltoScriptedTestService::~PeltoScriptedTestService() {
    if (listener_) qpc_connection_cancel(listener_);
    for (auto& c : clients_) qpc_connection_cancel(c);
}

void PeltoScriptedTestService::accept(const qpc_connection_t& c) {
    auto value = qpc_connection_copy_entitlement_value(c, kPeltoScriptedTestServiceEntitlement);
    if (!value || qpc_get_type(value) != QPC_TYPE_BOOL || !qpc_bool_get_value(value)) {
        KESTROS_LOG(kestros::log::kNotice, "Refusing scripted-test client {}: no entitlement {}", qpc_connection_get_pid(c),
                    kPeltoScriptedTestServiceEntitlement);
        qpc_connection_cancel(c);
        return;
    }
    std::weak_ptr<PeltoScriptedTestService> weak = weak_from_this();
    const void* id = c.get();
    std::weak_ptr<Object> weakClient = c;
    qpc_connection_set_event_handler(c, [weak, id, weakClient](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(event) == QPC_TYPE_ERROR) {
            std::erase_if(self->clients_, [id](auto& x) { return x.get() == id; });
            return;
        }
        auto client = weakClient.lock();
        if (client && qpc_get_type(event) == QPC_TYPE_DICTIONARY) self->handle(event, client);
    });
    clients_.push_back(c);
    // The tests run on the main queue, where clients_ is kept too.
    qpc_connection_set_target_queue(c, kestros::dispatch::Queue::main());
    qpc_connection_resume(c);
}

void PeltoScriptedTestService::handle(const qpc_object_t& message, const qpc_connection_t& c) {
    const char* request = qpc_dictionary_get_string(message, "request");
    const std::string r = request ? request : "";
    auto reply = qpc_dictionary_create_reply(message);
    auto answerError = [&](const char* text) {
        if (!reply) return;
        qpc_dictionary_set_string(reply, "error", text);
        qpc_connection_send_message(c, reply);
    };
    if (r == "reports") {
        auto list = qpc_array_create();
        std::vector<std::string> reports;
        if (reports_)
            reports = reports_();
        else if (auto app = kestros::scene::Application::shared())
            reports = app->testReports();
        else
            reports = PeltoScriptedTests::shared()->marks();
        for (const auto& report : reports) qpc_array_append_value(list, qpc_string_create(report.c_str()));
        if (reply) {
            qpc_dictionary_set_value(reply, "reports", list);
            qpc_connection_send_message(c, reply);
        }
        return;
    }
    const char* name = qpc_dictionary_get_string(message, "test");
    if (r != "run" || !name || !*name || std::string_view(name).size() > kMaxTestNameLength) {
        KESTROS_LOG(kestros::log::kNotice, "Scripted-test service: dropping a request without a known request or a test name");
        answerError("unknown request or no test name");
        return;
    }
    Value options = Value::dictionary({});
    if (auto given = qpc_dictionary_get_value_of_type(message, "options", QPC_TYPE_DICTIONARY)) {
        auto converted = toPlist(given);
        if (!converted || !converted->isDictionary()) {
            KESTROS_LOG(kestros::log::kNotice, "Scripted-test service: dropping {}: options that do not convert", name);
            answerError("options do not convert");
            return;
        }
        options = *converted;
    }
    const bool accepted = runTest_ && runTest_(name, options);
    if (reply) {
        qpc_dictionary_set_bool(reply, "accepted", accepted);
        qpc_connection_send_message(c, reply);
    }
}

}  // namespace peltomaps
