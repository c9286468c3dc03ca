/*
 * Keeps a map's camera, annotations, overlays and the wearer's location in step, and draws a plain
 * grid with the overlays into one layer. The camera setters lead to changeCamera, which stores the
 * target at once; an animated change also runs a progress animation on a separate layer until
 * finishMove reports its end. Changes of camera, insets, map type or overlays mark the drawing
 * stale, and layoutSubviews draws it and places the annotation views. Location fixes arrive from
 * the shared manager through a feed. Annotations and their views, like overlays and their
 * renderers, are vectors matched by index.
 */
#include "kestros/maps/MapView.h"
#include "kestros/maps/VectorOverlay.h"

#include <algorithm>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/maps/UserLocationView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Renderer.h"

namespace kestros::maps {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultMoveDuration = 0.25;
// Limit on the removed annotation views kept for dequeueReusableAnnotationView. With 16 already
// waiting, a further removed view is not put aside.
constexpr size_t kMaxReusableViews = 16;
// More grid lines than this in one direction are not drawn (a world-wide view at a high zoom
// level would draw millions).
constexpr int kMaxGridLines = 64;
// changeCamera adds the progress animation under this key and finishMove removes it by the same
// key, so both must keep using one value.
const char* const kMoveKey = "mapMove";

double lerp(double a, double b, double t) { return a + (b - a) * t; }
}  // namespace

// One animated camera change, held in move_ from its start until finishMove. The zoom levels stand
// beside the cameras because a camera is filled here with an altitude and carries no zoom level to
// interpolate.
struct MapView::Move {
    MapCamera from;
    double fromZoom = 0;
    MapCamera to;
    double toZoom = 0;
    std::function<void(bool)> completion;
    // Tells this move from earlier and later ones, so that a late stop report from an older
    // animation cannot end a newer move.
    uint64_t generation = 0;
    // The move that first brings the map to the wearer when following starts.
    bool initialTracking = false;
};

// Map views have to be made here: the constructor sets up just the base view, while drawing,
// animated moves and the wearer's location rely on the layers and objects created below.
std::shared_ptr<MapView> MapView::create(const ui::Rect& frame) {
    auto v = ui::makeView<MapView>(frame);
    // Serves as a clock: changeCamera animates its opacity from 0 to 1, and the value on show is
    // read back as the progress of the running move.
    v->moveLayer_ = ui::Layer::create();
    v->moveLayer_->setName("mapMoveProgress");
    v->layer()->addSublayer(v->moveLayer_);
    v->mapLayer_ = ui::Layer::create();
    v->mapLayer_->setName("mapGrid");
    // Index 0 puts the drawn map beneath the layers that come after it, so annotation views stay
    // visible on top.
    v->layer()->insertSublayer(v->mapLayer_, 0);
    v->setClipsToBounds(true);
    v->userLocation_ = std::make_shared<UserLocation>();
    // The map's own long press has no action here; it stays off the view so that it never
    // competes with an app's recogniser for the same touches.
    v->longPress_ = std::make_shared<ui::LongPressGestureRecognizer>();
    v->redraw();
    return v;
}

// What the shared location manager tells the map view while it locates the wearer; held by the
// view, observed weakly by the manager.
class MapView::LocationFeed : public MapsLocationObserver {
public:
    explicit LocationFeed(std::weak_ptr<MapView> map) : map_(std::move(map)) {}
    void locationManagerUpdatedLocation(MapsLocationManager& manager) override {
        auto map = map_.lock();
        // A feed counts only while the map still holds it. One that was stopped or replaced may
        // stay alive for a moment, and the identity check drops what it reports.
        if (!map || map->locationFeed_.get() != this) return;
        if (auto fix = manager.lastLocation()) map->updateUserLocation(*fix);
    }
    void locationManagerFailedToUpdateLocation(MapsLocationManager&, const Error& error) override {
        auto map = map_.lock();
        if (!map || map->locationFeed_.get() != this) return;
        map->failToLocateUser(error);
    }

private:
    std::weak_ptr<MapView> map_;
};

MapView::MapView(const ui::Rect& frame) : View(frame) {}

MapView::~MapView() {
    // The manager is shared and outlives the view, so the observer is taken off here and not left
    // registered for a map that is gone.
    if (locationFeed_) MapsLocationManager::sharedLocationManager().stopLocationUpdateWithObserver(locationFeed_.get());
}

void MapView::didMoveToWindow() {
    View::didMoveToWindow();
    updateLocating();
}

// Brings the feed in line with what is wanted: it exists exactly while the location is to be shown
// and the view is in a window. Called whenever either condition may have changed, and does nothing
// when the feed already matches.
void MapView::updateLocating() {
    const bool wanted = showsUserLocation_ && window() != nullptr;
    if (wanted == (locationFeed_ != nullptr)) return;
    auto& manager = MapsLocationManager::sharedLocationManager();
    if (!wanted) {
        // Taking the feed out of the member first makes LocationFeed's identity check fail for
        // anything reported during the stop, while the local variable keeps the observer alive
        // until the call returns.
        auto feed = std::move(locationFeed_);
        manager.stopLocationUpdateWithObserver(feed.get());
        return;
    }
    // The member is set before the start call, because a fix or failure reported from inside that
    // call would otherwise fail the feed's identity check and be lost.
    locationFeed_ = std::make_shared<LocationFeed>(std::static_pointer_cast<MapView>(shared()));
    manager.startLocationUpdateWithObserver(locationFeed_);
    // A manager that already runs hears no fix again until the wearer moves: the map starts from
    // the last one it holds, as the platform's cache gives it. On the next pass of the main queue,
    // so that the caller finishes its set-up first.
    // Never while the service refuses this app: a refused start does not run.
    if (!manager.lastLocation() || !manager.isUpdating()) return;
    // Weak references let the queued block outlive the map or the feed without holding on to
    // either.
    std::weak_ptr<LocationFeed> feed = locationFeed_;
    std::weak_ptr<MapView> weak = std::static_pointer_cast<MapView>(shared());
    dispatch::Queue::main()->async([feed, weak] {
        auto map = weak.lock();
        auto f = feed.lock();
        // Things may have changed before the block runs: the map may be gone, the feed stopped or
        // replaced, or a real fix may have arrived. In each of those cases the stored fix is not
        // applied.
        if (!map || !f || map->locationFeed_ != f || map->hasUserLocation()) return;
        if (auto fix = MapsLocationManager::sharedLocationManager().lastLocation()) map->updateUserLocation(*fix);
    });
}

