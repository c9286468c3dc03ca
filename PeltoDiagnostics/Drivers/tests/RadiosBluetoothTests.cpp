// The Bluetooth discovery driver against the scripted session library: the scan sequence (power
// on only when off and back off after, scan, stop, grace), its status codes and devices, the
// waits' lengths on the process clock, and the errors' first-one-stays rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PeltoDiagnostics/Drivers/ZRBBluetooth.h"
#include "PeltoDiagnostics/Drivers/ZRBError.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/bt/BluetoothSession.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using namespace diagnostics;
namespace bts = kestros::bt::session;
namespace sim = kestros::bt::session::simulator;
using Calls = std::vector<std::string>;

sim::ScriptedDevice device(std::string name, std::string defaultName) {
    sim::ScriptedDevice d;
    d.address = "00:1A:7D:DA:71:" + std::to_string(10 + name.size());
    d.name = std::move(name);
    d.defaultName = std::move(defaultName);
    d.type = 0x10;
    d.deviceClass = 0x240404;
    return d;
}

class BluetoothTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DALogCapture::install();
    }
    void TearDown() override {
        log->uninstall();
        DeviceTest::TearDown();
    }
    double now() const { return kestros::time::monotonicNanoseconds() / 1e9; }
    // The power and scan calls, without the reads and handle calls around them.
    static Calls radioCalls() {
        Calls out;
        for (const auto& c : sim::calls())
            if (c.starts_with("setModulePower") || c.starts_with("startScan") || c == "stopScan") out.push_back(c);
        return out;
    }

    std::shared_ptr<DALogCapture> log;
};

TEST_F(BluetoothTest, BlockingScansAnswerTheirStatusAndFoundNames) {
    struct Case {
        const char* name;
        sim::Script script;
        bool withList;
        int64_t status;
        std::vector<std::string> names;
        Calls radio;
        double seconds;
        const char* logged;
    };
    auto off = [] {
        sim::Script s;
        s.power = bts::kModulePowerOff;
        s.devices = {device("Kitchen Speaker", "Vantle Speaker"), device("Hallway Lamp", "Lumo Lamp")};
        return s;
    };
    auto script = [](auto change) {
        sim::Script s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"off at start: on, scan, off; two devices in their order", off(), true, 0, {"Vantle Speaker", "Lumo Lamp"},
         {"setModulePower ffffffff", "startScan 0 -1", "setModulePower 0"}, 3, "Set BT module power: ON"},
        {"already on, no list, nothing found", sim::Script{}, false, 0, {}, {"startScan 0 -1"}, 3,
         "BT module was already in the correct power state; doing nothing."},
        {"a list and nothing found", sim::Script{}, true, 2110, {}, {"startScan 0 -1"}, 3,
         "No Bluetooth devices found; failing."},
        {"the start call fails", script([](sim::Script& s) { s.startScanStatus = bts::kErrorFailed; }), true, 2108, {},
         {"startScan 0 -1"}, 0, "Error trying to start a Bluetooth scan"},
        {"the scan never reports started",
         script([](sim::Script& s) {
             s.reportsStarted = false;
             s.devices = {device("Desk", "Desk Lamp")};
         }),
         true, 2108, {}, {"startScan 0 -1"}, 3, "Scan complete. Started: 0 Stopped: 1"},
        // Scan time and grace, then the error.
        {"never stopped",
         script([](sim::Script& s) {
             s.stopsAfter.reset();
             s.reportsStoppedOnStop = false;
             s.devices = {device("Desk", "Desk Lamp")};
         }),
         true, 2109, {}, {"startScan 0 -1", "stopScan"}, 10 + 2,
         "Adding grace period delay of 2.00 sec for stop notification..."},
        {"stopped by the stop command within the grace",
         script([](sim::Script& s) {
             s.stopsAfter.reset();
             s.devices = {device("Desk", "Desk Lamp")};
         }),
         true, 0, {"Desk Lamp"}, {"startScan 0 -1", "stopScan"}, 10, "Overtime-scan complete. Started: 1 Stopped: 1"},
        // The set-up's error is the one reported, whatever fails after it.
        {"no default device",
         script([](sim::Script& s) {
             s.defaultDeviceStatus = bts::kErrorFailed;
             s.power = bts::kModulePowerOff;
         }),
         true, 2102, {}, {"startScan 0 -1"}, 0,
         "NSError variable was previously assigned.  New unsaved error: Error Domain=com.quillon.Diagnostics.DABluetooth "
         "Code=2107"},
        {"attach fails", script([](sim::Script& s) { s.attachStatus = bts::kErrorFailed; }), true, 2101, {},
         {"startScan 0 -1"}, 5, "Error attaching to BTSession."},
        {"power on refused",
         script([](sim::Script& s) {
             s.power = bts::kModulePowerOff;
             s.setPowerStatus = bts::kErrorFailed;
         }),
         true, 2107, {}, {"setModulePower ffffffff", "startScan 0 -1"}, 10,
         "Could not set BT module power: ON"},
        {"the power state is not known at first",
         script([](sim::Script& s) {
             s.unknownPowerReads = 1;
             s.devices = {device("Desk", "Desk Lamp")};
         }),
         true, 0, {"Desk Lamp"}, {"startScan 0 -1"}, 5 + 3, "Read BT module powerstate: cafebabe. Starting runloop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::setScript(c.script);
        log->clear();
        std::vector<std::string> names = {"kept"};
        const double start = now();
        const int64_t status = ZRBBluetooth::sharedInstance().performBluetoothScanWithTimeout(10, c.withList ? &names : nullptr);
        EXPECT_EQ(status, c.status);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(radioCalls(), c.radio);
        EXPECT_DOUBLE_EQ(now() - start, c.seconds);
        EXPECT_TRUE(log->contains(c.logged)) << c.logged;
        // Every scan leaves the radio as it found it (unless it could not be switched) and detaches.
        EXPECT_EQ(sim::power(), c.script.power);
        if (c.script.attachStatus == bts::kSuccess) {
            EXPECT_EQ(sim::calls().back(), "detach");
        }
        EXPECT_FALSE(ZRBBluetooth::sharedInstance().session());
        EXPECT_FALSE(ZRBBluetooth::sharedInstance().devices());
        sim::reset();
    }
}

