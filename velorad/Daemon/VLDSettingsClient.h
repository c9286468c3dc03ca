#pragma once

// One client of the settings service; holds its connection weakly.

#include <memory>

#include "kestros/af/AFServices.h"
#include "kestros/qpc/Interface.h"

class VLDSettingsClient : public kestros::af::AFSettingsService {
public:
    explicit VLDSettingsClient(const kestros::qpc::ObjectConnection::Ptr& connection);

    void connectionDisconnected();
    bool isConnected() const { return connected_; }

private:
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;
    bool connected_ = true;
};