// World units covered by one point of the view. At zoom 0 the whole world spans 256 points, at
// zoom 1 it spans 512, so each further level halves the result.
double MapView::unitsPerPoint(double zoom) const { return kWorldSize / (256.0 * std::exp2(zoom)); }

MapCamera MapView::camera() const {
    MapCamera c;
    c.centerCoordinate = center_;
    c.heading = heading_;
    c.pitch = pitch_;
    // The height from which the visible width would be seen with a 30 degree half-angle.
    const double metresPerUnit = 40075016.686 / kWorldSize * std::cos(center_.latitude * kPi / 180.0);
    // Half the visible width divided by the tangent of 30 degrees. A view that shows 1000 metres
    // across gives 500 / 0.577, about 866 metres. The cosine shrinks the metres per unit away from
    // the equator: at latitude 60 they are half as many.
    c.altitude = bounds().size.width * unitsPerPoint(zoom_) * metresPerUnit / 2 / std::tan(kPi / 6);
    return c;
}

// The camera as shown during a move, whereas camera() already gives the target. Halfway through a
// pitch change from 0 to 40 this returns 20. Without a running move the two are the same.
MapCamera MapView::presentationCamera() const {
    if (!move_) return camera();
    // The clamp keeps the interpolated values between the two ends of the move, whatever the layer
    // reports.
    const double t = std::clamp(moveLayer_->presentation().opacity, 0.0, 1.0);
    MapCamera c = move_->to;
    c.centerCoordinate = {lerp(move_->from.centerCoordinate.latitude, move_->to.centerCoordinate.latitude, t),
                          lerp(move_->from.centerCoordinate.longitude, move_->to.centerCoordinate.longitude, t)};
    c.heading = lerp(move_->from.heading, move_->to.heading, t);
    c.pitch = static_cast<float>(lerp(move_->from.pitch, move_->to.pitch, t));
    return c;
}

void MapView::setCamera(const MapCamera& camera, bool animated) {
    changeCamera(camera.centerCoordinate, zoom_, camera.heading, camera.pitch, animated ? kDefaultMoveDuration : 0, {});
}

void MapView::setCenterCoordinate(Coordinate c, bool animated) {
    changeCamera(c, zoom_, heading_, pitch_, animated ? kDefaultMoveDuration : 0, {});
}

void MapView::setZoomLevel(double zoom, bool animated) {
    changeCamera(center_, zoom, heading_, pitch_, animated ? kDefaultMoveDuration : 0, {});
}

// The point of the view where the centre coordinate lies: the middle of the area inside the
// insets. In a view 200 points wide with a left inset of 40 and none on the right, x is 40 + 160 /
// 2 = 120. Conversions between points and coordinates turn and scale around this point.
ui::Point MapView::focusPoint() const {
    const ui::Size size = bounds().size;
    const ui::EdgeInsets e = edgeInsets_;
    // Insets that leave no room in a direction are ignored in that direction.
    const double x = e.left + e.right < size.width ? e.left + (size.width - e.left - e.right) / 2 : size.width / 2;
    const double y = e.top + e.bottom < size.height ? e.top + (size.height - e.top - e.bottom) / 2 : size.height / 2;
    return {x, y};
}

void MapView::setEdgeInsets(ui::EdgeInsets e) {
    // Unchanged insets return early, which spares a new drawing. Changed ones move the focus point
    // and so everything placed relative to it, though the centre coordinate stays as it is.
    if (e == edgeInsets_) return;
    edgeInsets_ = e;
    redraw();
    placeAnnotationViews();
}

// The rectangle the view covers with north up; the heading does not enter into it. The origin is
// measured back from the focus point, not from half the size: with the focus at x = 120 in a 200
// point view, 120 points lie left of the centre coordinate and 80 lie right of it.
MapRect MapView::visibleMapRect() const {
    const MapPoint c = mapPointForCoordinate(center_);
    const double upp = unitsPerPoint(zoom_);
    const ui::Point f = focusPoint();
    const double w = bounds().size.width * upp, h = bounds().size.height * upp;
    return MapRect{{c.x - f.x * upp, c.y - f.y * upp}, {w, h}};
}

CoordinateRegion MapView::region() const {
    const MapRegion box = mapRegionForMapRect(visibleMapRect());
    // The centre is the coordinate at the focus point, while the spans cover the whole view. With
    // uneven insets the centre is therefore not the middle of the spans.
    return CoordinateRegion{center_, {box.northLat - box.southLat, box.eastLng - box.westLng}};
}

void MapView::setRegion(const CoordinateRegion& region, bool animated) {
    // A region that is not usable is dropped without any delegate call, so the camera stays as it
    // was.
    if (!isValidCoordinate(region.center) || !std::isfinite(region.span.latitudeDelta) ||
        !std::isfinite(region.span.longitudeDelta)) {
        return;
    }
    // The region's centre goes to the focus point, at the zoom that shows its spans whole.
    const MapRect r = mapRectForCoordinateRegion(region);
    const ui::Size size = bounds().size;
    double zoom = zoom_;
    if (size.width > 0 && size.height > 0 && (r.size.width > 0 || r.size.height > 0)) {
        // The larger of the two ratios wins, so both spans fit. If the width needs 4 units per
        // point and the height 2, the zoom is worked out for 4, and the height then fills half the
        // view.
        zoom = std::log2(kWorldSize / (256.0 * std::max(r.size.width / size.width, r.size.height / size.height)));
    }
    changeCamera(region.center, zoom, heading_, pitch_, animated ? kDefaultMoveDuration : 0, {});
}

void MapView::setVisibleMapRect(const MapRect& rect, bool animated) {
    setVisibleMapRect(rect, animated ? kDefaultMoveDuration : 0, {});
}

void MapView::setVisibleMapRect(const MapRect& rect, bool animated, std::function<void(bool)> completion) {
    setVisibleMapRect(rect, animated ? kDefaultMoveDuration : 0, std::move(completion));
}

