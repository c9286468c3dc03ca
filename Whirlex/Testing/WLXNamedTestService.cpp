/*
 * Turns messages from other programs into calls of two functions given at the start: one runs a
 * named test, the other lists the reports. A message reaches the handler through the entitled
 * service, and the answer goes back as a reply on the same connection. Both functions are stored
 * before the service starts, so the first message already finds them. Either may be empty: that
 * gives an empty report list or a test that is not accepted.
 */
#include "Whirlex/Testing/WLXNamedTestService.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

// The caller has to keep the returned pointer, since nothing here holds the object strongly once
// this function returns.
std::shared_ptr<WLXNamedTestService> WLXNamedTestService::start(RunTest runTest, Reports reports) {
    auto s = std::make_shared<WLXNamedTestService>();
    s->runTest_ = std::move(runTest);
    s->reports_ = std::move(reports);
    // The main queue serves it: the tests start there, as the harness expects. A test drives the
    // interface like a user and can unlock the device: entitled programs only.
    std::weak_ptr<WLXNamedTestService> weak = s;
    s->service_ = kestros::qpc::EntitledService::start(kWLXNamedTestServiceName, kWLXNamedTestServiceEntitlement, "named-test",
                                            [weak](const qpc_object_t& m, const qpc_connection_t& c) {
                                                // The object owns the service, so the handler holds
                                                // the object weakly; a strong capture could keep
                                                // both alive for good. A message that comes after
                                                // the object is gone is ignored.
                                                if (auto self = weak.lock()) self->handle(m, c);
                                            });
    return s;
}

void WLXNamedTestService::handle(const qpc_object_t& message, const qpc_connection_t& c) {
    const char* request = qpc_dictionary_get_string(message, "request");
    const std::string r = request ? request : "";
    // The reply can be null, so each use below is guarded; a test still runs when nobody can be
    // answered.
    auto reply = qpc_dictionary_create_reply(message);
    if (r == "reports") {
        auto list = qpc_array_create();
        for (const auto& report : reports_ ? reports_() : std::vector<std::string>{})
            qpc_array_append_value(list, qpc_string_create(report.c_str()));
        if (reply) {
            qpc_dictionary_set_value(reply, "reports", list);
            qpc_connection_send_message(c, reply);
        }
        return;
    }
    const char* name = qpc_dictionary_get_string(message, "test");
    // A missing request was read as an empty string above, so it ends here too, as does a "run"
    // whose test name is missing or empty.
    if (r != "run" || !name || !*name) {
        KESTROS_LOG(log::kNotice, "Named-test service: dropping a request without a known request or a test name");
        if (reply) {
            qpc_dictionary_set_string(reply, "error", "unknown request or no test name");
            qpc_connection_send_message(c, reply);
        }
        return;
    }
    // Without options the test gets an empty dictionary, so its lookups simply find nothing.
    plist::Value options = plist::Value::dictionary({});
    if (auto given = qpc_dictionary_get_value_of_type(message, "options", QPC_TYPE_DICTIONARY)) {
        auto converted = toPlist(given);
        if (!converted || !converted->isDictionary()) {
            KESTROS_LOG(log::kNotice, "Named-test service: dropping {}: options that do not convert", name);
            if (reply) {
                qpc_dictionary_set_string(reply, "error", "options do not convert");
                qpc_connection_send_message(c, reply);
            }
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

}  // namespace whirlex
