#pragma once

// The app's tests run with the app's own bundle from the source tree (its real string tables), in
// English, in the "en_US" locale, on the manual clock and a fresh device root.

#include <gtest/gtest.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps::mapstest {

class MapsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setEnvironment("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR);
        kestros::bundle::setPreferredLanguages({"en"});
        setLocale("en_US");
    }
    void TearDown() override {
        kestros::bundle::setPreferredLanguages({});
        DeviceTest::TearDown();
    }
    static void setLocale(const std::string& identifier) {
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(identifier),
                                                kestros::prefs::kAnyApplication));
    }
};

}  // namespace peltomaps::mapstest