void MapView::setVisibleMapRect(const MapRect& rect, double duration, std::function<void(bool)> completion) {
    // On this early return the completion is not called, so a caller must not wait for it after
    // passing a null or infinite rectangle.
    if (isNull(rect) || !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height)) return;
    const ui::Size size = bounds().size;
    double zoom = zoom_;
    // The zoom at which the rectangle fills the view in its tighter direction; a view without
    // size or a rectangle without extent keeps the zoom.
    if (size.width > 0 && size.height > 0 && (rect.size.width > 0 || rect.size.height > 0)) {
        const double upp = std::max(rect.size.width / size.width, rect.size.height / size.height);
        // The inverse of unitsPerPoint: for a scale of kWorldSize / 1024 units per point the
        // logarithm is taken of 1024 / 256 = 4, which gives zoom 2.
        zoom = std::log2(kWorldSize / (256.0 * upp));
    }
    // The centre coordinate is what lands on the focus point once the rectangle fills the view.
    const double upp = unitsPerPoint(zoom);
    const ui::Point f = focusPoint();
    // The rectangle is centred in the whole view, insets or not, so the stored centre is shifted
    // by the distance from the view's middle to the focus point. With the focus at 120 in a 200
    // point view and 2 units per point, the shift is 20 * 2 = 40 units.
    const double cx = rect.origin.x + rect.size.width / 2 + (f.x - size.width / 2) * upp;
    const double cy = rect.origin.y + rect.size.height / 2 + (f.y - size.height / 2) * upp;
    const Coordinate center = coordinateForMapPoint({cx, cy});
    changeCamera(center, zoom, heading_, pitch_, duration, std::move(completion));
}

// Widens a rectangle to the view's proportions so that the original lies inside the padding. It
// only computes: the camera is not touched, and the result is meant for a call such as
// setVisibleMapRect. A null rectangle, or a view without size, gets the input back.
MapRect MapView::mapRectThatFits(const MapRect& rect, ui::EdgeInsets padding) const {
    const ui::Size size = bounds().size;
    if (isNull(rect) || size.width <= 0 || size.height <= 0) return rect;
    // At least one point is kept in each direction, so padding larger than the view cannot lead to
    // a division by zero or a negative scale.
    const double aw = std::max(1.0, size.width - padding.left - padding.right);
    const double ah = std::max(1.0, size.height - padding.top - padding.bottom);
    const double upp = std::max(rect.size.width / aw, rect.size.height / ah);
    const double cx = rect.origin.x + rect.size.width / 2, cy = rect.origin.y + rect.size.height / 2;
    // The rectangle's centre sits at the centre of the padded area.
    const double px = padding.left + aw / 2, py = padding.top + ah / 2;
    // Example: a 200 by 100 point view with a left padding of 100, and a rectangle of 100 by 50
    // units at the origin. The scale is 1, the padded centre is (150, 50) and the result starts at
    // (-100, -25) with size 200 by 100, which puts the rectangle in the right half.
    return MapRect{{cx - px * upp, cy - py * upp}, {size.width * upp, size.height * upp}};
}

// The one place where the camera values are set. Order matters to the delegate: a running move is
// reported finished first, then the coming change is announced, then the values are stored and the
// end is reported, at once for a jump or from finishMove for an animated change. Values that are
// not finite, or an invalid centre, change nothing and call nobody.
void MapView::changeCamera(Coordinate center, double zoom, double heading, float pitch, double duration,
                           std::function<void(bool)> completion) {
    if (!isValidCoordinate(center) || !std::isfinite(zoom) || !std::isfinite(heading) || !std::isfinite(pitch)) {
        return;
    }
    zoom = std::clamp(zoom, minimumZoomLevel(), maximumZoomLevel());
    // Brings the heading into one turn. 725 becomes 5; fmod keeps the sign, so -90 stays -90 and
    // needs the added turn to become 270.
    heading = std::fmod(heading, 360.0);
    if (heading < 0) heading += 360.0;
    pitch = std::clamp(pitch, 0.f, 60.f);
    // The shown camera and zoom must be read before finishMove clears move_. Afterwards only the
    // target values would be left, and a move that interrupts another would start from a place not
    // yet reached.
    MapCamera from = presentationCamera();
    const double fromZoom = move_ ? lerp(move_->fromZoom, move_->toZoom, std::clamp(moveLayer_->presentation().opacity, 0.0, 1.0)) : zoom_;
    // A running move ends where it is shown now.
    if (move_) finishMove(false);
    const bool animated = duration > 0;
    if (auto d = delegate()) d->regionWillChangeAnimated(*this, animated);
    // The stored values jump to the target even when the change is animated. Drawing, conversions
    // and annotation placement therefore use the end state from now on; the in-between state shows
    // only in presentationCamera.
    center_ = center;
    zoom_ = zoom;
    heading_ = heading;
    pitch_ = pitch;
    redraw();
    if (!animated) {
        if (auto d = delegate()) d->regionDidChangeAnimated(*this, false);
        if (completion) completion(true);
        return;
    }
    static uint64_t generations = 0;
    auto move = std::make_shared<Move>();
    move->from = from;
    move->fromZoom = fromZoom;
    // Read after the new values are stored, so it holds the normalised heading and the clamped
    // pitch, with the altitude for the clamped zoom.
    move->to = camera();
    move->toZoom = zoom;
    move->completion = std::move(completion);
    move->generation = ++generations;
    move_ = move;
    auto progress = std::make_shared<ui::BasicAnimation>();
    progress->keyPath = ui::keys::kOpacity;
    progress->from = ui::AnimValue{0.0};
    progress->to = ui::AnimValue{1.0};
    progress->duration = duration;
    progress->timing = ui::TimingFunction(ui::Curve::EaseInOut);
    std::weak_ptr<MapView> weak = std::static_pointer_cast<MapView>(shared());
    const uint64_t generation = move->generation;
    // Holds the map weakly, so a running animation does not keep a discarded map alive. The
    // generation is copied because move_ may already belong to a later move when the report comes.
    progress->onStop = [weak, generation](bool finished) {
        auto self = weak.lock();
        if (!self || !self->move_ || self->move_->generation != generation) return;
        self->finishMove(finished);
    };
    moveLayer_->addAnimation(progress, kMoveKey);
}

