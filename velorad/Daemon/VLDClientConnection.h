#pragma once

// One client of the client service: the object the client's calls arrive on. It holds its
// connection weakly (the connection holds it as its exported object).

#include <memory>

#include "kestros/af/AFServices.h"
#include "kestros/qpc/Interface.h"

class VLDClientConnection : public kestros::af::AFClientService {
public:
    explicit VLDClientConnection(const kestros::qpc::ObjectConnection::Ptr& connection);

    // The client went away: nothing it asked for is answered any more.
    void connectionDisconnected();
    bool isConnected() const { return connected_; }
    kestros::qpc::ObjectConnection::Ptr connection() const { return connection_.lock(); }

private:
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    bool connected_ = true;
};
