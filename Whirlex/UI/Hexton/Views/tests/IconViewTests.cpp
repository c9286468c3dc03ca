// Icon views: where the image lives, the deletion badge under the app-removal restriction, drags,
// the download pie and its cache, the icon generator and the zoom's host view animator.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconGenerator.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconViewHostViewAnimator.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

// Sides are in points at scale 2: a side of 20 gives a surface of 40 by 40 pixels.
ui::ImagePtr solidImage(double side, ui::Color c) {
    ui::ImageContext ctx({side, side}, false, 2);
    ctx.fillRect({0, 0, side, side}, c);
    return ctx.image();
}

// Takes points, converts them to pixels by the image's scale and truncates, so (15, 0.5) at scale
// 2 reads pixel (30, 1). Alpha is the top byte of the 32-bit pixel. The point must lie inside the
// image, as nothing here checks it.
uint8_t alphaAt(const ui::Image& image, double x, double y) {
    const auto& s = image.surface();
    return uint8_t(s.at(int(x * image.scale()), int(y * image.scale())) >> 24);
}

// Compares whole pixels and not just their alpha, so a transparent pixel that still carried colour
// would not count as clear.
bool allClear(const ui::Image& image) {
    for (uint32_t p : image.surface().pixels)
        if (p != 0) return false;
    return true;
}

// Fixture for the icon views, whose tests change process-wide state: the restriction's value
// provider, the pie image cache and the screen variant. TearDown() puts all three back so that no
// test depends on the one before it.
class IconViewTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The providers set by the tests capture local variables by reference, so none may stay
        // installed once the test body has returned.
        WLXAppRemovalRestriction::setValueProviderForTests(nullptr);
        WLXUIApplicationIconDownloadProgressView::resetPieImagesForTests();
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // Which layers hold the image: own, jiggle, proxy.
    std::tuple<bool, bool, bool> holders(const WLXUIApplicationIconView& v) {
        // The jiggle view and the proxy view exist only in their own modes, so each is checked
        // before its layer is read. The tests expect exactly one of the three to be true at a
        // time.
        return {v.layer()->contents() != nullptr, v.jiggleView() && v.jiggleView()->layer()->contents(),
                v.iconProxyView() && v.iconProxyView()->layer()->contents()};
    }
};

TEST_F(IconViewTest, SizesFollowTheDeviceAndTheScreen) {
    EXPECT_EQ(WLXUIIconView::defaultIconSize(), 40);
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    EXPECT_EQ(WLXUIIconView::centerIconDiameter(), 36);
    ui::Rect b = ui::Screen::main().bounds();
    // The largest zoom is the screen's diagonal, the smallest diameter at which a circle centred
    // on the screen covers its corners.
    EXPECT_NEAR(WLXUIIconView::maximumZoomDiameter(), std::hypot(b.width(), b.height()), 1e-4);
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
    EXPECT_EQ(WLXUIIconView::centerIconDiameter(), 40);
    EXPECT_EQ(WLXUIIconView::create()->unscaledIconSize(), 40);
}

TEST_F(IconViewTest, TheImageLivesInExactlyOneLayer) {
    // Created as deletable, so jiggling also brings up the badge and the way out of jiggling has
    // to wait for it to go.
    auto v = WLXUIApplicationIconView::create(solidImage(48, ui::Color::rgb(1, 0, 0)), true);
    EXPECT_EQ(v->bounds().size, (ui::Size{48, 48}));
    EXPECT_EQ(v->center(), (ui::Point{0, 0}));
    EXPECT_EQ(v->unscaledIconSize(), 48);
    EXPECT_EQ(holders(*v), std::make_tuple(true, false, false));

    v->setJiggling(true);
    EXPECT_EQ(holders(*v), std::make_tuple(false, true, false));
    EXPECT_TRUE(v->jiggleView()->isJiggling());
    // Replacing the image while jiggling must reach the layer that currently holds it, and the
    // jiggle view takes the new size of 44.
    v->setIcon(solidImage(44, ui::Color::rgb(0, 1, 0)));
    EXPECT_EQ(v->jiggleView()->bounds().size, (ui::Size{44, 44}));
    EXPECT_EQ(holders(*v), std::make_tuple(false, true, false)) << "a new image while jiggling";

    v->setJiggling(false);
    EXPECT_FALSE(v->jiggleView()->isJiggling()) << "stopped at once";
    // The jiggle view carries the badge, so it outlives the motion until the badge's shrinking
    // animation has ended. Only then does the image return to the icon's own layer.
    run(400ms);  // the badge shrinks away first
    EXPECT_FALSE(v->jiggleView());
    EXPECT_FALSE(v->deleteAppButton());
    EXPECT_EQ(holders(*v), std::make_tuple(true, false, false));

    v->prepareForAnimationZoom();
    EXPECT_EQ(holders(*v), std::make_tuple(false, false, true));
    ASSERT_TRUE(v->maskImageView());
    EXPECT_TRUE(v->maskImageView()->image()) << "our own mask when the bundle has none";
    // During the zoom the proxy holds the image, so an alpha set on the icon has to be passed on
    // to it to be visible.
    v->setAlpha(0.3);
    EXPECT_DOUBLE_EQ(v->iconProxyView()->alpha(), 0.3);
    v->cleanupForAnimationZoom();
    EXPECT_EQ(holders(*v), std::make_tuple(true, false, false));
    EXPECT_FALSE(v->maskImageView());
    v->cleanupForAnimationZoom();  // nothing prepared: nothing to do
}

