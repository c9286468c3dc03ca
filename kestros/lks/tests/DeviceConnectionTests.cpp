// Named stream pairs between two devices of one fabric: ends meet only on the same name and the
// same pair of devices, carry bytes both ways, and a connection closed while it waits ends with an
// error and is never met; link preferences are kept per service.
#include <gtest/gtest.h>

#include "LksTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/LKSDeviceConnection.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

using testing::phoneRecord;

struct Opened {
    bool called = false;
    std::shared_ptr<net::InputStream> input;
    std::shared_ptr<net::OutputStream> output;
    std::optional<Error> error;
};

class DeviceConnectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue_ = dispatch::Queue::createSerial("lks.stream.test");
        phone_ = *Endpoint::attach(phoneRecord());
        watch_ = Endpoint::local();
    }
    void TearDown() override {
        phone_.reset();
        watch_.reset();
        DeviceTest::TearDown();
    }

    LKSDeviceConnectionPtr open(const EndpointPtr& from, const EndpointPtr& to, std::optional<std::string> name,
                                Opened& result) {
        plist::Dictionary options;
        options.set(LKSOpenSocketOptionTransportKey, plist::Value(int64_t(1)));
        if (name) options.set(LKSOpenSocketOptionStreamNameKey, plist::Value(*name));
        return LKSDeviceConnection::initStreamWithDevice(
            Device(to->record()), options,
            [&result](auto input, auto output, auto error) {
                EXPECT_FALSE(result.called) << "completion called twice";
                result = Opened{true, input, output, error};
            },
            queue_, from);
    }

    dispatch::QueuePtr queue_;
    EndpointPtr phone_;
    EndpointPtr watch_;
};

TEST_F(DeviceConnectionTest, EndsOpeningOneNameMeetAndCarryBytesBothWays) {
    Opened atWatch, atPhone;
    auto w = open(watch_, phone_, "stream-A", atWatch);
    drain();
    EXPECT_FALSE(atWatch.called);  // waits for the other end
    EXPECT_TRUE(w->isOpening());
    auto p = open(phone_, watch_, "stream-A", atPhone);
    drain();
    ASSERT_TRUE(atWatch.called && atPhone.called);
    ASSERT_FALSE(atWatch.error);
    ASSERT_TRUE(atWatch.input && atWatch.output && atPhone.input && atPhone.output);
    EXPECT_EQ(w->streamName(), "stream-A");

    const std::string there = "GET /ace";
    ASSERT_EQ(atWatch.output->write(reinterpret_cast<const uint8_t*>(there.data()), there.size()), long(there.size()));
    uint8_t buffer[32];
    ASSERT_EQ(atPhone.input->read(buffer, sizeof buffer), long(there.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), there.size()), there);
    const std::string back = "200";
    ASSERT_EQ(atPhone.output->write(reinterpret_cast<const uint8_t*>(back.data()), back.size()), 3);
    ASSERT_EQ(atWatch.input->read(buffer, sizeof buffer), 3);

    // Closing one device connection ends the stream for the other end.
    p->close();
    EXPECT_EQ(atWatch.input->read(buffer, sizeof buffer), 0);
    w->close();
}

TEST_F(DeviceConnectionTest, OnlyTheSameNameAndTheRightPairOfDevicesMeet) {
    auto third = *Endpoint::attach(DeviceRecord{"TABLET-3", "Tablet", "Tab1,1", phoneRecord().account});
    struct Case {
        const char* what;
        std::optional<std::string> first, second;
        bool thirdDevice;
        bool meet;
    } cases[] = {
        {"other name", "stream-A", "stream-B", false, false},
        {"named and unnamed", "stream-A", std::nullopt, false, false},
        {"both unnamed", std::nullopt, std::nullopt, false, true},
        {"same name, third device", "stream-A", "stream-A", true, false},
    };
    for (const auto& c : cases) {
        Opened a, b;
        auto first = open(watch_, phone_, c.first, a);
        auto second = c.thirdDevice ? open(third, watch_, c.second, b) : open(phone_, watch_, c.second, b);
        drain();
        EXPECT_EQ(a.called, c.meet) << c.what;
        EXPECT_EQ(b.called, c.meet) << c.what;
        first->close();
        second->close();
        drain();
    }
}

TEST_F(DeviceConnectionTest, ClosedWhileWaitingEndsWithAnErrorAndIsNeverMet) {
    Opened atWatch, atPhone;
    auto w = open(watch_, phone_, "stream-C", atWatch);
    w->close();
    drain();
    ASSERT_TRUE(atWatch.called);
    ASSERT_TRUE(atWatch.error);
    EXPECT_TRUE(atWatch.error->is(kLKSErrorDomain, kLKSErrorCancelled));
    EXPECT_FALSE(atWatch.input);
    auto p = open(phone_, watch_, "stream-C", atPhone);
    drain();
    EXPECT_FALSE(atPhone.called);  // the closed end is not there to meet
    p->close();
}

TEST_F(DeviceConnectionTest, LinkPreferencesAreKeptInOrder) {
    auto service = Service::create("com.quillon.private.alvorn.test");
    EXPECT_FALSE(service->linkPreferences());
    for (int64_t pps : {200, 0}) {
        plist::Dictionary d;
        d.set(LKSLinkPreferenceOptionPacketsPerSecondKey, plist::Value(pps));
        service->setLinkPreferences(d);
    }
    ASSERT_EQ(service->linkPreferenceHistory().size(), 2u);
    EXPECT_EQ(service->linkPreferences()->getInt(LKSLinkPreferenceOptionPacketsPerSecondKey), 0);
}

}  // namespace
}  // namespace kestros::lks
