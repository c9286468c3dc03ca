#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"

#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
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
    std::weak_ptr<PeltoScriptedTestService> weak = s;
    // The tests run on the main queue, where the service keeps its clients too.
    s->service_ = EntitledService::start(kPeltoScriptedTestServiceName, kPeltoScriptedTestServiceEntitlement,
                                         "scripted-test", [weak](const qpc_object_t& message, const qpc_connection_t& c) {
                                             if (auto self = weak.lock()) self->handle(message, c);
                                         });
    return s;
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
