#pragma once
// The fixture of the platform-state observers' tests: a fresh device root with the manual clock,
// a property server of its own that the observers' modules connect to, and the daemon's log lines.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/LogServer.h"
#include "kestros/fku/QpcServerHelper.h"
#include "kestros/fku/RestMessage.h"
#include "kestros/fku/RestResource.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace glue::testing {

class GlueTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        root_->installSubResource("/connections", connections_);
        root_->installSubResource("/tvn", std::make_shared<kestros::fku::TreeRestResource>());
        root_->installSubResource("/tvn/props", props_);
        ASSERT_TRUE(server_.serve(kestros::qpc::qpc_connection_create(nullptr, nullptr), root_, connections_,
                                  serverQueue_));
        setPropertyBusConnectionFactory(
            [this] { return kestros::qpc::qpc_connection_create_from_endpoint(server_.copyEndpoint()); });
        logs_ = carrier::testing::LogCapture::attach();
    }
    void TearDown() override {
        setPropertyBusConnectionFactory(nullptr);
        server_.cancel();
        drain();
        DeviceTest::TearDown();
    }

    // The property's current value on the server; QPC null when it has none.
    kestros::qpc::qpc_object_t property(const std::string& path) {
        drain();
        return kestros::fku::rest::handleInternalMessage(root_, "get", path, nullptr);
    }
    bool logged(const std::string& text) {
        drain();
        return logs_->contains(text);
    }
    void clearLogs() { logs_->clear(); }

private:
    std::shared_ptr<kestros::fku::TreeRestResource> root_ = std::make_shared<kestros::fku::TreeRestResource>();
    std::shared_ptr<kestros::fku::ConnectionRestResource> connections_ =
        std::make_shared<kestros::fku::ConnectionRestResource>();
    std::shared_ptr<kestros::fku::PropertyRestResource> props_ =
        std::make_shared<kestros::fku::PropertyRestResource>(true);
    kestros::dispatch::QueuePtr serverQueue_ = kestros::dispatch::Queue::createSerial("server");
    kestros::fku::rest::QpcConnectorServer server_;
    std::shared_ptr<carrier::testing::LogCapture> logs_;
};

}  // namespace glue::testing