TEST_F(IconViewTest, TheDeletionBadgeFollowsTheAppRemovalRestriction) {
    struct Case {
        const char* name;
        int setting;
        bool deletable;
        bool badge;
    };
    // The badge needs a deletable app and a setting other than 2. Unset counts as allowed, and the
    // last row shows that a permissive setting does not make an undeletable app removable.
    const Case cases[] = {
        {"unset", 0, true, true},
        {"explicitly allowed", 1, true, true},
        {"explicitly disallowed", 2, true, false},
        {"not deletable", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WLXAppRemovalRestriction::setValueProviderForTests([&] { return c.setting; });
        auto v = WLXUIApplicationIconView::create(solidImage(40, ui::Color::black()), c.deletable);
        v->setJiggling(true);
        ASSERT_EQ(bool(v->deleteAppButton()), c.badge);
        if (!c.badge) continue;
        auto badge = v->deleteAppButton();
        EXPECT_EQ(badge->frame(), (ui::Rect{0, 0, 13, 13}));
        EXPECT_EQ(badge->superview(), v->jiggleView());
        EXPECT_TRUE(badge->image());
        EXPECT_TRUE(badge->transform().isIdentity()) << "animating from 0.01 to the identity";
        // The transform is already the identity when the animation starts; only the presentation
        // layer still shows 0.01 and grows to 1. The removal below is the mirror image, with the
        // transform itself at 0.01 while the badge shrinks.
        EXPECT_NEAR(badge->layer()->presentation().transform.affine().a, 0.01, 1e-6);
        run(400ms);
        EXPECT_NEAR(badge->layer()->presentation().transform.affine().a, 1, 1e-9);
    }

    // The restriction arriving while the badge shows: it shrinks away and goes.
    int setting = 0;
    WLXAppRemovalRestriction::setValueProviderForTests([&] { return setting; });
    auto v = WLXUIApplicationIconView::create(solidImage(40, ui::Color::black()), true);
    v->setJiggling(true);
    // This reference keeps the badge alive after the icon has dropped it, so its superview can
    // still be examined at the end.
    auto badge = v->deleteAppButton();
    ASSERT_TRUE(badge);
    setting = 2;
    // Shrinking starts here but the button is not removed yet, which is why its absence is checked
    // only after the animation has had time to finish.
    v->updateDeletionIcon();
    EXPECT_NEAR(badge->transform().a, 0.01, 1e-9);
    run(400ms);
    EXPECT_FALSE(v->deleteAppButton());
    EXPECT_FALSE(badge->superview());
}

TEST_F(IconViewTest, LayoutAttributesPlaceTheIconUnlessItIsDragged) {
    auto v = WLXUIApplicationIconView::create(solidImage(40, ui::Color::black()), true);
    v->applyLayoutAttributes(WLXHexLayoutAttributes::make(30, -12, 20));
    EXPECT_EQ(v->diameter(), 20);
    EXPECT_EQ(v->layer()->position(), (ui::Point{30, -12}));
    // The diameter is reached by scaling and not by resizing: 20 over the unscaled 40 gives 0.5.
    EXPECT_EQ(v->layer()->transform(), ui::Transform3D::scale(0.5, 0.5, 1));

    v->setJiggling(true);
    v->beginDraggingAtPoint({50, 60});
    EXPECT_TRUE(v->isDragging());
    EXPECT_FALSE(v->jiggleView()->isJiggling()) << "paused while dragged";
    EXPECT_EQ(v->center(), (ui::Point{50, 60}));
    // The lift multiplies the layout scale instead of replacing it: 0.5 times 1.6 is 0.8.
    EXPECT_EQ(v->layer()->transform(), ui::Transform3D::scale(0.8, 0.8, 1)) << "lifted by 1.6";
    EXPECT_DOUBLE_EQ(v->alpha(), 0.9);
    v->dragToPoint({70, 80});
    EXPECT_EQ(v->center(), (ui::Point{70, 80}));
    // Were these attributes applied, a layout pass during the drag would pull the icon from under
    // the finger. Position and diameter both keep their former values.
    v->applyLayoutAttributes(WLXHexLayoutAttributes::make(0, 0, 40));
    EXPECT_EQ(v->center(), (ui::Point{70, 80})) << "ignored while dragging";
    EXPECT_EQ(v->diameter(), 20);

    // The new position and full alpha are set at once, while the jiggle waits for the drop
    // animation to end.
    v->endDraggingToLayoutAttributes(WLXHexLayoutAttributes::make(10, 10, 40));
    EXPECT_FALSE(v->isDragging());
    EXPECT_EQ(v->layer()->position(), (ui::Point{10, 10}));
    EXPECT_DOUBLE_EQ(v->alpha(), 1);
    EXPECT_FALSE(v->jiggleView()->isJiggling()) << "not before the drop has settled";
    run(700ms);
    EXPECT_TRUE(v->jiggleView()->isJiggling()) << "the drop resumes the jiggle";
}

TEST_F(IconViewTest, ProgressOnlyGrowsAndRedrawsOnTheNextTickAfterAChange) {
    auto icon = WLXUIApplicationIconView::create(solidImage(40, ui::Color::black()), false);
    icon->setupProgressView();
    auto p = icon->progressView();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->superview(), icon);
    EXPECT_TRUE(p->hasAnimator());
    // The displayed fraction starts at 0.005 and not at 0, so it already differs from the last
    // drawn value and the first tick has something to draw.
    EXPECT_FLOAT_EQ(p->displayedFraction(), 0.005f);
    run(70ms);
    EXPECT_EQ(p->drawCount(), 1) << "a new view redraws on its first tick (0.005 against 0)";
    EXPECT_TRUE(p->layer()->contents());
    run(200ms);
    EXPECT_EQ(p->drawCount(), 1) << "no change, no drawing";

    // Three kinds of value are ignored: above 1, below 0, and inside the range but smaller than
    // what is already shown (0.004 against 0.005). None of them causes a redraw in the 200 ms that
    // follow.
    for (double f : {1.2, -0.1, 0.004}) {
        icon->updateDownloadProgress(f);
        EXPECT_FLOAT_EQ(p->displayedFraction(), 0.005f) << f;
    }
    run(200ms);
    EXPECT_EQ(p->drawCount(), 1);
    icon->updateDownloadProgress(0.4);
    // Progress never goes backwards, so 0.3 after 0.4 is dropped. Both calls fall before the next
    // tick, and the count rises by just one, from 1 to 2.
    icon->updateDownloadProgress(0.3);
    EXPECT_FLOAT_EQ(p->displayedFraction(), 0.4f);
    run(70ms);
    EXPECT_EQ(p->drawCount(), 2);

    icon->setJiggling(true);
    EXPECT_EQ(p->superview(), icon->jiggleView()) << "the pie moves with the image";
    // Must stop the animator as well as detach the view; p still holds the view here, so both can
    // be checked after the icon has let go of it.
    icon->cleanupDownloadProgressView();
    EXPECT_FALSE(icon->progressView());
    EXPECT_FALSE(p->hasAnimator());
    EXPECT_FALSE(p->superview());
}

