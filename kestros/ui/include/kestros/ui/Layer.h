#pragma once

// The retained render tree. Each view owns one layer; standalone layers can be added below any
// view's layer. Geometry: a layer's position is the point of its superlayer's bounds space where
// its anchor point sits; its frame is derived from position, anchor point, bounds size and
// transform.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Animation.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Text.h"

namespace kestros::ui {

class Image;
class View;
class Layer;
using LayerPtr = std::shared_ptr<Layer>;

// A piece of text in one font and colour.
struct StyledRun {
    std::string text;
    Font font;
    Color color;
    bool operator==(const StyledRun&) const = default;
};

// One laid-out line of attributed text: its runs, and its size in the fonts' metrics.
struct StyledLine {
    std::vector<StyledRun> runs;
    double width = 0;
    double height = 0;
    bool operator==(const StyledLine&) const = default;
};

// What a label asks its layer to draw: the shaped lines of layout, placed in the bounds by the
// alignment and centred vertically. lines, font, color and styledLines describe the same text for
// inspection (styledLines only for attributed text).
struct TextContent {
    std::vector<std::string> lines;  // the text of each laid-out line
    Font font;
    Color color;
    TextAlignment alignment = TextAlignment::Left;
    std::vector<StyledLine> styledLines;
    std::shared_ptr<const text::TextLayout> layout;
};

// How layer contents fill the bounds.
enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, TopLeft };

// The animatable state of a layer.
struct LayerState {
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    Transform3D transform;
    double opacity = 1;
    double cornerRadius = 0;
    std::optional<Color> backgroundColor;
    double borderWidth = 0;
    Color borderColor = Color::black();
    // The part of the contents shown, in unit coordinates of the contents image (a sprite
    // sheet's frame).
    Rect contentsRect{0, 0, 1, 1};

    Rect frame() const;
};