void MapView::finishMove(bool finished) {
    // The move is taken out of the member before anyone is told. A delegate or completion that
    // changes the camera from its callback then finds no running move and may start a new one
    // without ending this one twice.
    auto move = std::move(move_);
    move_.reset();
    if (!move) return;
    // Taking the progress animation away may report it stopped; the generation check ignores it.
    moveLayer_->removeAnimation(kMoveKey);
    if (auto d = delegate()) d->regionDidChangeAnimated(*this, true);
    if (move->completion) move->completion(finished);
    // Reported only for a move that ran to its end, and only if the delegate or completion called
    // just above has not turned tracking off. After an interrupted move the pending flag stays
    // set, so a later fix can still count as the initial one.
    if (finished && move->initialTracking && pendingInitialTrackingAnimation_) {
        pendingInitialTrackingAnimation_ = false;
        if (auto d = delegate()) d->didFinishInitialUserTrackingModeAnimation(*this);
    }
}

// Takes the offset from the focus point, turns it by the heading and scales it to world units. At
// heading 90 a point straight above the focus, offset (0, -1), turns into (1, 0): up on the view
// leads along positive x on the map.
MapPoint MapView::mapPointForPoint(ui::Point p) const {
    const ui::Rect b = bounds();
    const ui::Point f = focusPoint();
    const double dx = p.x - (b.origin.x + f.x), dy = p.y - (b.origin.y + f.y);
    const double h = heading_ * kPi / 180.0;
    const double upp = unitsPerPoint(zoom_);
    const MapPoint c = mapPointForCoordinate(center_);
    return {c.x + (dx * std::cos(h) - dy * std::sin(h)) * upp, c.y + (dx * std::sin(h) + dy * std::cos(h)) * upp};
}

// The exact inverse of mapPointForPoint: scale first, then turn the other way. A change to the
// signs or the focus point in one must be made in the other, or a dragged annotation will not stay
// with the finger.
ui::Point MapView::pointForMapPoint(const MapPoint& m) const {
    const ui::Rect b = bounds();
    const MapPoint c = mapPointForCoordinate(center_);
    const double upp = unitsPerPoint(zoom_);
    const double mx = (m.x - c.x) / upp, my = (m.y - c.y) / upp;
    const double h = heading_ * kPi / 180.0;
    const ui::Point f = focusPoint();
    return {b.origin.x + f.x + mx * std::cos(h) + my * std::sin(h),
            b.origin.y + f.y - mx * std::sin(h) + my * std::cos(h)};
}

Coordinate MapView::convertPointToCoordinate(ui::Point p, const ui::View* from) const {
    const ui::Point local = (from && from != this) ? convertPointFrom(p, from) : p;
    return coordinateForMapPoint(mapPointForPoint(local));
}

ui::Point MapView::convertCoordinateToPoint(Coordinate c, const ui::View* to) const {
    const ui::Point local = pointForMapPoint(mapPointForCoordinate(c));
    return (to && to != this) ? convertPointTo(local, to) : local;
}

void MapView::setMapType(int type) {
    if (type == mapType_) return;
    mapType_ = type;
    redraw();
    if (auto d = delegate()) d->didChangeMapType(*this, type);
}

void MapView::setShowsUserLocation(bool shows) {
    if (shows == showsUserLocation_) return;
    showsUserLocation_ = shows;
    userLocation_->updating_ = shows;
    if (shows) {
        // Announced before the feed starts, so the delegate hears of the start ahead of any fix or
        // failure that the start may bring.
        if (auto d = delegate()) d->willStartLocatingUser(*this);
        updateLocating();
        return;
    }
    // The feed goes first, so no further fix can fill the location that is cleared next. The
    // wearer's view is taken off the map but kept, and a later fix puts the same one back.
    updateLocating();
    userLocation_->location_.reset();
    if (userLocationView_) userLocationView_->removeFromSuperview();
    if (auto d = delegate()) d->didStopLocatingUser(*this);
}

bool MapView::isUserLocationVisible() const {
    return hasUserLocation() && contains(visibleMapRect(), mapPointForCoordinate(userLocation_->coordinate()));
}

void MapView::updateUserLocation(const location::Location& fix) {
    // The map locates the wearer only while it shows the location; a fix without a valid
    // coordinate is no location.
    if (!showsUserLocation_ || fix.horizontalAccuracy < 0 || !isValidCoordinate(fix.coordinate)) return;
    userLocation_->location_ = fix;
    // The first fix asks the delegate for the wearer's view, as for any annotation; the
    // platform's dot when it gives none of that kind.
    if (!userLocationView_) {
        std::shared_ptr<UserLocationView> view;
        if (auto d = delegate()) view = std::dynamic_pointer_cast<UserLocationView>(d->viewForAnnotation(*this, userLocation_));
        setUserLocationView(view ? view : UserLocationView::create(userLocation_));
    }
    if (userLocationView_) {
        // A view that came without an annotation is tied to the map's user location here, before
        // it is given the fix.
        if (!userLocationView_->annotation()) userLocationView_->setAnnotation(userLocation_);
        userLocationView_->setPresentationCoordinate(fix.coordinate);
        userLocationView_->setPresentationCourse(fix.course);
        userLocationView_->updateStateFromLocation(fix, 0);
        // Covers both a new view and one that setShowsUserLocation took off earlier; a view
        // already in place is not added again.
        if (userLocationView_->superview().get() != this) addSubview(userLocationView_);
    }
    placeAnnotationViews();
    if (auto d = delegate()) d->didUpdateUserLocation(*this, *userLocation_);
    if (trackingMode_ != kUserTrackingModeNone) {
        // While following, each fix recentres the map. The initial animated move is reserved for a
        // fix that arrives when no other move runs; later fixes jump without animation.
        const bool initial = pendingInitialTrackingAnimation_ && !move_;
        changeCamera(fix.coordinate, zoom_, heading_, pitch_, initial && initialTrackingAnimated_ ? kDefaultMoveDuration : 0, {});
        if (initial && move_) move_->initialTracking = true;
        // Without animation changeCamera leaves no move behind, so finishMove cannot report the
        // initial move and it is reported here. The flag is looked at again because a delegate
        // called from changeCamera may have turned tracking off.
        if (initial && !move_ && pendingInitialTrackingAnimation_) {
            pendingInitialTrackingAnimation_ = false;
            if (auto d = delegate()) d->didFinishInitialUserTrackingModeAnimation(*this);
        }
    }
}

void MapView::failToLocateUser(const std::optional<Error>& error) {
    // A failure that arrives after the location was hidden is not passed on.
    if (!showsUserLocation_) return;
    if (userLocationView_) userLocationView_->locationManagerFailedToUpdateLocation();
    if (auto d = delegate()) d->didFailToLocateUser(*this, error);
}