TEST_F(IconViewTest, PieImagesAreKeyedByWholePercentAndDrawnForTheirKey) {
    using P = WLXUIApplicationIconDownloadProgressView;
    // The key is the percentage rounded to the nearest whole number: 99.6 becomes 100 and 99.4
    // becomes 99.
    EXPECT_EQ(P::pieImageKey(0.996f), 100u);
    EXPECT_EQ(P::pieImageKey(0.994f), 99u);
    EXPECT_EQ(P::pieImageKey(0.0f), 0u);
    // Whichever of 0.996 and 1.0 comes first, the 100 % image is the empty one.
    for (bool nearFirst : {true, false}) {
        // The cache is emptied for each order, otherwise the second round would merely find the
        // image drawn in the first. If an image were drawn from the fraction instead of its key,
        // 0.996 coming first would leave a thin sector in the cache for 1.0 as well.
        P::resetPieImagesForTests();
        auto first = P::pieImageAtFraction(nearFirst ? 0.996f : 1.0f);
        auto second = P::pieImageAtFraction(nearFirst ? 1.0f : 0.996f);
        // Compares pointers: both fractions must get the very same cached image.
        EXPECT_EQ(first, second);
        // At 100 % even the ring is gone, not only the sector.
        EXPECT_TRUE(allClear(*first)) << (nearFirst ? "0.996 first" : "1.0 first");
    }

    // At one half the right side is clear and the left side still painted. Distances are from the
    // centre (20, 20): (20, 1.5) is 18.5 away and on the ring, (20, 5) is 15 away and in the gap
    // between 14 and 17, (13, 20) lies in the remaining sector, (27, 20) in the finished half, and
    // (1, 1) is about 27 away, outside everything.
    auto half = P::pieImageAtFraction(0.5f);
    EXPECT_EQ(half->size(), (ui::Size{40, 40}));
    EXPECT_EQ(half->scale(), 2);
    struct Pixel {
        double x, y;
        bool painted;
    };
    // Ring between radius 17 and 20; the sector of radius 14 covers what is still to come.
    for (const Pixel& px : {Pixel{20, 1.5, true}, Pixel{20, 5, false}, Pixel{13, 20, true}, Pixel{27, 20, false},
                            Pixel{18, 26, true}, Pixel{22, 26, false}, Pixel{1, 1, false}})
        EXPECT_EQ(alphaAt(*half, px.x, px.y) > 100, px.painted) << px.x << "," << px.y;
    auto quarter = P::pieImageAtFraction(0.25f);
    // Right of and above the centre, thus in the first quarter after twelve; the next two points
    // lie in the upper left and lower right quarters, which are still to come.
    EXPECT_LT(alphaAt(*quarter, 27, 13), 100) << "downloaded: the quarter clockwise from twelve";
    EXPECT_GT(alphaAt(*quarter, 13, 13), 100);
    EXPECT_GT(alphaAt(*quarter, 27, 27), 100);
    EXPECT_GT(alphaAt(*P::pieImageAtFraction(0.0f), 27, 13), 100) << "nothing downloaded: the whole disc";

    P::resetPieImagesForTests();
    // 1001 fractions fall on the keys 0 to 100, which makes 101 images.
    for (int i = 0; i <= 1000; ++i) P::pieImageAtFraction(float(i) / 1000);
    EXPECT_EQ(P::pieImagesDrawn(), 101u) << "at most one image per percent";
    EXPECT_EQ(P::pieImagesMemoryPool().label(), "iconProgressPieImages");
    // 40 points at scale 2 are 80 pixels a side, at 4 bytes each: 25600 bytes per image.
    EXPECT_EQ(P::pieImagesMemoryPool().slotLength(), 80u * 80u * 4u);
}

