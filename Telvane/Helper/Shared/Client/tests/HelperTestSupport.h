#pragma once

// The fixture of the helper-client tests: a fresh device root, the manual clock, and fake
// helpers that are stopped before the port table is reset.

#include <memory>
#include <string>
#include <vector>

#include "Telvane/Helper/Shared/Client/tests/FakeHelper.h"
#include "kestros/mach/Port.h"
#include "kestros/testing/DeviceTest.h"

namespace tvnhelper::testing {

class HelperTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        fakes_.clear();
        kestros::mach::resetForTests();
        DeviceTest::TearDown();
    }
    FakeHelper& fake(const std::string& service) {
        fakes_.push_back(std::make_unique<FakeHelper>(service));
        EXPECT_TRUE(fakes_.back()->registered());
        return *fakes_.back();
    }

private:
    std::vector<std::unique_ptr<FakeHelper>> fakes_;
};

// Little-endian hex of one 32-bit word, for golden strings with port names filled in.
inline std::string le32(uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return kestros::mach::toHex(std::span<const uint8_t>(p, 4));
}

}  // namespace tvnhelper::testing
