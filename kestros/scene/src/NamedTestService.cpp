/*
 * Lets an entitled client ask the running application, over a qpc service, to run a named test or
 * to return its test reports. A message is parsed into a request, passed to the shared
 * Application, and answered in the reply with "error", "accepted" or "reports". The service name
 * is built from the bundle identifier.
 */
#include "kestros/scene/NamedTestService.h"

#include <cctype>
#include <string>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/EntitledService.h"
#include "kestros/scene/Application.h"

namespace kestros::scene {

namespace {

using namespace kestros::qpc;

Error refusal(const char* why) { return Error("com.quillon.kestros.scene.named-tests", 1, why); }

void handle(const qpc_object_t& message, const qpc_connection_t& client) {
    auto reply = qpc_dictionary_create_reply(message);
    // A one-way message has nobody to hear the answer.
    if (!reply) {
        KESTROS_LOG(log::kNotice, "named tests: dropping a message that expects no reply");
        return;
    }
    auto answerError = [&](const std::string& text) {
        qpc_dictionary_set_string(reply, "error", text.c_str());
        qpc_connection_send_message(client, reply);
    };
    auto app = Application::shared();
    if (!app) return answerError("no application");
    auto value = toPlist(message);
    if (!value) return answerError("unreadable request");
    auto request = namedTestRequestFromPlist(*value);
    if (!request) {
        KESTROS_LOG(log::kNotice, "named tests: dropping a request: {}", request.error().localizedDescription());
        return answerError(request.error().localizedDescription());
    }
    if (request->kind == NamedTestRequest::Kind::Reports) {
        const auto& all = app->testReports();
        // Keeps the end of the list when there are too many reports: with five more than the
        // limit, first is 5 and the first five are left out.
        const size_t first = all.size() > kMaxNamedTestReportsInAnswer ? all.size() - kMaxNamedTestReportsInAnswer : 0;
        auto list = qpc_array_create();
        for (size_t i = first; i < all.size(); ++i) qpc_array_append_value(list, qpc_string_create(all[i].c_str()));
        qpc_dictionary_set_value(reply, "reports", list);
        qpc_connection_send_message(client, reply);
        return;
    }
    const bool accepted = app->runTest(request->test, request->options);
    KESTROS_LOG(log::kInfo, "named tests: {} {}", request->test, accepted ? "accepted" : "not run");
    qpc_dictionary_set_bool(reply, "accepted", accepted);
    qpc_connection_send_message(client, reply);
}

}  // namespace

Result<NamedTestRequest> namedTestRequestFromPlist(const plist::Value& message) {
    if (!message.isDictionary()) return refusal("not a dictionary");
    const auto request = message.getString("request");
    NamedTestRequest out;
    // Returned without setting a kind, so the default kind of NamedTestRequest has to be Reports.
    if (request == "reports") return out;
    const auto name = message.getString("test");
    // A missing request key fails here too, as an empty optional differs from "run". The name's
    // length is counted in bytes.
    if (request != "run" || !name || name->empty() || name->size() > kMaxNamedTestNameBytes)
        return refusal("unknown request or no test name");
    out.kind = NamedTestRequest::Kind::Run;
    out.test = *name;
    if (const plist::Value* options = message.get("options")) {
        if (!options->isDictionary()) return refusal("options are not a dictionary");
        out.options = *options;
    }
    return out;
}

// Gives an empty string for an identifier that cannot form a service name: "com.example.app" gets
// the suffix, "my app" is turned down for its space. The cast is needed because isalnum is
// undefined for negative char values.
std::string namedTestServiceName(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 255) return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return bundleIdentifier + kNamedTestServiceSuffix;
}

std::shared_ptr<NamedTestService> NamedTestService::start(const std::string& bundleIdentifier) {
    const std::string name = namedTestServiceName(bundleIdentifier);
    if (name.empty()) return nullptr;
    auto s = std::make_shared<NamedTestService>();
    s->service_ = EntitledService::start(name, kNamedTestServiceEntitlement, "named-test", handle);
    // Null covers both an unusable name and a service that did not come up, so a caller need not
    // ask isServing right after starting.
    if (!s->isServing()) return nullptr;
    return s;
}

NamedTestService::~NamedTestService() = default;

bool NamedTestService::isServing() const { return service_ && service_->isServing(); }

}  // namespace kestros::scene
