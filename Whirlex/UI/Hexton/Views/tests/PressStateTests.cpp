// Press states over a uniform test layout: the pressed icon shrinks and its rings lean in on the
// spring, release springs back, stacked presses, clean-up order and the display link's life.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Whirlex/UI/Hexton/Views/WLXPressStateApplier.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using WLX::Hex;
using namespace std::chrono_literals;

// A field of 36-point icons on a 24-point hex side, shifted by a scroll offset; each frame it
// lays out every hex within four rings of the origin as the field does.
class TestField : public WLXPressStateApplierDelegate {
public:
    WLXHexLayoutAttributes originalLayoutAttributesForHex(Hex h) override {
        return WLXHexLayoutAttributes::make(24 * h.planeX() - offsetX, 24 * h.planeY(), 36);
    }
    void pressStateApplierDidUpdate() override {
        ++frames;
        layoutPass();
    }
    void layoutPass() {
        applier->prepareForLayout();
        shown.clear();
        shown[Hex()] = attributes(Hex());
        WLX::HexSpiralIterator it(Hex(), 60);
        for (auto s = it.next(); s.valid; s = it.next()) shown[s.hex] = attributes(s.hex);
        applier->cleanupAfterLayout();
    }
    WLXHexLayoutAttributes attributes(Hex h) {
        return applier->isEnabledForHex(h) ? applier->layoutAttributesForHex(h) : originalLayoutAttributesForHex(h);
    }

    WLXPressStateApplier* applier = nullptr;
    float offsetX = 0;
    int frames = 0;
    struct Less {
        bool operator()(const Hex& a, const Hex& b) const { return a.q != b.q ? a.q < b.q : a.r < b.r; }
    };
    std::map<Hex, WLXHexLayoutAttributes, Less> shown;
};

class PressStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        applier = WLXPressStateApplier::create();
        field = std::make_shared<TestField>();
        field->applier = applier.get();
        applier->setDelegate(field);
    }
    void TearDown() override {
        applier.reset();
        DeviceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    WLXHexLayoutAttributes shown(Hex h) { return field->shown.at(h); }
    WLXHexLayoutAttributes layout(Hex h) { return field->originalLayoutAttributesForHex(h); }

    std::shared_ptr<WLXPressStateApplier> applier;
    std::shared_ptr<TestField> field;
};

TEST_F(PressStateTest, APressShrinksTheIconAndDrawsInTwoRingsOnTheSpring) {
    // Mass 3, stiffness 1000, damping 500: within 0.015 of the end after 2.081 s.
    EXPECT_NEAR(applier->springDuration(), 2.081, 1e-3);
    const Hex p(1, 0);
    applier->setPressedHex(p);
    EXPECT_TRUE(applier->isEnabled());
    EXPECT_TRUE(applier->hasDisplayLink());
    EXPECT_EQ(applier->pressStates().size(), 1u);

    run(100ms);
    ASSERT_GT(field->frames, 0);
    struct Golden {
        double seconds, progress;
    };
    for (const Golden& g : {Golden{0.05, 0.085026}, Golden{0.1, 0.173112}, Golden{0.5, 0.632093}, Golden{1.0, 0.866309}})
        EXPECT_NEAR(applier->springProgress(g.seconds / applier->springDuration()), g.progress, 1e-5);
    // 0.1 s into the press (the frames fall on the 60 Hz grid).
    double f = applier->springProgress(0.1 / applier->springDuration());
    EXPECT_NEAR(shown(p).diameter(), 36 + (36 * 0.884 - 36) * f, 0.05);

    run(2900ms);
    // Settled: the table of targets, hex by hex.
    struct Case {
        Hex h;
        double pull;      // share of the distance to the pressed centre kept
        double diameter;  // factor
        bool enabled;
    };
    const Case cases[] = {
        {{1, 0}, 1, 0.884, true},    {{2, 0}, 0.961, 0.97, true},  {{1, -1}, 0.961, 0.97, true},
        {{0, 1}, 0.961, 0.97, true}, {{3, 0}, 0.99, 1, true},      {{-1, 0}, 0.99, 1, true},
        {{2, -2}, 0.99, 1, true},    {{4, 0}, 1, 1, false},        {{-2, 0}, 1, 1, false},
        {{1, 3}, 1, 1, false},
    };
    const double eps = 0.015 * 4.2;  // the spring's epsilon of the largest move
    auto pc = layout(p);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.h.description());
        auto a = layout(c.h), s = shown(c.h);
        EXPECT_EQ(applier->isEnabledForHex(c.h), c.enabled);
        EXPECT_NEAR(s.centerX(), pc.centerX() + c.pull * (a.centerX() - pc.centerX()), eps);
        EXPECT_NEAR(s.centerY(), pc.centerY() + c.pull * (a.centerY() - pc.centerY()), eps);
        EXPECT_NEAR(s.diameter(), 36 * c.diameter, eps);
        if (!c.enabled) {
            EXPECT_EQ(s, a) << "three rings away: the layout's own answer";
        }
    }

    // Release: back to the layout; the press leaves one pass after the spring's duration.
    applier->clearPressedHex();
    double released = kestros::ui::mediaTime();
    run(2s);
    EXPECT_EQ(applier->pressStates().size(), 1u) << "still springing back";
    while (kestros::ui::mediaTime() < released + applier->springDuration() + 0.05) run(10ms);
    EXPECT_TRUE(applier->pressStates().empty());
    EXPECT_FALSE(applier->hasDisplayLink());
    EXPECT_FALSE(applier->isEnabledForHex(p));
    for (const auto& c : cases) {
        auto s = applier->layoutAttributesForHex(c.h);
        EXPECT_EQ(s, layout(c.h));
    }
    int frames = field->frames;
    run(1s);
    EXPECT_EQ(field->frames, frames) << "idle: no display link";
}

