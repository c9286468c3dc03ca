#pragma once

// The display tests' fixture: a device root with the app's real string table as the main bundle,
// the manual clock (animations follow it) and a recording label data binding target.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestBundle.h"
#include "Stridelo/InSession/SRLSessionLabelDataBindingTargetView.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo::testing {

class DisplayTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The app's bundle as root install lays it out (string tables, images, Info.plist).
        setEnvironment("KESTROS_BUNDLE_PATH", stridelo::testing::layOutStrideloBundle(root()).string());
    }
};

// Records every text pushed into it.
class RecordingTarget : public SRLSessionLabelDataBindingTargetView {
public:
    std::string text() const override { return texts.empty() ? std::string() : texts.back(); }
    void setText(const std::string& t) override { texts.push_back(t); }
    std::vector<std::string> texts;
};

}  // namespace stridelo::testing