void MapView::resetUserLocation() {
    notify::NotificationCenter::defaultCenter().post(kMapViewUserLocationDidResetNotification, this);
}

void MapView::setUserTrackingMode(int mode, bool animated) { changeTracking(mode, animated, false); }

void MapView::setUserTrackingModeFromTrackingButton(int mode, bool animated) { changeTracking(mode, animated, true); }

// Shared by the plain call and the tracking button; the two differ just in the flag handed to the
// delegate. A mode out of range counts as none, and setting the current mode again does nothing.
void MapView::changeTracking(int mode, bool animated, bool fromButton) {
    if (mode < kUserTrackingModeNone || mode > kUserTrackingModeFollowWithHeading) mode = kUserTrackingModeNone;
    if (mode == trackingMode_) return;
    const int old = trackingMode_;
    // Stored before anything else is called, so a nested call or a delegate that asks sees the new
    // mode.
    trackingMode_ = mode;
    if (userLocationView_) userLocationView_->setTracking(mode != kUserTrackingModeNone);
    // Has to be read before setShowsUserLocation, which may create the feed. A feed created by
    // this very call has just been started and must not be restarted at the end.
    const bool feedWasRegistered = locationFeed_ != nullptr;
    if (mode != kUserTrackingModeNone) setShowsUserLocation(true);
    // Both forms of the call go out, the plain one first.
    if (auto d = delegate()) {
        d->didChangeUserTrackingMode(*this, mode, animated);
        d->didChangeUserTrackingModeFromTrackingButton(*this, mode, animated, fromButton);
    }
    if (mode == kUserTrackingModeNone) {
        pendingInitialTrackingAnimation_ = false;
        return;
    }
    // Switching between the following modes, with or without heading, leaves the map where it is;
    // the initial move belongs to the step from none to following.
    if (old != kUserTrackingModeNone) return;
    // Starting to follow moves the map to the wearer, now or at the first fix.
    pendingInitialTrackingAnimation_ = true;
    initialTrackingAnimated_ = animated;
    if (hasUserLocation()) {
        changeCamera(userLocation_->coordinate(), zoom_, heading_, pitch_, animated ? kDefaultMoveDuration : 0, {});
        if (move_) move_->initialTracking = true;
        if (!move_ && pendingInitialTrackingAnimation_) {
            pendingInitialTrackingAnimation_ = false;
            if (auto d = delegate()) d->didFinishInitialUserTrackingModeAnimation(*this);
        }
    }
    // The wearer asked to be followed while the service had refused the feed: ask once more, so
    // that the refusal is told again (whoever hears it turns tracking off, so this never loops).
    if (feedWasRegistered && locationFeed_ && trackingMode_ != kUserTrackingModeNone) {
        auto& manager = MapsLocationManager::sharedLocationManager();
        if (!manager.isUpdating()) {
            // The local copy keeps the observer alive through the stop and start, even if a
            // callback in between clears the member.
            auto feed = locationFeed_;
            manager.stopLocationUpdateWithObserver(feed.get());
            manager.startLocationUpdateWithObserver(feed);
        }
    }
}

void MapView::setUserLocationView(std::shared_ptr<UserLocationView> v) {
    if (v == userLocationView_) return;
    if (userLocationView_) userLocationView_->removeFromSuperview();
    userLocationView_ = std::move(v);
    if (!userLocationView_) return;
    userLocationView_->giveDotLook();
    userLocationView_->setAnnotation(userLocation_);
    userLocationView_->setTracking(trackingMode_ != kUserTrackingModeNone);
    // Without a known location there is nowhere to put the view; updateUserLocation adds it with
    // the first valid fix.
    if (hasUserLocation()) {
        addSubview(userLocationView_);
        placeAnnotationViews();
    }
}

AnnotationViewPtr MapView::makeView(const AnnotationPtr& a) {
    AnnotationViewPtr view;
    if (auto d = delegate()) view = d->viewForAnnotation(*this, a);
    if (!view) {
        // The map's own pin: a red dot.
        view = AnnotationView::create(a, {});
        view->setFrame({0, 0, 12, 12});
        view->setCornerRadius(6);
        view->setBackgroundColor(MapColors::redPin());
    }
    // Set again even for a view the delegate supplied, since one from the reuse pool had its
    // annotation cleared when it was removed.
    view->setAnnotation(a);
    return view;
}

void MapView::addAnnotation(const AnnotationPtr& a, bool animated) { addAnnotations({a}, animated); }

// Null entries, the wearer's own location and annotations already on the map are skipped. Each new
// one is stored at once, so a duplicate within the same list is caught too. If nothing new
// remains, the delegate hears nothing.
void MapView::addAnnotations(const std::vector<AnnotationPtr>& list, bool animated) {
    std::vector<AnnotationViewPtr> added;
    for (const auto& a : list) {
        if (!a || a == userLocation_) continue;
        if (std::find(annotations_.begin(), annotations_.end(), a) != annotations_.end()) continue;
        auto view = makeView(a);
        attachDragRecognizer(view);
        annotations_.push_back(a);
        // Pushed together with the annotation: index i in one vector must belong to index i in the
        // other, as lookup, selection and placement rely on it.
        annotationViews_.push_back(view);
        addSubview(view);
        added.push_back(view);
    }
    if (added.empty()) return;
    placeAnnotationViews();
    auto d = delegate();
    if (d) d->didAddAnnotationViews(*this, added);
    if (!animated) return;
    // The drop: the views fade in over the default duration, then the delegate hears of it.
    if (d) d->willAnimateInAnnotationViews(*this);
    // The views are already placed and reported by now. They turn transparent outside the
    // animation block, so that the fade starts from 0.
    for (const auto& v : added) v->setAlpha(0);
    std::weak_ptr<MapView> weak = std::static_pointer_cast<MapView>(shared());
    ui::View::animate(kDefaultMoveDuration, [&] {
        for (const auto& v : added) v->setAlpha(1);
    }, [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->didAnimateInAnnotationViews(*self);
    });
}

void MapView::removeAnnotation(const AnnotationPtr& a) { removeAnnotations({a}); }

