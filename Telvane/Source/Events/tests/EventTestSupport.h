#pragma once

// The event tests' fixture: the radio stack's bridges installed, the log recorded and the
// notifications one sender broadcasts collected.

#include "Telvane/Source/Events/EventLogger.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMNotificationSender.h"
#include "Telvane/Source/Events/RadioStackEventBridges.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace event_tests {

using Type = QRMNotificationHandler::NotificationType;

class EventTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Process-wide and never torn down; installing again must not bridge twice.
        event::installRadioStackEventBridges();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        notifications = sender.signal().connect([this](Type t, int p1, int p2, void*) {
            received.emplace_back(static_cast<int>(t), p1, p2);
        });
    }
    bool logged(const std::string& text) {
        drain();
        return writer->has(fku::level::kInfo, text);
    }

    std::shared_ptr<RecordingWriter> writer;
    QRMNotificationSender sender;
    boost::signals2::scoped_connection notifications;
    std::vector<std::tuple<int, int, int>> received;
};

}  // namespace event_tests
