#pragma once

// Two views that draw the battery level as a ring. WLXBatteryLevelRingView is a plain ring (a
// gutter and a level arc whose colour switches at a threshold) that the charging alert puts around
// its picture. WLXBatteryLevelView is a self-scaling gauge (a dark disc, a faint full circle, a red
// level arc in sixtieths and a centred percentage) whose flat picture the low-battery alert uses
// as its icon. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace whirlex {

// One arc as the views draw it: angles in radians, clockwise on screen.
struct WLXBatteryArc {
    kestros::ui::Point center;
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    double lineWidth = 0;
    kestros::ui::Color color;
};

class WLXBatteryLevelRingView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXBatteryLevelRingView> create(const kestros::ui::Rect& frame);

    float ringWidth() const { return ringWidth_; }
    const kestros::ui::Color& gutterColor() const { return gutterColor_; }
    const kestros::ui::Color& lowBatteryLevelRingColor() const { return lowColor_; }
    const kestros::ui::Color& regularBatteryLevelRingColor() const { return regularColor_; }
    float lowBatteryThreshold() const { return lowBatteryThreshold_; }
    float batteryLevel() const { return batteryLevel_; }
    // A value equal to the current one (for numbers: within 2^-23) asks for no redrawing.
    void setRingWidth(float w);
    void setGutterColor(const kestros::ui::Color& c);
    void setLowBatteryLevelRingColor(const kestros::ui::Color& c);
    void setRegularBatteryLevelRingColor(const kestros::ui::Color& c);
    void setLowBatteryThreshold(float t);
    void setBatteryLevel(float level);

    // Draws the gutter and the level arc into the view's layer.
    void drawRect(const kestros::ui::Rect& rect);
    void layoutSubviews() override;
    // The gutter and the arc of the last drawing, and how often redrawing was asked for.
    const std::vector<WLXBatteryArc>& lastDrawing() const { return lastDrawing_; }
    int redrawRequests() const { return redrawRequests_; }
    std::string className() const override { return "WLXBatteryLevelRingView"; }

protected:
    explicit WLXBatteryLevelRingView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setNeedsDisplay();

    float ringWidth_ = 0;
    kestros::ui::Color gutterColor_ = kestros::ui::Color::clear();
    kestros::ui::Color lowColor_ = kestros::ui::Color::clear();
    kestros::ui::Color regularColor_ = kestros::ui::Color::clear();
    float lowBatteryThreshold_ = 0;
    float batteryLevel_ = 0;
    bool needsDisplay_ = true;
    int redrawRequests_ = 0;
    std::vector<WLXBatteryArc> lastDrawing_;
};

// The six sizing curves: straight lines through two points, evaluated at the gauge's diameter.
struct WLXBatteryLevelCurve {
    double x0, y0, x1, y1;
    double operator()(double d) const { return y0 + (d - x0) * (y1 - y0) / (x1 - x0); }
};

class WLXBatteryLevelView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXBatteryLevelView> create(const kestros::ui::Rect& frame, float capacity);

    float level() const { return level_; }
    // Clamped to 0..1; the arc and the label follow.
    void setLevel(float level);
    void layoutSubviews() override;
    // A flat picture of the gauge at the main screen's scale.
    kestros::ui::ImagePtr image();

    // What the gauge draws: the disc (its fill colour), the faint circle and the level arc.
    const WLXBatteryArc& discArc() const { return disc_; }
    const WLXBatteryArc& backgroundArc() const { return background_; }
    const WLXBatteryArc& levelArc() const { return arc_; }
    kestros::ui::Color discFill() const { return discFill_; }
    const std::shared_ptr<kestros::ui::Label>& valueLabel() const { return valueLabel_; }
    double radius() const { return radius_; }
    double innerRadius() const { return innerRadius_; }
    double lineWidth() const { return lineWidth_; }
    bool isCompactDevice() const { return compact_; }
    const kestros::ui::Font& valueFont() const { return valueFont_; }
    const kestros::ui::Font& percentFont() const { return percentFont_; }

    // The percent text of a level in the current locale (0.42 -> "42%"), rounding half up.
    static std::string percentText(float level);
    // The locale's percent symbol and whether it comes before the digits.
    static std::string percentSymbol();
    static bool percentSymbolFirst();
    static void setPercentFormatForTests(std::string symbol, bool symbolFirst);
    std::string className() const override { return "WLXBatteryLevelView"; }

protected:
    explicit WLXBatteryLevelView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp(float capacity);
    void _updateArc();
    void _updateLabel();
    void redraw();
    double r(double x) const;

    double scale_ = 2;
    bool compact_ = false;
    const WLXBatteryLevelCurve* numberFontPoints_ = nullptr;
    const WLXBatteryLevelCurve* numberBaselinePoints_ = nullptr;
    const WLXBatteryLevelCurve* numberKerning_ = nullptr;
    const WLXBatteryLevelCurve* percentKerning_ = nullptr;
    const WLXBatteryLevelCurve* fontHeightFudge_ = nullptr;
    const WLXBatteryLevelCurve* discFade_ = nullptr;
    double radius_ = 0, innerRadius_ = 0, lineWidth_ = 0;
    double numberFontPointsValue_ = 0;
    kestros::ui::Font valueFont_, percentFont_;
    kestros::ui::Color discFill_;
    WLXBatteryArc disc_, background_, arc_;
    std::shared_ptr<kestros::ui::Label> valueLabel_;
    float level_ = 0;
};

}  // namespace whirlex
