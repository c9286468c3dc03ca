#pragma once

// The display tests' fixture: a device root with the app's real string table as the main bundle,
// the manual clock (animations follow it) and a recording label data binding target.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/InSession/SRLSessionLabelDataBindingTargetView.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo::testing {

class DisplayTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The app's resources are a plain folder; a bundle also needs its Info.plist.
        auto bundle = root() / "Applications" / "Stridelo.app";
        std::filesystem::create_directories(bundle / "en.lproj");
        std::filesystem::copy_file(std::filesystem::path(STRIDELO_RESOURCES_DIR) / "en.lproj" / "Localizable.strings",
                                   bundle / "en.lproj" / "Localizable.strings");
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.quillon.Stridelo</string>"
               "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>\n";
        setEnvironment("KESTROS_BUNDLE_PATH", bundle.string());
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