void MapView::removeAnnotations(const std::vector<AnnotationPtr>& list) {
    for (const auto& a : list) {
        auto it = std::find(annotations_.begin(), annotations_.end(), a);
        if (it == annotations_.end()) continue;
        const size_t i = static_cast<size_t>(it - annotations_.begin());
        // Deselecting comes before the erase because deselectAnnotation finds the view through
        // these vectors and tells the delegate about it.
        if (annotationViews_[i]->selected_) deselectAnnotation(a, false);
        AnnotationViewPtr view = annotationViews_[i];
        annotations_.erase(annotations_.begin() + static_cast<std::ptrdiff_t>(i));
        annotationViews_.erase(annotationViews_.begin() + static_cast<std::ptrdiff_t>(i));
        view->removeFromSuperview();
        // Only a view with a reuse identifier can be asked for again. Its annotation, transparency
        // and drag state are reset so that nothing of its former use shows up on the next
        // annotation.
        if (!view->reuseIdentifier().empty() && reusable_.size() < kMaxReusableViews) {
            view->setAnnotation(nullptr);
            view->setAlpha(1);
            view->dragState_ = 0;
            view->dragOrigin_.reset();
            reusable_.push_back(view);
        }
    }
}

AnnotationViewPtr MapView::viewForAnnotation(const AnnotationPtr& a) const {
    if (a && a == userLocation_) return userLocationView_;
    for (size_t i = 0; i < annotations_.size(); ++i) {
        if (annotations_[i] == a) return annotationViews_[i];
    }
    return nullptr;
}

// Hands over a waiting view and takes it out of the pool, so two callers cannot get the same one.
// Null means that none matches and the caller has to create a view.
AnnotationViewPtr MapView::dequeueReusableAnnotationView(const std::string& reuseIdentifier) {
    for (auto it = reusable_.begin(); it != reusable_.end(); ++it) {
        if ((*it)->reuseIdentifier() == reuseIdentifier) {
            AnnotationViewPtr v = *it;
            reusable_.erase(it);
            return v;
        }
    }
    return nullptr;
}

std::vector<AnnotationPtr> MapView::selectedAnnotations() const {
    std::vector<AnnotationPtr> out;
    // The wearer's view is not in the annotation vectors, so it is checked on its own and comes
    // first in the result.
    if (userLocationView_ && userLocationView_->selected_) out.push_back(userLocation_);
    for (size_t i = 0; i < annotations_.size(); ++i) {
        if (annotationViews_[i]->selected_) out.push_back(annotations_[i]);
    }
    return out;
}

void MapView::selectAnnotation(const AnnotationPtr& a, bool animated) {
    AnnotationViewPtr view = viewForAnnotation(a);
    if (!view || view->selected_) return;
    // One selection at a time.
    for (const auto& other : selectedAnnotations()) deselectAnnotation(other, animated);
    // Set after the loop above, which works on a copy of the selection; set any earlier, the loop
    // would find this view selected and deselect it again.
    view->selected_ = true;
    if (auto d = delegate()) d->didSelectAnnotationView(*this, view);
}

void MapView::deselectAnnotation(const AnnotationPtr& a, bool animated) {
    AnnotationViewPtr view = viewForAnnotation(a);
    if (!view || !view->selected_) return;
    auto d = delegate();
    // The delegate hears of it twice, once while the view still counts as selected and once after
    // the flag is cleared.
    if (d) d->willDeselectAnnotationView(*this, view);
    view->selected_ = false;
    if (d) d->didDeselectAnnotationView(*this, view);
}

void MapView::attachDragRecognizer(const AnnotationViewPtr& view) {
    if (!view || view->dragRecognizer_) return;  // a reused view keeps its own
    auto press = std::make_shared<ui::LongPressGestureRecognizer>();
    press->minimumPressDuration = kAnnotationDragPressDuration;
    // The view owns the recogniser and the recogniser owns these callbacks. A strong reference
    // back to the view would form a cycle and keep both alive.
    std::weak_ptr<AnnotationView> weakView = view;
    press->setShouldBegin([weakView](ui::GestureRecognizer&) {
        auto v = weakView.lock();
        return v && v->isDraggable() && v->annotation();
    });
    press->addTarget([weakView](ui::GestureRecognizer& g) {
        auto v = weakView.lock();
        // The map the view sits in now (views are reused).
        auto map = v ? std::dynamic_pointer_cast<MapView>(v->superview()) : nullptr;
        if (map) map->handleAnnotationDrag(v, g);
    });
    view->dragRecognizer_ = press;
    view->addGestureRecognizer(press);
}

// Follows one drag from press to release. dragOrigin_ doubles as the mark of a running drag: it is
// set at the start, and later states without it are ignored, for example when the view was removed
// to the reuse pool in the middle of a drag.
void MapView::handleAnnotationDrag(const AnnotationViewPtr& view, ui::GestureRecognizer& g) {
    const AnnotationPtr a = view->annotation();
    if (!a) return;
    const auto follow = [&] {
        const ui::Point finger = g.locationIn(this);
        const Coordinate c = convertPointToCoordinate({finger.x + view->dragOffset_.x, finger.y + view->dragOffset_.y}, this);
        if (isValidCoordinate(c) && a->moveToDraggedCoordinate(c)) placeAnnotationViews();
    };
    switch (g.state()) {
        case ui::GestureState::Began:
            if (!view->isDraggable()) return;
            view->dragOrigin_ = a->coordinate();
            {
                const ui::Point at = convertCoordinateToPoint(a->coordinate());
                const ui::Point finger = g.locationIn(this);
                // Distance from the finger to the annotation's point, kept for the whole drag so
                // the view does not jump under the finger. With the point at (100, 50) and the
                // finger at (104, 58) it is (-4, -8); a finger at (110, 60) then gives (106, 52).
                view->dragOffset_ = {at.x - finger.x, at.y - finger.y};
            }
            setDragState(view, AnnotationDragState::Starting);
            setDragState(view, AnnotationDragState::Dragging);
            break;
        case ui::GestureState::Changed:
            if (view->dragOrigin_) follow();
            break;
        case ui::GestureState::Ended:
            if (!view->dragOrigin_) return;
            // The release may lie beyond the last reported change, so the position is brought up
            // to date before the end is announced.
            follow();
            view->dragOrigin_.reset();
            setDragState(view, AnnotationDragState::Ending);
            setDragState(view, AnnotationDragState::None);
            break;
        case ui::GestureState::Cancelled:
            if (!view->dragOrigin_) return;
            // A cancelled drag puts the annotation back at the coordinate it had when the press
            // began, before the delegate hears of the cancelling.
            if (a->moveToDraggedCoordinate(*view->dragOrigin_)) placeAnnotationViews();
            view->dragOrigin_.reset();
            setDragState(view, AnnotationDragState::Canceling);
            setDragState(view, AnnotationDragState::None);
            break;
        default:
            break;
    }
}