TEST_F(BluetoothTest, TheCompletionGetsNoDevicesWhenTheScanDidNotComplete) {
    auto& bt = ZRBBluetooth::sharedInstance();
    auto queue = kestros::dispatch::Queue::createSerial("scan");
    struct Case {
        const char* name;
        bool startFails;
        std::optional<size_t> devices;
        std::optional<int64_t> code;
    };
    for (const Case& c : {Case{"start fails", true, std::nullopt, 2108}, Case{"complete", false, 1, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        sim::Script s;
        s.startScanStatus = c.startFails ? bts::kErrorFailed : bts::kSuccess;
        s.devices = {device("Desk", "Desk Lamp")};
        sim::setScript(s);
        int calls = 0;
        std::optional<ZRBBluetoothDevices> got;
        std::optional<DAError> error;
        kestros::dispatch::Semaphore done(0);
        bt.performScanOnQueue(queue, 4, 1, [&](std::optional<ZRBBluetoothDevices> d, std::optional<DAError> e) {
            ++calls;
            got = std::move(d);
            error = std::move(e);
            done.signal();
        });
        ASSERT_TRUE(done.wait(std::chrono::seconds(60)));
        drain();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got ? std::optional<size_t>(got->size()) : std::nullopt, c.devices);
        EXPECT_EQ(error ? std::optional<int64_t>(error->code()) : std::nullopt, c.code);
        if (error) {
            EXPECT_EQ(error->domain(), "com.quillon.Diagnostics.DABluetooth");
            EXPECT_EQ(error->localizedDescription(), "Error trying to start a Bluetooth scan");
        }
        if (got && !got->empty()) {
            EXPECT_EQ((*got)[0]->name(), "Desk");
            EXPECT_EQ((*got)[0]->address(), "00:1A:7D:DA:71:14");
            EXPECT_EQ((*got)[0]->deviceClass(), 0x240404u);
            EXPECT_NE((*got)[0]->description().find(": Desk Desk Lamp [00:1A:7D:DA:71:14]"), std::string::npos);
        }
    }
}

TEST_F(BluetoothTest, DefaultTimesAndRepeatedScansOnTheSharedDriver) {
    auto& bt = ZRBBluetooth::sharedInstance();
    auto queue = kestros::dispatch::Queue::createSerial("scan");
    sim::Script never;
    never.stopsAfter.reset();
    never.reportsStoppedOnStop = false;
    sim::setScript(never);
    const double start = now();
    std::optional<int64_t> code;
    kestros::dispatch::Semaphore done(0);
    // Scan time 0 scans for 8 s; grace -1 waits 2 s.
    bt.performScanOnQueue(queue, 0, -1, [&](std::optional<ZRBBluetoothDevices>, std::optional<DAError> e) {
        code = e ? std::optional<int64_t>(e->code()) : std::nullopt;
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(60)));
    EXPECT_EQ(code, 2109);
    EXPECT_DOUBLE_EQ(now() - start, 8 + 2);

    // The last scan's detach must not cut the next scan short: each finds its devices after its
    // full scan time.
    sim::Script s;
    s.stopsAfter = std::chrono::seconds(6);
    s.devices = {device("Desk", "Desk Lamp"), device("Desk", "Desk Lamp")};
    for (int scan = 0; scan < 3; ++scan) {
        SCOPED_TRACE(scan);
        sim::setScript(s);
        std::vector<std::string> names;
        const double begun = now();
        EXPECT_EQ(bt.performBluetoothScanWithTimeout(10, &names), 0);
        // A device heard twice is listed twice.
        EXPECT_EQ(names, (std::vector<std::string>{"Desk Lamp", "Desk Lamp"}));
        EXPECT_DOUBLE_EQ(now() - begun, 6);
    }
}

// Each scan's calls lie between its own attach and detach: no call of one scan falls inside another.
void expectScansDoNotInterleave(const Calls& calls, int scans) {
    int attached = 0, open = 0;
    for (const auto& c : calls) {
        if (c.starts_with("attach")) {
            EXPECT_EQ(open, 0) << "a second session attached while one was in use";
            ++open;
            ++attached;
        } else if (c == "detach") {
            EXPECT_EQ(open, 1);
            open = 0;
        } else {
            EXPECT_EQ(open, 1) << c << " outside a scan's session";
        }
    }
    EXPECT_EQ(attached, scans);
    EXPECT_EQ(open, 0);
}

sim::Script twoDevices(bool stopsByItself) {
    sim::Script s;
    if (!stopsByItself) s.stopsAfter.reset();
    s.devices = {device("Kitchen Speaker", "Vantle Speaker"), device("Hallway Lamp", "Lumo Lamp")};
    return s;
}

// A scan asked for while another runs (a test aborted and started again) waits for it to end, on
// its own queue, and gets its own complete result.
TEST_F(BluetoothTest, OverlappingScansRunOneAfterTheOther) {
    auto& bt = ZRBBluetooth::sharedInstance();
    for (bool stopsByItself : {true, false}) {
        SCOPED_TRACE(stopsByItself ? "the scan stops by itself" : "the scan is stopped by the stop command");
        sim::setScript(twoDevices(stopsByItself));
        struct Scan {
            kestros::dispatch::QueuePtr queue;
            std::shared_ptr<kestros::dispatch::Semaphore> done = std::make_shared<kestros::dispatch::Semaphore>(0);
            int calls = 0;
            std::optional<ZRBBluetoothDevices> devices;
            std::optional<DAError> error;
        };
        Scan scans[2];
        for (int i = 0; i < 2; ++i) {
            auto& scan = scans[i];
            scan.queue = kestros::dispatch::Queue::createSerial("scan " + std::to_string(i));
            bt.performScanOnQueue(scan.queue, 10, 2,
                                  [&scan](std::optional<ZRBBluetoothDevices> d, std::optional<DAError> e) {
                                      EXPECT_TRUE(scan.queue->isCurrent());
                                      ++scan.calls;
                                      scan.devices = std::move(d);
                                      scan.error = std::move(e);
                                      scan.done->signal();
                                  });
        }
        for (auto& scan : scans) ASSERT_TRUE(scan.done->wait(std::chrono::seconds(120)));
        drain();
        for (auto& scan : scans) {
            EXPECT_EQ(scan.calls, 1);
            EXPECT_FALSE(scan.error) << scan.error->description();
            ASSERT_TRUE(scan.devices);
            ASSERT_EQ(scan.devices->size(), 2u);
            EXPECT_EQ((*scan.devices)[0]->defaultName(), "Vantle Speaker");
            EXPECT_EQ((*scan.devices)[1]->defaultName(), "Lumo Lamp");
        }
        expectScansDoNotInterleave(sim::calls(), 2);
        EXPECT_TRUE(log->contains("A Bluetooth scan is already running; this scan starts after it."));
        EXPECT_FALSE(bt.session());
        sim::reset();
    }
}

// The unknown power state is read at most six times, each followed by the full wait (the
// library's callbacks cannot run while the wait holds its queue); then the state counts as read
// without a value.
TEST_F(BluetoothTest, AnUnknownPowerStateIsReadAtMostSixTimes) {
    auto& bt = ZRBBluetooth::sharedInstance();
    sim::Script s;
    s.unknownPowerReads = 7;
    sim::setScript(s);
    ASSERT_TRUE(bt._setupBluetoothSessionAndDevice(nullptr));
    bts::LocalDevice* local = nullptr;
    bt.btQueue()->sync([&] { ASSERT_EQ(bts::defaultLocalDevice(bt.session(), &local), bts::kSuccess); });
    for (bool before : {true, false}) {
        SCOPED_TRACE(before);
        // The script again: its unknown reads start over.
        sim::setScript(s);
        const auto callsBefore = sim::calls();
        const auto readsBefore = std::count(callsBefore.begin(), callsBefore.end(), "getModulePower");
        bool enabled = before;
        const double start = now();
        EXPECT_EQ(bt._bluetoothPower(local, &enabled), 0);
        EXPECT_DOUBLE_EQ(now() - start, 6 * 5);
        EXPECT_EQ(enabled, before);
        const auto calls = sim::calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "getModulePower") - readsBefore, 6);
    }
    bt._teardownBluetoothSessionAndDevice();
}