TEST_F(PressStateTest, ASecondPressReleasesTheFirstAndBothAnimateAtOnce) {
    applier->setPressedHex({1, 0});
    run(50ms);
    double firstStart = applier->pressStates().front().startTime;
    applier->setPressedHex({2, 0});
    ASSERT_EQ(applier->pressStates().size(), 2u);
    const auto& first = applier->pressStates().front();
    EXPECT_TRUE(first.isReversed);
    EXPECT_FALSE(applier->pressStates().back().isReversed);
    EXPECT_GT(first.reverseTime, firstStart);

    // Hex (1, 0) lies in both: the second press starts from what the first made of it.
    field->layoutPass();
    auto one = applier->layoutAttributesForHex({1, 0});
    auto alone = layout({1, 0});
    EXPECT_LT(one.diameter(), 36) << "the first press is still partly there";
    EXPECT_NE(one, alone);

    // The first leaves once settled; the second stays while held.
    run(2200ms);
    ASSERT_EQ(applier->pressStates().size(), 1u);
    EXPECT_EQ(applier->pressStates().front().hex, (Hex{2, 0}));
    EXPECT_FALSE(applier->isEnabledForHex({-1, 0})) << "only the first press reached it";
    EXPECT_TRUE(applier->isEnabledForHex({4, 0})) << "two rings from the second";
}

TEST_F(PressStateTest, PressesFollowTheLayoutWhenTheFieldScrollsUnderThem) {
    applier->setPressedHex({0, 0});
    run(3s);
    field->offsetX = 10;
    field->layoutPass();
    auto s = shown({1, 0});
    auto a = layout({1, 0}), p = layout({0, 0});
    EXPECT_NEAR(s.centerX(), p.centerX() + 0.961 * (a.centerX() - p.centerX()), 0.07);
    EXPECT_NEAR(applier->pressStates().front().pressedHexAttributes.centerX(), -10, 1e-6);
}

TEST_F(PressStateTest, WithoutADelegateEveryHexIsAllZeroAndUnchanged) {
    applier->setDelegate({});
    applier->setPressedHex({0, 0});
    clock().advance(100ms);
    applier->prepareForLayout();
    EXPECT_EQ(applier->layoutAttributesForHex({0, 0}), WLXHexLayoutAttributes{});
    EXPECT_EQ(applier->layoutAttributesForHex({1, 0}), WLXHexLayoutAttributes{});
}

}  // namespace
}  // namespace whirlex
