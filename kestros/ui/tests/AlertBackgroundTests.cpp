// The alert background view draws the picture of its alert's background.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

// A still of one colour.
struct Still : WUISAlertBackgroundProvider {
    // The picture is one opaque colour at scale 1, 8 by 8 pixels, much smaller than the 40-point
    // view it is shown in, so a test can tell whether the view stretches it.
    explicit Still(uint32_t argb) : picture(Image::fromSurface(Surface::make(8, 8, argb), 1)) {}
    ImagePtr picture;
    int asked = 0;
    ImagePtr image() override {
        ++asked;
        return picture;
    }
    // Each call makes a new view, while all of them show the one shared picture.
    ViewPtr view() override { return ImageView::create(picture); }
};

class Alert : public WUISAlertViewController {
public:
    Alert() : WUISAlertViewController("com.example.background", 100) {}
    int changes = 0;
    void backgroundDidChange() override { ++changes; }
};

class AlertBackgroundTest : public testing::DeviceTest {};

TEST_F(AlertBackgroundTest, TheViewShowsEachPictureItsBackgroundIsGiven) {
    auto alert = makeViewController<Alert>();
    auto view = WUISAlertBackgroundView::create({0, 0, 40, 40});
    EXPECT_FALSE(view->image()) << "black until there is a picture";
    EXPECT_EQ(view->backgroundColor(), Color::black());
    // The view is wired before there is a provider, so the red picture below can reach it only
    // through the background's change, not through a first read here.
    view->setAlertBackground(alert->background());
    auto red = std::make_shared<Still>(0xFFFF0000u), green = std::make_shared<Still>(0xFF00FF00u);
    // One call has to reach two listeners: the view, which takes the new picture, and the alert,
    // whose counter goes from 0 to 1.
    alert->background()->setBackgroundProvider(red);
    EXPECT_EQ(view->image(), red->picture);
    EXPECT_EQ(alert->changes, 1) << "the alert hears of it too";
    alert->background()->setBackgroundProvider(green);
    EXPECT_EQ(view->image(), green->picture);
    auto surface = renderView(*view, RenderOptions{.scale = 1});
    // The surface is dereferenced next, so the test stops here if rendering gave none.
    ASSERT_TRUE(surface);
    // Over the whole view, dimmed on the black.
    const uint32_t p = surface->at(20, 20);
    EXPECT_EQ(p >> 24, 0xFFu);
    // Green is 255 in the picture and is drawn at the picture alpha over black, so what remains is
    // 255 times that alpha. The 2 allows for rounding.
    EXPECT_NEAR(double((p >> 8) & 0xFF), 255 * WUISAlertBackgroundView::kPictureAlpha, 2);
    EXPECT_EQ((p >> 16) & 0xFF, 0u);
    EXPECT_EQ(p & 0xFF, 0u);
    // Taking the provider away must clear the picture, not leave the green one showing.
    alert->background()->setBackgroundProvider(nullptr);
    EXPECT_FALSE(view->image());
}

// A background view that nobody wires takes the background of the alert it is shown in.
TEST_F(AlertBackgroundTest, AViewInAnAlertsViewFindsThatAlertsBackgroundOnceInAWindow) {
    auto alert = makeViewController<Alert>();
    auto red = std::make_shared<Still>(0xFFFF0000u);
    alert->background()->setBackgroundProvider(red);
    auto inner = View::create({0, 0, 40, 40});
    auto view = WUISAlertBackgroundView::create({0, 0, 40, 40});
    inner->addSubview(view);
    alert->view()->addSubview(inner);
    // The view already sits two levels below the alert's view, but being in that tree is not
    // enough: the search waits for a window.
    EXPECT_FALSE(view->alertBackground());
    auto window = Window::create();
    // Entering the window starts the search, and the provider set long before must be picked up
    // with no further change to announce it.
    window->addSubview(alert->view());
    EXPECT_EQ(view->alertBackground(), alert->background());
    EXPECT_EQ(view->image(), red->picture);
}

}  // namespace
}  // namespace kestros::ui
