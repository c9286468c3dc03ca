#include "kestros/accessibility/AXUIServerClient.h"

#include "AXClient.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

namespace {
constexpr size_t kMaxSent = 4096;
}

AXUIServerClient::AXUIServerClient(std::string identifier, std::string serviceBundleName)
    : identifier_(std::move(identifier)), name_(std::move(serviceBundleName)) {}

AXUIServerClient::~AXUIServerClient() = default;

void AXUIServerClient::sendAsynchronousMessage(const plist::Value& payload, int32_t messageID) {
    {
        std::lock_guard l(m_);
        if (sent_.size() >= kMaxSent) sent_.erase(sent_.begin());
        sent_.push_back({identifier_, name_, messageID, payload});
    }
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "ui");
    qpc::qpc_dictionary_set_string(m, "client", identifier_.c_str());
    qpc::qpc_dictionary_set_string(m, "name", name_.c_str());
    qpc::qpc_dictionary_set_int64(m, "id", messageID);
    if (!payload.isNull()) qpc::qpc_dictionary_set_value(m, "payload", qpc::fromPlist(payload));
    detail::AXClient::shared().send(m);
}

std::vector<AXUIServerMessage> AXUIServerClient::sentMessages() const {
    std::lock_guard l(m_);
    return sent_;
}

Result<plist::Value> AXUIServerClient::copyServerMessages() {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "copy");
    qpc::qpc_dictionary_set_string(m, "what", "ui");
    auto reply = detail::AXClient::shared().sendSync(m);
    if (!reply) return reply.error();
    auto items = qpc::toPlist(qpc::qpc_dictionary_get_value(*reply, "items"));
    if (!items) return items.error();
    return *items;
}

}  // namespace kestros::accessibility