void MapView::setDragState(const AnnotationViewPtr& view, AnnotationDragState state) {
    if (!view) return;
    const auto old = static_cast<AnnotationDragState>(view->dragState_);
    // The new state is stored and the views are placed before the delegate is told; it gets both
    // the new and the old state.
    view->dragState_ = static_cast<int>(state);
    placeAnnotationViews();
    if (auto d = delegate()) d->didChangeDragState(*this, view, state, old);
}

void MapView::selectLabelMarker(const LabelMarker& marker) {
    if (!canSelectPOIs_) return;
    auto d = delegate();
    if (d && !d->shouldSelectLabelMarker(*this, marker)) return;
    if (selectedLabel_ && *selectedLabel_ == marker) return;
    // The former marker is deselected after the delegate has agreed to the new one, so a refusal
    // leaves the existing selection alone.
    deselectLabelMarker(false);
    selectedLabel_ = marker;
    if (d) d->didSelectLabelMarker(*this, marker);
}

void MapView::deselectLabelMarker(bool) {
    if (!selectedLabel_) return;
    // A copy, because the delegate is given the marker once more after the selection is cleared.
    const LabelMarker marker = *selectedLabel_;
    auto d = delegate();
    if (d) d->willDeselectLabelMarker(*this, marker);
    selectedLabel_.reset();
    if (d) d->didDeselectLabelMarker(*this, marker);
}

void MapView::addOverlay(const OverlayPtr& o) {
    if (!o || std::find(overlays_.begin(), overlays_.end(), o) != overlays_.end()) return;
    overlays_.push_back(o);
    std::shared_ptr<OverlayRenderer> renderer;
    auto d = delegate();
    if (d) {
        renderer = dynamic_cast<const VectorOverlay*>(o.get()) ? d->painterForVectorOverlay(*this, o)
                                                               : d->rendererForOverlay(*this, o);
    }
    // Pushed even when null, since overlayRenderers_ must stay matched to overlays_ by index;
    // removeOverlay erases the same position in both.
    overlayRenderers_.push_back(renderer);
    redraw();
    if (d && renderer) d->didAddOverlayRenderers(*this, {renderer});
}

void MapView::removeOverlay(const OverlayPtr& o) {
    auto it = std::find(overlays_.begin(), overlays_.end(), o);
    if (it == overlays_.end()) return;
    const auto i = it - overlays_.begin();
    overlays_.erase(it);
    overlayRenderers_.erase(overlayRenderers_.begin() + i);
    redraw();
}

std::shared_ptr<OverlayRenderer> MapView::rendererForOverlay(const OverlayPtr& o) const {
    for (size_t i = 0; i < overlays_.size(); ++i) {
        if (overlays_[i] == o) return overlayRenderers_[i];
    }
    return nullptr;
}

void MapView::failLoadingMap(const Error& error) {
    if (auto d = delegate()) d->didFailLoadingMap(*this, error);
}

// Marks the drawing as stale and asks for a layout; the drawing itself happens in layoutSubviews.
// Several changes before the next layout thus cost a single drawing.
void MapView::redraw() {
    needsDraw_ = true;
    setNeedsLayout();
}

// Puts each view's centre on its annotation's coordinate under the stored camera. Needed after
// anything that moves the focus point, the camera or an annotation.
void MapView::placeAnnotationViews() {
    for (size_t i = 0; i < annotations_.size(); ++i) {
        annotationViews_[i]->setCenter(convertCoordinateToPoint(annotations_[i]->coordinate()));
    }
    if (userLocationView_ && hasUserLocation()) {
        // A wearer's view that has no width yet is given a 14 by 14 point frame so that there is
        // something to see; one with its own size keeps it.
        if (userLocationView_->bounds().size.width <= 0) userLocationView_->setFrame({0, 0, 14, 14});
        userLocationView_->setCenter(convertCoordinateToPoint(userLocation_->coordinate()));
    }
}

