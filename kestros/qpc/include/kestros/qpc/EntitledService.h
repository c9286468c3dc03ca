#pragma once

// A named service served on the main queue to programs whose entitlements set its entitlement to
// true; anyone else is refused and logged. Each dictionary a client sends goes to
// the handler, with the client to answer.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace kestros::qpc {

class EntitledService : public std::enable_shared_from_this<EntitledService> {
public:
    using Handler = std::function<void(const qpc_object_t& message, const qpc_connection_t& client)>;
    // `what` names the clients in the refusal line ("Refusing <what> client <pid>: ...").
    static std::shared_ptr<EntitledService> start(std::string name, std::string entitlement, std::string what,
                                                  Handler handler);
    ~EntitledService();
    bool isServing() const { return listener_ != nullptr; }
    size_t clientCount() const { return clients_.size(); }

private:
    void accept(const qpc_connection_t& c);

    std::string name_, entitlement_, what_;
    Handler handler_;
    qpc_connection_t listener_;
    std::vector<qpc_connection_t> clients_;
};

}  // namespace kestros::qpc