TEST_F(IconViewTest, GeneratorReadsCachedIconDataAndCropsToACircle) {
    auto dir = kestros::root::path("/var/mobile/Library/Caches/com.quillon.IconsCache");
    std::filesystem::create_directories(dir);
    auto red = solidImage(20, ui::Color::rgb(1, 0, 0));
    // The weather icon exists only as a regular file and the maps icon only as a placeholder, so
    // the cases below show that neither kind stands in for the other.
    ASSERT_TRUE(ui::writePNG(red->surface(), dir / "com.example.weather.42.png"));
    ASSERT_TRUE(ui::writePNG(red->surface(), dir / "com.example.maps.placeholder.42.png"));
    {
        // The inner scope closes the stream, so the contents are on disk before the generator
        // reads them.
        std::ofstream bad(dir / "com.example.broken.42.png");
        bad << "not an image";
    }
    struct Case {
        std::string bundle;
        bool placeholder;
        bool found;
    };
    // The identifier with "../" would lead back to the existing weather file if it were simply
    // joined to the directory, so a null result shows that the identifier itself is refused. A
    // file that cannot be decoded and an empty identifier give null too.
    const Case cases[] = {
        {"com.example.weather", false, true},     {"com.example.weather", true, false},
        {"com.example.maps", true, true},         {"com.example.maps", false, false},
        {"com.example.broken", false, false},     {"../IconsCache/com.example.weather", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        auto image = WLXUIApplicationIconGenerator::iconImageForApplication(c.bundle, c.placeholder);
        EXPECT_EQ(bool(image), c.found) << c.bundle << " " << c.placeholder;
        if (image) {
            // The file holds 40 by 40 pixels, so a size of 20 points means it was loaded at scale
            // 2.
            EXPECT_EQ(image->size(), (ui::Size{20, 20}));
        }
    }

    auto round = WLXUIApplicationIconGenerator::resizeImage(*solidImage(40, ui::Color::rgb(0, 0, 1)), {30, 30});
    EXPECT_EQ(round->size(), (ui::Size{30, 30}));
    EXPECT_EQ(alphaAt(*round, 15, 15), 255);
    // The oval has radius 15 around (15, 15). The point (1, 1) is almost 20 away and cut off,
    // while (15, 0.5) is 14.5 away and stays opaque.
    EXPECT_EQ(alphaAt(*round, 1, 1), 0) << "outside the oval";
    EXPECT_EQ(alphaAt(*round, 15, 0.5), 255) << "the oval touches the edges";
}

TEST_F(IconViewTest, HostViewAnimatorFadesTheIconIntoTheGrowingSnapshot) {
    auto container = ui::View::create(ui::Screen::main().bounds());
    auto field = ui::View::create(ui::Screen::main().bounds());
    container->addSubview(field);
    auto icon = WLXUIApplicationIconView::create(solidImage(40, ui::Color::black()), false);
    field->addSubview(icon);
    icon->applyLayoutAttributes(WLXHexLayoutAttributes::make(60, 80, 30));
    auto snapshot = ui::View::create(ui::Screen::main().bounds());
    auto other = ui::View::create();
    // With the field and this sibling already in the container, being first among the subviews
    // really means lying behind both.
    container->addSubview(other);

    WLXUIApplicationIconViewHostViewAnimator animator;
    animator.prepareForAnimation(icon, snapshot, container, true);
    auto wrapper = animator.snapShotContainer();
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(container->subviews().front(), wrapper) << "inserted at the back";
    EXPECT_EQ(snapshot->superview(), wrapper);
    EXPECT_TRUE(icon->iconProxyView()) << "the icon is prepared for the zoom";
    EXPECT_EQ(animator.iconStartDiameter(), 30) << "zooming up starts from the icon's diameter";

    // The wrapper starts scaled so that the full screen height shrinks to the icon's diameter of
    // 30.
    double h = ui::Screen::main().bounds().height(), a = 30 / h;
    struct Frame {
        float p;
        double iconAlpha;
    };
    // The icon fades twice as fast as the snapshot appears: its alpha is 1 - 2p, held at 0 from
    // the midpoint on, while the wrapper's alpha is p. The scale runs linearly from a to 1, so at
    // 0.5 it is halfway between them.
    for (const Frame& f : {Frame{0, 1}, Frame{0.25f, 0.5}, Frame{0.5f, 0}, Frame{0.8f, 0}, Frame{1, 0}}) {
        animator.setupSingleFrameOfAnimation(f.p);
        EXPECT_NEAR(icon->alpha(), f.iconAlpha, 1e-6) << f.p;
        EXPECT_NEAR(wrapper->alpha(), f.p, 1e-6);
        EXPECT_NEAR(wrapper->transform().a, a + (1 - a) * f.p, 1e-5);
        // The wrapper grows about the icon's place in the layout in every frame and does not drift
        // towards the screen's centre.
        EXPECT_EQ(wrapper->center(), (ui::Point{60, 80}));
    }
    animator.cleanupAfterAnimation();
    EXPECT_FALSE(wrapper->superview());
    EXPECT_FALSE(snapshot->superview());
    EXPECT_FALSE(icon->iconProxyView());
    // The last frame left the icon at alpha 0, so cleanup has to bring it back or the icon would
    // stay invisible in the field.
    EXPECT_DOUBLE_EQ(icon->alpha(), 1);

    WLXUIApplicationIconViewHostViewAnimator down;
    down.prepareForAnimation(icon, snapshot, container, false);
    // Zooming down takes the diameter of a centred icon and not the icon's current one, which is
    // still 30 from the layout above.
    EXPECT_EQ(down.iconStartDiameter(), WLXUIIconView::centerIconDiameter());
    EXPECT_DOUBLE_EQ(down.snapShotContainer()->alpha(), 1) << "zooming down starts full screen";
    down.cleanupAfterAnimation();
}

}  // namespace
}  // namespace whirlex
