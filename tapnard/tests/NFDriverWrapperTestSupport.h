/*
 * Controller events enter through the simulator, cross the wrapper and end as text lines in the
 * recording delegate, so a test can compare plain strings in order. The fixture clears the shared
 * simulator, power assertion and metrics state before a test runs, and make() or open() has to
 * build the wrapper before an event is fired. Callbacks may run off the test's thread, so the
 * recorder locks its state and fire() waits for delivery before the test reads it. The country
 * source reads fields of the fixture, which ties the wrapper's life to the fixture's.
 */
#pragma once
// A driver wrapper over the simulated controller, its delegate recording every call, and a
// network country the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPowerAssertion.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/HardwareManager/NFFonikaConnection.h"
#include "tapnard/HardwareManager/NFHostCardEmulationDeviceHandle.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

namespace tapnard::testsupport {

// Every delegate call as a line: "field 1", "tech 0x09 mode 2", "select A000000003", ...
class RecordingDelegate : public NFDriverWrapperDelegate {
public:
    void handleHardwareReset() override { add("hardware reset"); }
    void handleSecureElementEnteredRestrictedMode() override { add("restricted mode"); }
    void handleFieldChanged(bool present) override { add(present ? "field 1" : "field 0"); }
    void handleTechnologyDetected(std::shared_ptr<NFTechnologyEvent> event) override {
        char line[64];
        snprintf(line, sizeof line, "tech 0x%02X mode %u", event->technology(), event->valueAddedServiceMode());
        add(line);
    }
    void handleFieldReset() override { add("field reset"); }
    void handleSelectEvent(const std::string& aid) override { add("select " + aid); }
    void handleButtonActivationEvent(const std::string& aid) override { add("button " + aid); }
    void handleTimerExpiredEvent(const std::string& aid) override { add("timer " + aid); }
    void handleTransactionStartEvent(std::shared_ptr<NFContactlessPaymentStartEvent>) override { add("start"); }
    void handleTransactionEndEvent(std::shared_ptr<NFContactlessPaymentEndEvent>) override { add("end"); }
    void handleHostCardReaderDetected(std::shared_ptr<NFHostCardEmulationDeviceHandle> device) override {
        // Takes the lock itself because the handle and its line must change together. Calling
        // add() from here would lock the same non-recursive mutex twice.
        std::lock_guard l(m);
        reader = device;
        calls.push_back("reader");
    }
    void handleSecureElementEndOfOperation() override { add("end of operation"); }

    // Hands over the lines recorded so far and leaves the list empty, so an expectation covers
    // just the calls since the previous take().
    std::vector<std::string> take() {
        std::lock_guard l(m);
        return std::exchange(calls, {});
    }
    std::shared_ptr<NFHostCardEmulationDeviceHandle> lastReader() {
        std::lock_guard l(m);
        return reader;
    }

private:
    void add(std::string line) {
        std::lock_guard l(m);
        calls.push_back(std::move(line));
    }
    std::mutex m;
    std::vector<std::string> calls;
    std::shared_ptr<NFHostCardEmulationDeviceHandle> reader;
};

inline constexpr const char* kCountryChanged = "test.network-country-changed";

class DriverWrapperTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // These objects are shared by the whole process, so holds or records left by an earlier
        // test would otherwise add to this one's counts.
        kestros::nfc::DriverSimulator::shared().reset();
        kestros::nfc::NFPowerAssertion::resetForTests();
        kestros::nfc::NFMTXLogger::resetForTests();
        // The source has two readers, one for the current and one for the last known country, and
        // the name of the notification that announces a change. Both readers capture the fixture
        // and lock, because the test may change the values meanwhile.
        NFSetCountryCodeSourceForTests(NFCountryCodeSource{
            [this] {
                std::lock_guard l(countryMutex);
                return country;
            },
            [this] {
                std::lock_guard l(countryMutex);
                return lastKnownCountry;
            },
            kCountryChanged,
        });
    }
    void TearDown() override {
        // The driver closes with the wrapper; its thread must be gone before the fixture's state.
        wrapper.reset();
        NFSetCountryCodeSourceForTests(std::nullopt);
        kestros::nfc::DriverSimulator::shared().reset();
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }

    // Changes both values under one lock and announces nothing; postCountryChanged() does that.
    // Leaving out the second argument clears an earlier last known country.
    void setCountry(std::optional<std::string> code, std::optional<std::string> lastKnown = std::nullopt) {
        {
            std::lock_guard l(countryMutex);
            country = std::move(code);
            lastKnownCountry = std::move(lastKnown);
        }
    }
    void postCountryChanged() { kestros::notify::NotificationCenter::defaultCenter().post(kCountryChanged); }

    // Replaces an earlier wrapper and opens no session, so the driver is still closed on return.
    NFDriverWrapper& make() {
        wrapper = NFDriverWrapper::init();
        wrapper->setDelegate(delegate);
        return *wrapper;
    }
    // Keeps a wrapper that already exists, so flags or a delegate set on it survive. Another call
    // adds another session, which needs its own close.
    NFDriverWrapper& open() {
        auto& w = wrapper ? *wrapper : make();
        EXPECT_TRUE(w.openSession());
        return w;
    }

    kestros::nfc::DriverSimulator& sim() { return kestros::nfc::DriverSimulator::shared(); }
    // Delivers one controller event and waits until its callback has run.
    void fire(kestros::nfc::DriverEvent event) {
        // A fatal assertion here leaves this helper only; the calling test goes on with its next
        // line.
        ASSERT_TRUE(sim().inject(std::move(event)));
        sim().waitUntilDelivered();
    }
    void field(bool present) {
        ASSERT_TRUE(sim().fieldChanged(present));
        sim().waitUntilDelivered();
    }
    // The first three arguments and vas fill one report flag each. For example, technology(1, 0,
    // 1, 7) is seen by the delegate as mask 0x0D.
    void technology(uint8_t a, uint8_t b, uint8_t f, uint8_t vas, std::optional<kestros::nfc::Bytes> bytes = {}) {
        kestros::nfc::DriverEvent e;
        e.slot = kestros::nfc::kNFCallbackTechnology;
        e.technology[0] = a;
        e.technology[1] = b;
        e.technology[2] = f;
        e.technology[3] = vas;
        e.technologyBytes = std::move(bytes);
        fire(std::move(e));
    }
    size_t metricsNamed(const std::string& name) {
        return kestros::nfc::NFMTXLogger::sharedMTXLogger().recordsNamed(name).size();
    }
    int fieldDetectHolds() { return kestros::nfc::NFPowerAssertion::sharedPowerAssertion().holdCount("FieldDetect"); }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<NFDriverWrapper> wrapper;
    std::mutex countryMutex;
    std::optional<std::string> country;
    std::optional<std::string> lastKnownCountry;
};

}  // namespace tapnard::testsupport
