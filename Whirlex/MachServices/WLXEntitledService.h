#pragma once

// A service of the shell served on the main queue to programs whose entitlements set its
// entitlement to true; anyone else is refused and logged. Each dictionary a client sends goes to
// the handler, with the client to answer.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace whirlex {

class WLXEntitledService : public std::enable_shared_from_this<WLXEntitledService> {
public:
    using Handler = std::function<void(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& client)>;
    // `what` names the clients in the refusal line ("Refusing <what> client <pid>: ...").
    static std::shared_ptr<WLXEntitledService> start(std::string name, std::string entitlement, std::string what,
                                                     Handler handler);
    ~WLXEntitledService();
    size_t clientCount() const { return clients_.size(); }

private:
    void accept(const kestros::qpc::qpc_connection_t& c);

    std::string name_, entitlement_, what_;
    Handler handler_;
    kestros::qpc::qpc_connection_t listener_;
    std::vector<kestros::qpc::qpc_connection_t> clients_;
};

}  // namespace whirlex
