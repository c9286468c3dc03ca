// The heart-rate label as it is drawn in each state the app reaches, against golden images
// (Stridelo/InSession/tests/goldens/labels-*.png). The pixels depend only on the pinned font
// files. Regenerate with KESTROS_UPDATE_GOLDEN=1 after a deliberate change of the look.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>

#include "kestros/ui/Font.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"
#include "Stridelo/InSession/SRLLabelViewScenes.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "Stridelo/InSession/tests/LabelsTestSupport.h"

namespace stridelo {
namespace {

class LabelsGoldenTest : public labelstest::LabelsTest {
protected:
    void SetUp() override {
        LabelsTest::SetUp();
        ASSERT_TRUE(kestros::ui::text::checkFonts().ok()) << kestros::ui::text::checkFonts().error().description();
        auto unpinned = kestros::ui::text::unpinnedFonts(kestros::ui::text::fontDirectory());
        ASSERT_TRUE(unpinned.empty()) << unpinned.front();
    }

    void compare(const kestros::ui::View& view, const std::string& name) {
        kestros::ui::RenderOptions options;
        // The model values: the pulsing and the glyph's beat do not move the pixels.
        options.presentation = false;
        options.background = kestros::ui::Color::black();
        auto surface = kestros::ui::renderView(view, options);
        ASSERT_TRUE(surface.ok()) << surface.error().description();
        auto result = kestros::ui::compareWithGolden(*surface, std::filesystem::path(STRIDELO_LABELS_GOLDEN_DIR) / name, 8,
                                                     root().parent_path() / (root().filename().string() + "-" + name),
                                                     20);
        EXPECT_TRUE(result.matched) << result.message;
    }
};

TEST_F(LabelsGoldenTest, HeartRateLabelInEachState) {
    struct Expected {
        const char* name;
        uint32_t state;
        const char* text;
    };
    // The pictures are the app's shared scenes; what they must show beyond the pixels is here.
    const Expected expected[] = {
        {"labels-heartrate-1-measuring.png", SRLSessionHeartRateStateMeasuring, "--"},
        {"labels-heartrate-2-reading.png", SRLSessionHeartRateStateValid, "72"},
        {"labels-heartrate-4-remeasuring.png", SRLSessionHeartRateStateRemeasuring, "72"},
        {"labels-heartrate-6-suspended.png", SRLSessionHeartRateStateSuspended, "--"},
    };
    size_t next = 0;
    auto window = kestros::ui::Window::create();
    SRLBuildHeartRateLabelScenes(window, [this](double seconds) { runFor(seconds); },
                                 [&](const SRLLabelViewScene& scene) {
                                     ASSERT_LT(next, std::size(expected)) << scene.goldenName;
                                     const Expected& e = expected[next++];
                                     SCOPED_TRACE(e.name);
                                     ASSERT_EQ(scene.goldenName, e.name);
                                     EXPECT_FALSE(scene.presentation);
                                     auto view = std::dynamic_pointer_cast<SRLSessionHeartRateInfoLabelView>(scene.view);
                                     ASSERT_TRUE(view);
                                     EXPECT_EQ(view->state(), e.state);
                                     EXPECT_EQ(view->text(), e.text);
                                     compare(*view, scene.goldenName);
                                 });
    EXPECT_EQ(next, std::size(expected));
}

}  // namespace
}  // namespace stridelo
