// Graphics surfaces and the display capture, the brightness control's properties, and the event
// server's orientation requests.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kestros/device/BrightnessControl.h"
#include "kestros/device/DisplayOrientation.h"
#include "kestros/device/GraphicsSurface.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using device::GraphicsSurface;
using device::GraphicsSurfaceProperties;

GraphicsSurfaceProperties bgra(uint32_t w, uint32_t h) {
    GraphicsSurfaceProperties p;
    p.width = w;
    p.height = h;
    p.bytesPerRow = device::alignedBytesPerRow(size_t(w) * 4);
    p.allocSize = p.bytesPerRow * h;
    return p;
}

TEST(GraphicsSurfaceTest, RowsAreAlignedAndMayBeLongerThanThePixels) {
    EXPECT_EQ(device::alignedBytesPerRow(1), 64u);
    EXPECT_EQ(device::alignedBytesPerRow(64), 64u);
    EXPECT_EQ(device::alignedBytesPerRow(312 * 4), 1280u) << "1248 bytes of pixels in a 1280-byte row";
}

TEST(GraphicsSurfaceTest, PropertiesThatCannotDescribeTheMemoryMakeNoSurface) {
    struct Case {
        const char* what;
        GraphicsSurfaceProperties p;
        bool made;
    };
    auto shortRows = bgra(10, 10);
    shortRows.bytesPerRow = 39;
    auto smallAlloc = bgra(10, 10);
    smallAlloc.allocSize -= 1;
    auto huge = bgra(device::kGraphicsSurfaceMaxDimension + 1, 1);
    const Case cases[] = {
        {"usual", bgra(10, 10), true},     {"no width", bgra(0, 10), false}, {"no height", bgra(10, 0), false},
        {"rows too short", shortRows, false}, {"allocation too small", smallAlloc, false}, {"too large", huge, false},
    };
    for (auto& c : cases) EXPECT_EQ(GraphicsSurface::create(c.p) != nullptr, c.made) << c.what;
}

TEST(GraphicsSurfaceTest, TheMemoryIsReachableOnlyWhileLockedAndUnlocksMatchTheirLocks) {
    auto s = GraphicsSurface::create(bgra(4, 2));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->baseAddress(), nullptr);
    EXPECT_FALSE(s->unlock(true)) << "not locked";
    ASSERT_TRUE(s->lock(false));
    EXPECT_NE(s->baseAddress(), nullptr);
    EXPECT_FALSE(s->unlock(true)) << "a write lock is not ended by a read-only unlock";
    EXPECT_TRUE(s->unlock(false));
    EXPECT_EQ(s->baseAddress(), nullptr);
}

class DisplayCaptureTest : public kestros::testing::DeviceTest {};

TEST_F(DisplayCaptureTest, TheDisplaysRendererDrawsIntoALockedSurface) {
    auto s = GraphicsSurface::create(bgra(3, 2));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->lock(false));
    auto none = device::renderMainDisplayIntoSurface(*s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), device::kGraphicsSurfaceNoRenderer);
    EXPECT_EQ(device::mainDisplayPixelSize().width, 0);

    device::setMainDisplayRenderer(
        [](GraphicsSurface& surface) {
            std::memset(surface.baseAddress(), 0x7F, surface.allocSize());
            return Status{};
        },
        {3, 2});
    EXPECT_EQ(device::mainDisplayPixelSize().width, 3);
    EXPECT_EQ(device::mainDisplayPixelSize().height, 2);
    ASSERT_TRUE(device::renderMainDisplayIntoSurface(*s));
    EXPECT_EQ(s->baseAddress()[s->allocSize() - 1], 0x7F);
    ASSERT_TRUE(s->unlock(false));
    auto unlocked = device::renderMainDisplayIntoSurface(*s);
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error().code(), device::kGraphicsSurfaceNotLocked);
}

class BrightnessControlTest : public kestros::testing::DeviceTest {};

TEST_F(BrightnessControlTest, WindowsComeFromTheConfigurationAndWritesArePublished) {
    device::BrightnessControlClient client;
    EXPECT_FALSE(client.copyProperty(device::kBrightnessControlWindowCoordinatesKey)) << "no configuration: no windows";

    auto windows = plist::Value::array({plist::Value::dictionary({{"WndTopXCoordinate", plist::Value(int64_t(10))}})});
    auto path = root::path(device::kBrightnessControlConfigurationPath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"WndCoordinates", windows}}), plist::Format::Xml));
    auto read = client.copyProperty(device::kBrightnessControlWindowCoordinatesKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, windows);

    EXPECT_FALSE(client.setProperty("", plist::Value(true)));
    ASSERT_TRUE(client.setProperty("WndLeakageTimestamp", plist::Value(int64_t(42))));
    EXPECT_EQ(client.copyProperty("WndLeakageTimestamp")->asInt64(), 42);
    auto published = device::readPublishedBrightnessControlState();
    ASSERT_TRUE(published) << published.error().description();
    EXPECT_EQ(published->getInt("WndLeakageTimestamp"), 42);
    ASSERT_EQ(device::brightnessControlWrites().size(), 1u);
    EXPECT_EQ(device::brightnessControlWrites()[0].first, "WndLeakageTimestamp");
}

class DisplayOrientationTest : public kestros::testing::DeviceTest {};

TEST_F(DisplayOrientationTest, TheDefaultRotationIsKeptOnceAndRemovedOnlyWhenKept) {
    using Kind = device::DisplayOrientationRequest::Kind;
    device::sceneManagerRemoveMainDisplayDefaultRotation();
    EXPECT_TRUE(device::displayOrientationRequests().empty()) << "nothing to remove";
    device::sceneManagerAddMainDisplayDefaultRotation(3.1415927);
    device::eventServerSetDeviceInterfaceOrientation(device::kInterfaceOrientationPortraitUpsideDown);
    device::eventServerSetTouchHand(device::kTouchHandLeft);
    EXPECT_DOUBLE_EQ(device::sceneManagerMainDisplayDefaultRotation().value_or(0), 3.1415927);
    EXPECT_EQ(device::eventServerDeviceInterfaceOrientation(), 2);
    EXPECT_EQ(device::eventServerTouchHand(), 1);
    device::sceneManagerRemoveMainDisplayDefaultRotation();
    EXPECT_FALSE(device::sceneManagerMainDisplayDefaultRotation());
    auto requests = device::displayOrientationRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back().kind, Kind::RemoveDefaultTransform);
}

}  // namespace
