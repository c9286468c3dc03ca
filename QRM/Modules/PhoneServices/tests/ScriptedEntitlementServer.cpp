/*
 * Keeps each request batch with its completion and queue in `sent`. answerAll() then builds one
 * JSON array per batch and posts it as an HTTP 200 to that batch's own queue. A null completion
 * marks a batch as answered, while its body stays behind for count().
 */
#include "QRM/Modules/PhoneServices/tests/ScriptedEntitlementServer.h"

namespace phone_services_testing {

std::shared_ptr<void> ScriptedEntitlementServer::send(const Request& request, kestros::dispatch::QueuePtr queue,
                                                      Completion completion) {
    // With exceptions turned off, a malformed body becomes a discarded value instead of throwing
    // into the client.
    sent.push_back({entitlements::Json::parse(request.body.begin(), request.body.end(), nullptr, false), completion,
                    queue});
    return std::make_shared<int>(0);
}

size_t ScriptedEntitlementServer::count(const std::string& action) const {
    size_t n = 0;
    for (const auto& s : sent)
        for (const auto& e : s.body) n += e.value("action-name", "") == action;
    return n;
}

void ScriptedEntitlementServer::answerAll() {
    for (auto& s : sent) {
        if (!s.completion) continue;
        entitlements::Json answers = entitlements::Json::array();
        for (const auto& e : s.body) {
            const std::string action = e.value("action-name", "");
            entitlements::Json a = {{"response-id", e["request-id"]}, {"status", 6000}};
            if (action == "getEntitlement") {
                entitlements::Json entries = entitlements::Json::array();
                for (const auto& n : e["entitlement-names"])
                    entries.push_back({{"entitlement-name", n}, {"entitlement-status", 6100}});
                a["response"] = entries;
            } else {
                answer(action, a);
            }
            answers.push_back(a);
        }
        auto r = std::make_shared<fku::Http::HttpResponse>();
        r->result = fku::Http::ErrorType::kCompleted;
        r->status = 200;
        const std::string text = answers.dump();
        r->body.assign(text.begin(), text.end());
        // The move alone need not leave the completion empty. The null set afterwards is what
        // makes a second answerAll() skip this batch instead of answering it twice.
        s.queue->async([c = std::move(s.completion), r] { c(r); });
        s.completion = nullptr;
    }
}

}  // namespace phone_services_testing