// Key paths of the animatable properties.
namespace keys {
inline constexpr const char* kBounds = "bounds";
inline constexpr const char* kPosition = "position";
inline constexpr const char* kAnchorPoint = "anchorPoint";
inline constexpr const char* kTransform = "transform";
inline constexpr const char* kOpacity = "opacity";
inline constexpr const char* kCornerRadius = "cornerRadius";
inline constexpr const char* kBackgroundColor = "backgroundColor";
inline constexpr const char* kBorderWidth = "borderWidth";
inline constexpr const char* kContentsRect = "contentsRect";
}  // namespace keys

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerPtr create();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Model values.
    const LayerState& model() const { return model_; }
    Rect bounds() const { return model_.bounds; }
    void setBounds(const Rect& r);
    Point position() const { return model_.position; }
    void setPosition(Point p);
    Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point p);
    Rect frame() const { return model_.frame(); }
    // Sets position and bounds size so that frame() is r (exactly when the transform is identity).
    void setFrame(const Rect& r);
    const Transform3D& transform() const { return model_.transform; }
    void setTransform(const Transform3D& t);
    AffineTransform affineTransform() const { return model_.transform.affine(); }
    void setAffineTransform(const AffineTransform& t) { setTransform(Transform3D::fromAffine(t)); }
    double opacity() const { return model_.opacity; }
    void setOpacity(double o);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double r);
    const std::optional<Color>& backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> c);
    double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double w);
    Color borderColor() const { return model_.borderColor; }
    void setBorderColor(Color c) { model_.borderColor = c; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    // A frozen layer keeps presenting what it showed when it froze (recorded; the renderer draws
    // the tree as it is).
    bool isFrozen() const { return frozen_; }
    virtual void setFrozen(bool f);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m) { masksToBounds_ = m; }
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    // A rasterised layer is drawn with its sublayers into a bitmap of rasterizationScale pixels
    // per point, clipped to its bounds, and that bitmap is composited in its place (with the
    // layer's opacity and transform), as a fixed cost whatever the subtree holds.
    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool r) { shouldRasterize_ = r; }
    double rasterizationScale() const { return rasterizationScale_; }
    void setRasterizationScale(double s) { rasterizationScale_ = s; }

    // The part of the contents shown (unit rectangle of the image); animatable.
    Rect contentsRect() const { return model_.contentsRect; }
    void setContentsRect(const Rect& r);
    // A mask layer, in this layer's bounds space: only where the mask is opaque (by its alpha) is
    // this layer with its sublayers drawn. The mask is not a sublayer.
    const LayerPtr& mask() const { return mask_; }
    void setMask(LayerPtr mask) { mask_ = std::move(mask); }

    const std::shared_ptr<Image>& contents() const { return contents_; }
    void setContents(std::shared_ptr<Image> image) { contents_ = std::move(image); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) { contentMode_ = m; }
    const std::optional<TextContent>& text() const { return text_; }
    void setText(std::optional<TextContent> t) { text_ = std::move(t); }

    // Compositing recorded by name; the renderer draws the layer normally.
    const std::string& compositingFilter() const { return compositingFilter_; }
    void setCompositingFilter(std::string f) { compositingFilter_ = std::move(f); }
    const std::vector<std::string>& filters() const { return filters_; }
    void setFilters(std::vector<std::string> f) { filters_ = std::move(f); }
    const std::vector<std::string>& backgroundFilters() const { return backgroundFilters_; }
    void setBackgroundFilters(std::vector<std::string> f) { backgroundFilters_ = std::move(f); }

    // Tree.
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    LayerPtr superlayer() const { return superlayer_.lock(); }
    void addSublayer(const LayerPtr& l);
    void insertSublayer(const LayerPtr& l, size_t index);
    void insertSublayerAbove(const LayerPtr& l, const LayerPtr& sibling);
    void insertSublayerBelow(const LayerPtr& l, const LayerPtr& sibling);
    void removeFromSuperlayer();
    // The view that owns this layer, when it is a view's layer.
    std::shared_ptr<View> ownerView() const { return owner_.lock(); }
    bool isViewBacked() const { return viewBacked_; }

    // Animations. Adding under a key that is in use stops the old one (not finished). An empty
    // key gets a unique one. The animation is owned by the layer from now on; the process-wide
    // drag coefficient stretches its duration and delay.
    void addAnimation(const AnimationPtr& a, std::string key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    AnimationPtr animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }

    // The animation a change of the key makes inside an explicit transaction: by default a basic
    // animation from the presented value over the transaction's duration and curve; nullptr
    // changes at once. Subclasses answer for keys of their own.
    virtual AnimationPtr actionForKey(const std::string& key);

    // What is on screen now: the model with the running animations applied.
    LayerState presentation() const;
    AnimValue modelValue(const std::string& key) const;
    AnimValue presentationValue(const std::string& key) const;

    // Maps a point of this layer's bounds space into its superlayer's bounds space.
    AffineTransform transformToSuperlayer(bool presentation = false) const;

protected:
    Layer() = default;
    // Values of keys a subclass keeps itself (stroke ends, line width): false for unknown keys.
    virtual bool extraModelValue(const std::string& key, AnimValue& out) const { return false; }
    // A subclass's key changed from oldPresented to newValue: an implicit action may follow.
    void noteChange(const char* key, const AnimValue& oldPresented, const AnimValue& newValue);

private:
    friend class View;
    struct Entry;

    void change(const char* key, const AnimValue& newValue);
    void finishCheck(const std::string& key, const AnimationPtr& a);
    void stopEntry(Entry e, bool finished, bool async);

    LayerState model_;
    bool hidden_ = false;
    bool frozen_ = false;
    bool masksToBounds_ = false;
    bool shouldRasterize_ = false;
    double rasterizationScale_ = 1;
    std::string name_;
    std::shared_ptr<Image> contents_;
    LayerPtr mask_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::optional<TextContent> text_;
    std::string compositingFilter_;
    std::vector<std::string> filters_, backgroundFilters_;
    std::vector<LayerPtr> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    std::weak_ptr<View> owner_;
    bool viewBacked_ = false;
    std::vector<std::shared_ptr<Entry>> animations_;
    uint64_t nextKey_ = 1;
};

// Reads and writes a key path of a state; false for an unknown key.
bool getStateValue(const LayerState& s, const std::string& key, AnimValue& out);
bool setStateValue(LayerState& s, const std::string& key, const AnimValue& v);

}  // namespace kestros::ui