void MapView::drawMap() {
    needsDraw_ = false;
    const ui::Rect b = bounds();
    mapLayer_->setFrame(b);
    if (b.size.width < 1 || b.size.height < 1) {
        mapLayer_->setContents(nullptr);
        return;
    }
    ui::ImageContext ctx(b.size, true);
    const ui::Color land = mapType_ == kMapTypeTransit ? ui::Color::rgb(0.88, 0.89, 0.90) : ui::Color::rgb(0.96, 0.94, 0.89);
    const ui::Color line = mapType_ == kMapTypeTransit ? ui::Color::rgb(0.55, 0.60, 0.70) : ui::Color::rgb(0.80, 0.76, 0.68);
    ctx.fillRect({0, 0, b.size.width, b.size.height}, land);
    // Tile edges two levels below the current zoom level (64 to 128 points apart), north up
    // (the heading is not drawn).
    const MapRect visible = visibleMapRect();
    // Rounding the zoom down keeps the grid steady between whole levels. At zoom 3.5 the world is
    // cut into 2^5 = 32 tiles per direction, and a tile is 64 * 2^0.5, about 90.5 points wide.
    const double tile = kWorldSize / std::exp2(std::floor(zoom_) + 2);
    const double upp = unitsPerPoint(zoom_);
    // The first tile edge at or after the visible edge. With tiles of 100 units and a left edge at
    // 250, rounding 2.5 up gives 3, so the first line is at 300.
    const double firstX = std::ceil(visible.origin.x / tile) * tile;
    const double firstY = std::ceil(visible.origin.y / tile) * tile;
    if ((visible.size.width / tile) <= kMaxGridLines && (visible.size.height / tile) <= kMaxGridLines) {
        // The bound is inclusive because a stretch 64 tiles long can hold 65 edges when it begins
        // exactly on one. Usually the check against the far edge ends the loop sooner.
        for (int i = 0; i <= kMaxGridLines; ++i) {
            const double x = firstX + i * tile;
            if (x > visible.origin.x + visible.size.width) break;
            // Moved back by half a point, so that the line of one point width is centred on the
            // tile edge.
            ctx.fillRect({(x - visible.origin.x) / upp - 0.5, 0, 1, b.size.height}, line);
        }
        for (int i = 0; i <= kMaxGridLines; ++i) {
            const double y = firstY + i * tile;
            if (y > visible.origin.y + visible.size.height) break;
            ctx.fillRect({0, (y - visible.origin.y) / upp - 0.5, b.size.width, 1}, line);
        }
    }
    // A polyline group as its lines (the selected one on top, stronger); other overlays as their
    // outlines' boxes.
    const ui::Color overlayColor = ui::Color::rgb(0.1, 0.45, 0.95, 0.5);
    auto toPoint = [&](const Coordinate& c) {
        const MapPoint m = mapPointForCoordinate(c);
        return ui::Point{(m.x - visible.origin.x) / upp, (m.y - visible.origin.y) / upp};
    };
    auto strokeLine = [&](const Polyline& line, double width, ui::Color color) {
        const auto& points = line.coordinates();
        // The view grown by the line width on all sides, so that a join or segment just outside
        // still shows the part that reaches in.
        const ui::Rect area{-width, -width, b.size.width + 2 * width, b.size.height + 2 * width};
        for (size_t i = 0; i < points.size(); ++i) {
            const ui::Point p = toPoint(points[i]);
            const bool inside = area.contains(p);
            if (inside) {  // a round join
                ctx.addArc(p, width / 2, 0, 2 * M_PI, true);
                ctx.fillPath(color);
            }
            if (i + 1 == points.size()) break;
            const ui::Point q = toPoint(points[i + 1]);
            const double dx = q.x - p.x, dy = q.y - p.y, length = std::hypot(dx, dy);
            // Segments wholly off one side of the view are not drawn.
            if (length <= 0 || !std::isfinite(length) || (std::max(p.x, q.x) < area.minX()) ||
                (std::min(p.x, q.x) > area.maxX()) || (std::max(p.y, q.y) < area.minY()) ||
                (std::min(p.y, q.y) > area.maxY()))
                continue;
            // Half the line width at right angles to the segment; the four corners lie this far to
            // either side. For a segment from (0, 0) to (10, 0) with width 4 it is (0, 2), which
            // gives a box from y = -2 to y = 2.
            const double nx = -dy / length * width / 2, ny = dx / length * width / 2;
            ctx.moveTo({p.x + nx, p.y + ny});
            ctx.lineTo({q.x + nx, q.y + ny});
            ctx.lineTo({q.x - nx, q.y - ny});
            ctx.lineTo({p.x - nx, p.y - ny});
            ctx.closePath();
            ctx.fillPath(color);
        }
    };
    for (const auto& o : overlays_) {
        if (auto group = std::dynamic_pointer_cast<const PolylineGroupOverlay>(o)) {
            for (const auto& line : group->polylines())
                if (line && line != group->selectedPolyline()) strokeLine(*line, 3, ui::Color::rgb(0.45, 0.62, 0.90));
            if (auto selected = group->selectedPolyline()) strokeLine(*selected, 4, ui::Color::rgb(0.10, 0.45, 0.95));
            continue;
        }
        const MapRect r = o->boundingMapRect();
        if (isNull(r)) continue;
        // At least 2 points in each direction, so an overlay without extent or far zoomed out does
        // not vanish.
        ctx.fillRect({(r.origin.x - visible.origin.x) / upp, (r.origin.y - visible.origin.y) / upp,
                      std::max(2.0, r.size.width / upp), std::max(2.0, r.size.height / upp)},
                     overlayColor);
    }
    mapLayer_->setContents(ctx.image());
}

void MapView::layoutSubviews() {
    View::layoutSubviews();
    // The size is compared as well as the flag, so the picture always matches the view even if
    // nobody called redraw. The views are placed on each pass, drawn anew or not.
    if (needsDraw_ || mapLayer_->bounds().size != bounds().size) drawMap();
    placeAnnotationViews();
}

void MapView::boundsSizeChanged(ui::Size oldSize) {
    View::boundsSizeChanged(oldSize);
    redraw();
}

ui::ImagePtr MapView::snapshotImage(double scale) const {
    // Drawing changes the layer and the stale flag, so the const is cast away here. Drawing and
    // placing are done directly rather than waiting for a layout, which lets the picture include
    // changes made just before the call.
    auto self = std::const_pointer_cast<MapView>(std::static_pointer_cast<const MapView>(shared()));
    self->drawMap();
    self->placeAnnotationViews();
    ui::RenderOptions options;
    // A scale of zero or less falls back to 2. The image must be given the same scale as the
    // rendering, or its size in points would be wrong.
    options.scale = scale > 0 ? scale : 2.0;
    options.presentation = false;
    auto surface = ui::renderView(*this, options);
    if (!surface) return nullptr;
    return ui::Image::fromSurface(std::move(*surface), options.scale);
}

// AnnotationView.

std::shared_ptr<AnnotationView> AnnotationView::create(AnnotationPtr annotation, std::string reuseIdentifier) {
    return ui::makeView<AnnotationView>(std::move(annotation), std::move(reuseIdentifier));
}

// The view starts with an empty frame; whoever creates it has to give it a size, as makeView does
// for the map's own pin.
AnnotationView::AnnotationView(AnnotationPtr annotation, std::string reuseIdentifier)
    : View(ui::Rect{}), annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}

void AnnotationView::touchesEnded(const std::vector<ui::Touch>& t) {
    // The map is looked up at the moment of the tap, because a reused view may have moved to
    // another one. Outside a map, or nested inside another view, the tap selects nothing.
    View::touchesEnded(t);
    // A tap selects the annotation on the map the view sits in.
    if (auto map = std::dynamic_pointer_cast<MapView>(superview())) map->selectAnnotation(annotation_, true);
}

ui::Color MapColors::mapsBlue() { return ui::Color::rgb(0.0, 0.48, 1.0); }
ui::Color MapColors::puckColor() { return ui::Color::rgb(0.0, 0.55, 1.0); }
ui::Color MapColors::redPin() { return ui::Color::rgb(0.9, 0.2, 0.2); }
ui::Color MapColors::greenPin() { return ui::Color::rgb(0.2, 0.75, 0.3); }
ui::Color MapColors::droppedPinTint() { return ui::Color::rgb(0.6, 0.35, 0.85); }

}  // namespace kestros::maps