// Two threads scanning at once on the shared driver, with real worker threads (the test moves the
// manual clock in small steps while they run).
class BluetoothThreadsTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(BluetoothThreadsTest, TwoThreadsScanningAtOnceEachGetTheirOwnResult) {
    for (bool stopsByItself : {true, false}) {
        SCOPED_TRACE(stopsByItself ? "the scan stops by itself" : "the scan is stopped by the stop command");
        sim::setScript(twoDevices(stopsByItself));
        std::atomic<int> finished = 0;
        int64_t status[2] = {-1, -1};
        std::vector<std::string> names[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                status[i] = ZRBBluetooth::sharedInstance().performBluetoothScanWithTimeout(10, &names[i]);
                ++finished;
            });
        // Small clock steps with real pauses between them, so that every callback the library
        // queues arrives before the wait it ends could time out.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (finished < 2 && std::chrono::steady_clock::now() < giveUp) {
            clock().advance(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(status[i], 0);
            EXPECT_EQ(names[i], (std::vector<std::string>{"Vantle Speaker", "Lumo Lamp"}));
        }
        expectScansDoNotInterleave(sim::calls(), 2);
        sim::reset();
    }
}

TEST_F(BluetoothTest, DevicesWithoutReadableTextsAndUnknownEventsAreOnlyLogged) {
    sim::Script s;
    auto noName = device("x", "y");
    noName.name.reset();
    auto notText = device(std::string("\xC3\x28", 2), "Broken");
    s.devices = {noName, notText, device("Desk", "Desk Lamp")};
    sim::setScript(s);
    std::vector<std::string> names;
    EXPECT_EQ(ZRBBluetooth::sharedInstance().performBluetoothScanWithTimeout(10, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"Desk Lamp"});
    EXPECT_EQ(log->count("Discovered a BT device but could not find an associated name"), 2u);

    struct Event {
        int32_t event;
        const char* logged;
        int level;
    };
    const Event events[] = {
        {0, "Received a BT_LOCAL_DEVICE_POWER_STATE_CHANGED callback: 0", kDALogInfo},
        {1, "Received a BT_LOCAL_DEVICE_NAME_CHANGED callback: 1", kDALogInfo},
        {5, "Received a BT_LOCAL_DEVICE_CONNECTION_STATUS_CHANGED callback: 5", kDALogInfo},
        {8, "Received a BT_LOCAL_DEVICE_ADVERTISING_STATUS_CHANGED callback: 8", kDALogInfo},
        {9, "Received an unhandled local device callback: 9", kDALogError},
    };
    for (const auto& e : events) {
        ZRBBluetooth::localDeviceEvent(nullptr, e.event, 0, &ZRBBluetooth::sharedInstance());
        EXPECT_TRUE(log->contains(e.logged, e.level)) << e.logged;
    }
    ZRBBluetooth::sessionEvent(nullptr, 0, 0, nullptr);
    EXPECT_TRUE(log->contains("User info was unexpectedly nil!", kDALogError));
    ZRBBluetooth::sessionEvent(nullptr, 7, 3, &ZRBBluetooth::sharedInstance());
    EXPECT_TRUE(log->contains("Received an unhandled BT session event with event code: 7 result code: 3", kDALogError));
    ZRBBluetooth::discoveryStatusEvent(nullptr, 4, 2, &ZRBBluetooth::sharedInstance());
    EXPECT_TRUE(log->contains("Received an unhandled discovery status update: 4 result: 2", kDALogError));
    ZRBBluetooth::discoveryEvent(nullptr, 3, nullptr, 9, &ZRBBluetooth::sharedInstance());
    EXPECT_TRUE(log->contains("Received an unhandled discovery event: 3 flags: 9", kDALogError));
}

