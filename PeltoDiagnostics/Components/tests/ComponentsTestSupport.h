#pragma once
// A device registry under the test's device root, and the engine's log captured.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/Registry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics::testing {

using kestros::plist::Value;

inline Value entry(const std::string& name, const std::string& cls = "IOService",
                   Value properties = Value::dictionary({}), std::vector<Value> children = {}) {
    return Value::dictionary({{"name", name},
                              {"class", cls},
                              {"properties", std::move(properties)},
                              {"children", Value::array(std::move(children))}});
}

inline Value nameData(const std::string& name) {
    kestros::plist::Bytes b(name.begin(), name.end());
    b.push_back(0);
    return Value::data(std::move(b));
}

class ComponentsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = DALogCapture::install();
    }
    void TearDown() override {
        log_.reset();
        DeviceTest::TearDown();
    }
    // The device's registry for this test: a root holding the given entries. Written before the
    // registry is first used.
    void useRegistry(std::vector<Value> children) {
        auto path = kestros::root::path(kestros::device::kRegistryDevicePath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, entry("Root", "RegistryRoot", Value::dictionary({}), std::move(children)),
                                              kestros::plist::Format::Xml)
                        .ok());
    }
    DALogCapture& log() { return *log_; }
    // A fresh device state within one test (the registry is read again on next use).
    void resetDevice() {
        log_.reset();
        kestros::resetSingletonsForTests();
        log_ = DALogCapture::install();
    }

private:
    std::shared_ptr<DALogCapture> log_;
};

}  // namespace diagnostics::testing
