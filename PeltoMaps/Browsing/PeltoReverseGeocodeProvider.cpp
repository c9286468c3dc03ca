/*
 * Turns the centre of the visible map into a title and tells its observers. An update is first
 * classified against the last requested area: it is ignored, answered from the stored place, or
 * sent to the map service after a delay. Generation numbers weed out replaced timers and ticket
 * identity weeds out replaced answers, so a late callback can't overwrite newer state. The latest
 * area is kept apart from the requested one, so an answer is titled at the zoom in force when it
 * arrives.
 */
#include "PeltoMaps/Browsing/PeltoReverseGeocodeProvider.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"

namespace peltomaps {

namespace km = kestros::maps;

namespace {

constexpr double kEarthCircumference = 40'075'016.686;  // metres along the equator

km::MapPoint centerOf(const km::MapRect& r) {
    return {r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5};
}

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

std::shared_ptr<PeltoReverseGeocodeProvider> PeltoReverseGeocodeProvider::create() {
    // Shared ownership is required: the timer and the answer handler reach the provider through
    // weak_from_this(), which is empty for an object no shared_ptr owns.
    return std::make_shared<PeltoReverseGeocodeProvider>(0);
}

PeltoReverseGeocodeProvider::PeltoReverseGeocodeProvider(int) {}

PeltoReverseGeocodeProvider::~PeltoReverseGeocodeProvider() {
    // Only the ticket needs cancelling; a timer still waiting holds a weak pointer and finds
    // nothing.
    if (ticket_) ticket_->cancel();
}

void PeltoReverseGeocodeProvider::addObserver(const std::shared_ptr<PeltoReverseGeocodeObserver>& observer) {
    if (!observer) return;
    // Dead entries go before the duplicate test, because a new observer may be allocated at a dead
    // one's address and would otherwise be taken for already added.
    std::erase_if(observers_, [](const ObserverEntry& e) { return e.observer.expired(); });
    for (const auto& e : observers_) {
        if (e.key == observer.get()) return;
    }
    observers_.push_back({observer, observer.get()});
}

void PeltoReverseGeocodeProvider::removeObserver(const PeltoReverseGeocodeObserver* observer) {
    // Matching by raw address also works from an observer's destructor, when its weak pointer no
    // longer locks.
    std::erase_if(observers_, [observer](const ObserverEntry& e) { return e.key == observer || e.observer.expired(); });
}

size_t PeltoReverseGeocodeProvider::observerCount() const {
    return std::count_if(observers_.begin(), observers_.end(), [](const ObserverEntry& e) { return !e.observer.expired(); });
}

// Returns strong references in a separate list, so an observer may add or remove observers during
// a callback without upsetting the loop, and none is destroyed midway.
std::vector<std::shared_ptr<PeltoReverseGeocodeObserver>> PeltoReverseGeocodeProvider::liveObservers() {
    std::vector<std::shared_ptr<PeltoReverseGeocodeObserver>> out;
    for (const auto& e : observers_) {
        if (auto o = e.observer.lock()) out.push_back(std::move(o));
    }
    return out;
}

double PeltoReverseGeocodeProvider::visibleWidthInMetres(const km::MapRect& rect) {
    if (km::isNull(rect)) return 0;
    const auto center = km::coordinateForMapPoint(centerOf(rect));
    // A map unit covers less ground away from the equator: at latitude 60 the cosine is 0.5, so
    // the same rectangle is half as many metres wide.
    const double metresPerUnit = kEarthCircumference / km::kWorldSize * std::cos(center.latitude * std::numbers::pi / 180.0);
    return std::abs(rect.size.width) * std::max(metresPerUnit, 0.0);
}

PeltoReverseGeocodeProvider::TitleLevel PeltoReverseGeocodeProvider::titleLevelForVisibleWidth(double metres) {
    // Both limits are inclusive: 50,000 m still gives Locality, 50,001 m AdministrativeArea and
    // 1,000,001 m Country.
    if (!(metres <= kAdministrativeAreaMaximumWidth)) return TitleLevel::Country;  // NaN too
    if (metres <= kLocalityMaximumWidth) return TitleLevel::Locality;
    return TitleLevel::AdministrativeArea;
}

std::optional<std::string> PeltoReverseGeocodeProvider::titleForPlace(const km::GeoMapItem& place, TitleLevel level) {
    if (place.address) {
        const auto& a = *place.address;
        // The level's own part first, then the wider ones.
        const std::optional<std::string>* order[3] = {&a.locality, &a.administrativeArea, &a.country};
        // The enum's values index this array, so their orders must match. At AdministrativeArea
        // with no such part, the country is used, never the narrower locality.
        for (int i = static_cast<int>(level); i < 3; ++i) {
            if (nonEmpty(*order[i])) return *order[i];
        }
    }
    if (nonEmpty(place.name)) return place.name;
    return std::nullopt;
}

uint32_t PeltoReverseGeocodeProvider::geocodeTypeForCenterCoordinate(const km::Coordinate& center,
                                                                     const km::MapRect& visibleRegion) const {
    if (!requested_) return PeltoReverseGeocodeTypeMoved;
    const double width = visibleWidthInMetres(visibleRegion);
    // How far the centre moved, in the current view's map units.
    const auto now = km::mapPointForCoordinate(center);
    // Measured from the last requested centre, not the last update, so many small pans add up
    // until they trigger a request.
    const auto before = km::mapPointForCoordinate(requested_->center);
    double dx = std::abs(now.x - before.x);
    // Points at 1% and 99% of the world's width differ by 98%, but are 2% apart the other way
    // round.
    dx = std::min(dx, km::kWorldSize - dx);  // across the date line
    const double moved = std::hypot(dx, now.y - before.y);
    const double limit = std::abs(visibleRegion.size.width) * kMovedFraction;
    // With a visible width of 1000 units the limit is 250: a move of 250 passes, 251 asks anew.
    // The negated test makes a NaN distance count as moved.
    if (!(moved <= limit)) return PeltoReverseGeocodeTypeMoved;
    // Nothing answered yet for the area asked: the running request will name it; when the last
    // one failed (the service was offline, say), ask again rather than keep the default title.
    if (!lastResult_) return requestUnderWay() ? PeltoReverseGeocodeTypeNone : PeltoReverseGeocodeTypeMoved;
    const auto level = titleLevelForVisibleWidth(width);
    if (lastLevel_ && *lastLevel_ == level) return PeltoReverseGeocodeTypeNone;
    return PeltoReverseGeocodeTypeTitleOnly;
}

void PeltoReverseGeocodeProvider::updateWithCenterCoordinate(const km::Coordinate& center, const km::MapRect& visibleRegion,
                                                             bool forceUpdate) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    const uint32_t type =
        forceUpdate ? static_cast<uint32_t>(PeltoReverseGeocodeTypeForced) : geocodeTypeForCenterCoordinate(center, visibleRegion);
    // Recorded even when nothing else happens, because a running request takes its title level
    // from here.
    pending_ = Area{center, visibleRegion};
    switch (type) {
    case PeltoReverseGeocodeTypeNone:
        return;
    case PeltoReverseGeocodeTypeTitleOnly: {
        const auto level = titleLevelForVisibleWidth(visibleWidthInMetres(visibleRegion));
        lastLevel_ = level;
        // This type is returned only when a last result exists, so the dereference holds.
        publishTitle(titleForPlace(*lastResult_, level));
        return;
    }
    default:
        break;
    }
    cancelRequest();
    requested_ = pending_;
    publishStarted(type);
    // Numbers start at 1, which leaves 0 free to mean that no timer waits. A queued block isn't
    // withdrawn; it just finds its number outdated.
    const uint64_t generation = ++nextGeneration_;
    timerGeneration_ = generation;
    std::weak_ptr<PeltoReverseGeocodeProvider> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(kRequestDelay, [weak, generation] {
        if (auto self = weak.lock()) self->sendRequest(generation);
    });
}

bool PeltoReverseGeocodeProvider::requestUnderWay() const { return ticket_ != nullptr || timerGeneration_ != 0; }

void PeltoReverseGeocodeProvider::cancelRequest() {
    timerGeneration_ = 0;
    // The member is emptied before the cancel, so an answer delivered from inside cancel() no
    // longer matches and is ignored.
    if (auto ticket = std::exchange(ticket_, nullptr)) ticket->cancel();
}

void PeltoReverseGeocodeProvider::sendRequest(uint64_t generation) {
    // A later update or a cancellation replaced this timer.
    if (generation != timerGeneration_ || !requested_) return;
    timerGeneration_ = 0;
    auto ticket = km::MapService::sharedService().ticketForReverseGeocodeCoordinate(requested_->center, std::nullopt);
    // Stored before submitting, so that even an immediate answer finds its ticket current.
    ticket_ = ticket;
    std::weak_ptr<PeltoReverseGeocodeProvider> weak = weak_from_this();
    // Weak, as a ticket that holds its handler would otherwise keep itself alive.
    std::weak_ptr<km::MapItemsTicket> weakTicket = ticket;
    ticket->submitWithHandler([weak, weakTicket](std::optional<std::vector<km::MapItemPtr>> items, std::optional<kestros::Error> error) {
        auto deliver = [weak, weakTicket, items = std::move(items), error = std::move(error)]() mutable {
            auto self = weak.lock();
            auto t = weakTicket.lock();
            if (self && t) self->handleAnswer(t, std::move(items), std::move(error));
        };
        // The service answers on the main queue; anything else is handed there first.
        if (kestros::dispatch::mainqueue::isMainThread()) {
            deliver();
        } else {
            kestros::dispatch::Queue::main()->async(std::move(deliver));
        }
    });
}

void PeltoReverseGeocodeProvider::handleAnswer(const std::shared_ptr<km::MapItemsTicket>& ticket,
                                               std::optional<std::vector<km::MapItemPtr>> items,
                                               std::optional<kestros::Error> error) {
    // An answer of a request that was since replaced.
    if (ticket != ticket_) return;
    // Cleared before the observers run, so they see no request pending.
    ticket_ = nullptr;
    // The latest area names the level: a zoom while the request ran counts.
    const auto area = pending_ ? pending_ : requested_;
    const auto level = titleLevelForVisibleWidth(area ? visibleWidthInMetres(area->visibleRegion) : 0);
    lastLevel_ = level;
    if (error || !items || items->empty() || !items->front()) {
        // Dropping the old place makes the next unforced update here send a request, instead of
        // reusing a stale name.
        lastResult_.reset();
        publishTitle(std::nullopt);
        return;
    }
    lastResult_ = items->front()->geoMapItem();
    publishTitle(titleForPlace(*lastResult_, level));
}

void PeltoReverseGeocodeProvider::publishStarted(uint32_t type) {
    for (const auto& o : liveObservers()) o->reverseGeocodeProviderStartedGeocodeType(*this, type);
}

void PeltoReverseGeocodeProvider::publishTitle(const std::optional<std::string>& title) {
    // Stored first, so currentTitle() already agrees with the argument inside the callbacks.
    title_ = title;
    for (const auto& o : liveObservers()) o->reverseGeocodeProviderGeocodedTitle(*this, title);
}

}  // namespace peltomaps