TEST_F(BluetoothTest, SwitchingTheRadioOutsideAScan) {
    auto& bt = ZRBBluetooth::sharedInstance();
    EXPECT_TRUE(bt.setBluetoothPowerOn(false));
    EXPECT_EQ(sim::power(), bts::kModulePowerOff);
    EXPECT_TRUE(bt.setBluetoothPowerOn(false));
    EXPECT_EQ(radioCalls(), Calls{"setModulePower 0"});
    EXPECT_FALSE(log->contains("NSError variable was nil."));

    // A failed set-up has no error variable to go to: only logged.
    sim::Script s;
    s.defaultDeviceStatus = bts::kErrorFailed;
    sim::setScript(s);
    EXPECT_FALSE(bt.setBluetoothPowerOn(true));
    EXPECT_TRUE(log->contains("NSError variable was nil.  New unsaved error: Error Domain=com.quillon.Diagnostics."
                              "DABluetooth Code=2102 \"Error getting default bluetooth device\"",
                              kDALogError));
    EXPECT_TRUE(log->contains("Error while trying to get the BT module power.", kDALogError));
}

TEST_F(BluetoothTest, TheFirstErrorStays) {
    std::optional<DAError> error;
    EXPECT_TRUE(ZRBError::setError(&error, "d", 1, "first {}", 1));
    EXPECT_FALSE(ZRBError::setError(&error, "d", 2, "second"));
    EXPECT_FALSE(ZRBError::setError(&error, "d", 3));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "first 1");
    EXPECT_TRUE(log->contains("NSError variable was previously assigned.  New unsaved error: Error Domain=d Code=2 "
                              "\"second\"",
                              kDALogError));
    EXPECT_FALSE(ZRBError::setError(nullptr, "d", 4));
    EXPECT_TRUE(log->contains("NSError variable was nil.  New unsaved error: Error Domain=d Code=4", kDALogError));
    std::optional<DAError> plain;
    EXPECT_TRUE(ZRBError::setError(&plain, "d", 5));
    EXPECT_TRUE(plain->userInfo().size() == 0);
}

}  // namespace
