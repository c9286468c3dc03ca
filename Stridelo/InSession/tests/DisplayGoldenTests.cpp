// Pictures of the display views against golden images: the elapsed-time label at 59.75 s and at
// 90:00 (sub-seconds hidden), the floppy label in mid-transition and the alternative metric slot.
// The pixels depend only on the pinned font files and the toolkit's renderer. To regenerate after
// an intended change, run the test binary with KESTROS_UPDATE_GOLDEN=1 and check in the PNGs.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLLabelViewScenes.h"
#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/Setup/SRLSessionFloppyLabelView.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

class DisplayGoldenTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        namespace text = kestros::ui::text;
        ASSERT_TRUE(text::checkFonts().ok()) << text::checkFonts().error().description();
        auto unpinned = text::unpinnedFonts(text::fontDirectory());
        ASSERT_TRUE(unpinned.empty()) << unpinned.front();
        window = kestros::ui::Window::create();
        window->setBackgroundColor(kestros::ui::Color::black());
    }

    void compare(const kestros::ui::View& scene, const char* name, kestros::ui::RenderOptions options = {}) {
        options.background = kestros::ui::Color::black();
        auto s = kestros::ui::renderView(scene, options);
        ASSERT_TRUE(s.ok()) << s.error().description();
        // Antialiased edges may differ by a level or two between builds of the rasteriser.
        auto result = kestros::ui::compareWithGolden(
            *s, std::filesystem::path(STRIDELO_DISPLAY_GOLDEN_DIR) / name, 8,
            root().parent_path() / (root().filename().string() + "-" + name), 20);
        EXPECT_TRUE(result.matched) << result.message;
    }

    // Runs one of the app's shared scenes and hands its view to check, then compares the picture.
    template <class V>
    void scene(const std::function<void(const SRLLabelViewSceneHandler&)>& build, const char* name,
               const std::function<void(V&)>& check) {
        bool handed = false;
        build([&](const SRLLabelViewScene& scene) {
            handed = true;
            ASSERT_EQ(scene.goldenName, name);
            auto view = std::dynamic_pointer_cast<V>(scene.view);
            ASSERT_TRUE(view);
            check(*view);
            kestros::ui::RenderOptions options;
            options.presentation = scene.presentation;
            compare(*view, name, options);
        });
        EXPECT_TRUE(handed) << name;
    }

    void elapsedTime(double seconds, const char* name, bool hidingSubSecs, const char* mainText) {
        scene<SRLSessionElapsedTimeInfoLabelView>(
            [&](const SRLLabelViewSceneHandler& h) { SRLBuildElapsedTimeScene(window, seconds, name, h); }, name,
            [&](SRLSessionElapsedTimeInfoLabelView& view) {
                // The source's total reached the label through the page's live binding.
                EXPECT_EQ(view.lastDuration(), seconds);
                EXPECT_EQ(view.isHidingSubSecs(), hidingSubSecs);
                EXPECT_EQ(view.mainTimeLabel()->text(), mainText);
            });
    }

    std::shared_ptr<kestros::ui::Window> window;
};

TEST_F(DisplayGoldenTest, ElapsedTimeWithHundredths) {
    elapsedTime(59.75, "display-elapsed-time-59.75.png", false, "00:59");
}

TEST_F(DisplayGoldenTest, ElapsedTimeFromNinetyMinutes) {
    elapsedTime(90 * 60, "display-elapsed-time-90-00.png", true, "1:30:00");
}

TEST_F(DisplayGoldenTest, FloppyLabelMidTransition) {
    scene<SRLSessionFloppyLabelView>([&](const SRLLabelViewSceneHandler& h) { SRLBuildFloppyLabelScene(window, h); },
                                     "display-floppy-label.png",
                                     [](SRLSessionFloppyLabelView& view) { EXPECT_EQ(view.text(), "5.25"); });
}

TEST_F(DisplayGoldenTest, AlternativeMetricSlot) {
    scene<SRLSessionAlternativeMetricView>(
        [&](const SRLLabelViewSceneHandler& h) { SRLBuildAlternativeMetricScene(window, h); },
        "display-alternative-metric.png", [](SRLSessionAlternativeMetricView& view) {
            ASSERT_TRUE(view.currentInfoLabelView());
            EXPECT_EQ(view.currentInfoLabelView()->text(), "3.42");
            EXPECT_TRUE(view.currentInfoLabelView()->isMinimized());
            EXPECT_FALSE(view.isAnimatingTransition());
        });
}

}  // namespace
}  // namespace stridelo
