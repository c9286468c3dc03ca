/*
 * Hands out handles to user interface elements that live in application processes, each handle
 * naming its element by process id and element id. Attribute readers go through one cached read,
 * which asks the process's provider only when the handle has no stored answer, and then check the
 * value's type. References found in answers are filtered before they become new handles. The cache
 * is guarded by a mutex, which is not held while a provider is being asked. Geometry travels as
 * tagged dictionaries, and the hit tests at the end turn screen points into handles.
 */
#include "kestros/accessibility/AXUIElement.h"

#include <cmath>
#include <cstdio>

#include "AXElementRegistry.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Screen.h"

namespace kestros::accessibility {

namespace {

// The type tag goes in beside the fields, because unbox refuses a dictionary whose tag does not
// match. The point (3, 4) becomes the point tag plus x 3.0 and y 4.0.
plist::Value boxed(AXValueType type, std::initializer_list<std::pair<const char*, double>> fields) {
    std::vector<plist::Entry> entries;
    entries.emplace_back(kAXValueTypeKey, plist::Value(int64_t(type)));
    for (auto& [k, v] : fields) entries.emplace_back(k, plist::Value::real(v));
    return plist::Value::dictionary(std::move(entries));
}

// The fields of a boxed value of type, all finite numbers; none otherwise.
template <size_t N>
std::optional<std::array<double, N>> unbox(const plist::Value& value, AXValueType type, const char* const (&keys)[N]) {
    // A missing tag compares unequal to the expected one, so an untagged dictionary is refused
    // just like one of another type.
    if (!value.isDictionary() || value.getInt(kAXValueTypeKey) != std::optional<int64_t>(type)) return std::nullopt;
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) {
        auto d = value.getDouble(keys[i]);
        // One missing, NaN or infinite field voids the whole value, so callers never receive
        // partly filled geometry.
        if (!d || !std::isfinite(*d)) return std::nullopt;
        out[i] = *d;
    }
    return out;
}

}  // namespace

plist::Value AXValueCreate(AXPoint p) { return boxed(kAXValueTypePoint, {{"x", p.x}, {"y", p.y}}); }
plist::Value AXValueCreate(AXSize s) { return boxed(kAXValueTypeSize, {{"width", s.width}, {"height", s.height}}); }
plist::Value AXValueCreate(AXRect r) {
    return boxed(kAXValueTypeRect,
                 {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
}
// Ranges bypass boxed because it would store the fields as reals. Location and length stay
// integers here, and AXValueGetRange reads them back as integers.
plist::Value AXValueCreate(AXRange r) {
    return plist::Value::dictionary({{kAXValueTypeKey, plist::Value(int64_t(kAXValueTypeRange))},
                                     {"location", plist::Value(r.location)},
                                     {"length", plist::Value(r.length)}});
}

std::optional<AXPoint> AXValueGetPoint(const plist::Value& value) {
    // The order of the keys fixes the order of the results: index 0 below is x and index 1 is y.
    // Change both together.
    static const char* const keys[] = {"x", "y"};
    auto f = unbox(value, kAXValueTypePoint, keys);
    if (!f) return std::nullopt;
    return AXPoint{(*f)[0], (*f)[1]};
}
std::optional<AXSize> AXValueGetSize(const plist::Value& value) {
    static const char* const keys[] = {"width", "height"};
    auto f = unbox(value, kAXValueTypeSize, keys);
    if (!f) return std::nullopt;
    return AXSize{(*f)[0], (*f)[1]};
}
std::optional<AXRect> AXValueGetRect(const plist::Value& value) {
    static const char* const keys[] = {"x", "y", "width", "height"};
    auto f = unbox(value, kAXValueTypeRect, keys);
    if (!f) return std::nullopt;
    return AXRect{(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
}
std::optional<AXRange> AXValueGetRange(const plist::Value& value) {
    if (!value.isDictionary() || value.getInt(kAXValueTypeKey) != std::optional<int64_t>(kAXValueTypeRange))
        return std::nullopt;
    auto location = value.getInt("location");
    auto length = value.getInt("length");
    // A length of zero is a valid empty range and a negative location passes; only a negative
    // length is refused.
    if (!location || !length || *length < 0) return std::nullopt;
    return AXRange{*location, *length};
}

// ---- proxies ------------------------------------------------------------------------------------

AXUIElement::AXUIElement(const AXElementRef& ref) : ref_(ref), systemWide_(detail::isSystemWideRef(ref)) {}

AXUIElementPtr AXUIElement::create(const AXElementRef& ref) { return std::make_shared<AXUIElement>(ref); }

// Seeds the cache, so the first reads of these attributes answer without asking the provider. No
// lock is needed, since no other thread can hold the new handle yet.
AXUIElementPtr AXUIElement::create(const AXElementRef& ref, std::unordered_map<AXAttribute, plist::Value> cache) {
    auto e = create(ref);
    for (auto& [k, v] : cache) e->cache_.emplace(k, std::move(v));
    return e;
}

// Element id 0 stands for the application itself, which is why identifier() replaces it with a
// marker.
AXUIElementPtr AXUIElement::application(int32_t pid) { return create(AXElementRef{pid, 0}); }

AXUIElementPtr AXUIElement::systemWide() {
    auto e = create(detail::systemWideRef());
    e->systemWide_ = true;
    return e;
}

bool AXUIElement::isSystemWide() const { return systemWide_; }

// The provider is looked up on each call and not stored in the handle, so a handle can outlive it.
// Callers must test the result for null every time.
std::shared_ptr<AXElementProvider> AXUIElement::provider() const {
    if (isSystemWide()) return detail::systemWideProvider();
    return providerForPid(ref_.pid);
}

AXElementIdentifier AXUIElement::identifier() const {
    // The step through uint32_t keeps a negative pid from being sign-extended: -1 becomes
    // 4294967295, not a value with all 64 bits set.
    return {uint64_t(uint32_t(ref_.pid)), ref_.elementID == 0 ? kAXApplicationElementMarker : ref_.elementID};
}

bool AXUIElement::isValid() const {
    auto p = provider();
    return p && p->isValid(ref_.elementID);
}

bool AXUIElement::isValidForApplication(const AXUIElementPtr& app) const {
    return app && app->pid() == ref_.pid && isValid();
}

// The cache holds two kinds of entry: a value, or an empty optional meaning the provider answered
// that the attribute is absent. Both count as answers and are returned without asking again.
std::optional<plist::Value> AXUIElement::cachedRead(AXAttribute attribute) {
    {
        // The lock ends with this block, so a slow process does not hold up other threads that use
        // the same handle.
        std::lock_guard l(m_);
        auto it = cache_.find(attribute);
        if (it != cache_.end()) return it->second;
    }
    auto p = provider();
    if (!p) return std::nullopt;
    // No answer (refused, gone, too slow) is not "absent": it stays uncached, so the next read asks
    // again.
    auto answered = p->copyAttributeIfAnswered(ref_.elementID, attribute);
    // The outer optional tells whether the provider answered at all, the inner one whether the
    // attribute exists. Only the inner one is stored.
    if (!answered) return std::nullopt;
    std::optional<plist::Value> v = std::move(*answered);
    std::lock_guard l(m_);
    // A concurrent read may have stored first: the first answer stays, so readers agree.
    return cache_.emplace(attribute, std::move(v)).first->second;
}

std::optional<plist::Value> AXUIElement::objectForAttribute(AXAttribute attribute) { return cachedRead(attribute); }

std::optional<std::string> AXUIElement::stringForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<double> AXUIElement::numberForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asDouble();
}

std::optional<uint64_t> AXUIElement::unsignedForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isNumber()) return std::nullopt;
    if (plist::isFloatKind(v->numberKind())) {
        const double d = v->asDouble();
        // Written as a negated range test so that NaN fails too. The upper bound is 2^64, which
        // must be excluded because converting it to uint64_t is undefined. Accepted values lose
        // their fraction: 3.9 gives 3.
        if (!(d >= 0 && d < 18446744073709551616.0)) return std::nullopt;
        return uint64_t(d);
    }
    // The kind is tested first, so that a large unsigned number is not judged by its signed
    // reading.
    if (!plist::isUnsignedKind(v->numberKind()) && v->asInt64() < 0) return std::nullopt;
    return v->asUInt64();
}

std::optional<bool> AXUIElement::boolForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isBool()) return std::nullopt;
    return v->boolValue();
}

// A value boxed as another type gives nullopt, so asking for a point where the attribute holds a
// size yields nothing. The size, rectangle and range readers work the same way.
std::optional<AXPoint> AXUIElement::pointForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    return v ? AXValueGetPoint(*v) : std::nullopt;
}
std::optional<AXSize> AXUIElement::sizeForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    return v ? AXValueGetSize(*v) : std::nullopt;
}
std::optional<AXRect> AXUIElement::rectForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    return v ? AXValueGetRect(*v) : std::nullopt;
}
std::optional<AXRange> AXUIElement::rangeForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    return v ? AXValueGetRange(*v) : std::nullopt;
}
std::optional<plist::Value> AXUIElement::arrayForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isArray()) return std::nullopt;
    return v;
}

// One element that is not a point voids the whole path, since skipping it would change the shape.
// An empty array gives an empty path, not nullopt.
std::optional<std::vector<AXPoint>> AXUIElement::pathForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isArray()) return std::nullopt;
    std::vector<AXPoint> out;
    for (const auto& e : v->elements()) {
        auto p = AXValueGetPoint(e);
        if (!p) return std::nullopt;
        out.push_back(*p);
    }
    return out;
}

std::optional<AXElementRef> AXUIElement::acceptedRef(AXAttribute attribute, const AXElementRef& ref) const {
    // The system-wide element names other processes' application elements; an application names
    // its own elements, except its remote parent, which lives in the process that hosts it.
    if (systemWide_ || attribute == kAXRemoteParentAttribute) return ref;
    // For a handle on pid 40, a reference to pid 41 is dropped here, and so is the system-wide
    // reference whatever its pid.
    if (ref.pid == ref_.pid && !detail::isSystemWideRef(ref)) return ref;
    KESTROS_LOG(log::kInfo, "accessibility: dropping a reference to pid {} element {} in attribute {} of {}", ref.pid,
                ref.elementID, attribute, description());
    return std::nullopt;
}

// Expects v to be an array; callers check that first. Entries that are no reference or are not
// accepted are skipped, so the result keeps the order but its indices may not match those of the
// array.
std::vector<AXUIElementPtr> AXUIElement::elementsOf(AXAttribute attribute, const plist::Value& v) const {
    std::vector<AXUIElementPtr> out;
    for (const auto& e : v.elements())
        if (auto ref = AXElementRef::fromValue(e))
            if (auto accepted = acceptedRef(attribute, *ref)) out.push_back(AXUIElement::create(*accepted));
    return out;
}

// Returns a new handle with an empty cache on every call, even when the reference itself came from
// this handle's cache.
AXUIElementPtr AXUIElement::uiElementForAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v) return nullptr;
    auto ref = AXElementRef::fromValue(*v);
    if (!ref) return nullptr;
    auto accepted = acceptedRef(attribute, *ref);
    return accepted ? create(*accepted) : nullptr;
}

std::vector<AXUIElementPtr> AXUIElement::uiElementsWithAttribute(AXAttribute attribute) {
    auto v = cachedRead(attribute);
    if (!v || !v->isArray()) return {};
    return elementsOf(attribute, *v);
}

// The answer depends on the parameter while the cache is keyed by attribute alone, so it is not
// cached and each call asks the provider.
std::optional<plist::Value> AXUIElement::objectWithAttribute(AXAttribute attribute, const plist::Value& parameter) {
    auto p = provider();
    return p ? p->copyParameterizedAttribute(ref_.elementID, attribute, parameter) : std::nullopt;
}

std::vector<AXUIElementPtr> AXUIElement::uiElementsWithAttribute(AXAttribute attribute, const plist::Value& parameter) {
    auto v = objectWithAttribute(attribute, parameter);
    if (!v || !v->isArray()) return {};
    return elementsOf(attribute, *v);
}

std::vector<AXUIElementPtr> AXUIElement::uiElementsWithAttribute(AXAttribute attribute, const plist::Value& parameter,
                                                                 const std::vector<AXAttribute>& fetchAttributes) {
    auto out = uiElementsWithAttribute(attribute, parameter);
    // One batched request per element fills its cache: ten elements with five attributes cost ten
    // requests, not fifty.
    for (auto& e : out) e->updateCacheWithAttributes(fetchAttributes);
    return out;
}

bool AXUIElement::setAttribute(AXAttribute attribute, const plist::Value& value) {
    auto p = provider();
    // The cache keeps its value: reads see the change after a refresh, like any other change.
    return p && p->setAttribute(ref_.elementID, attribute, value);
}

bool AXUIElement::performAXAction(AXAction action, const plist::Value& value) {
    auto p = provider();
    return p && p->performAction(ref_.elementID, action, value);
}

void AXUIElement::updateCache(AXAttribute attribute) { updateCacheWithAttributes({attribute}); }

// Asks the provider even for attributes already cached and overwrites them, unlike cachedRead,
// which keeps the first stored answer. Without a provider, the entries are dropped as if it had
// not answered.
void AXUIElement::updateCacheWithAttributes(const std::vector<AXAttribute>& attributes) {
    if (attributes.empty()) return;
    auto p = provider();
    std::optional<std::map<AXAttribute, plist::Value>> values;
    if (p) values = p->copyAttributesIfAnswered(ref_.elementID, attributes);
    std::lock_guard l(m_);
    if (!values) {
        // No answer is not "none of them": forget them, so the next reads ask again.
        for (AXAttribute a : attributes) cache_.erase(a);
        return;
    }
    for (AXAttribute a : attributes) {
        auto it = values->find(a);
        // A requested attribute missing from the answer is recorded as absent. Asking for a and b
        // and getting only a stores b as empty, so the next read of b returns nullopt without a
        // request.
        cache_[a] = it == values->end() ? std::nullopt : std::optional<plist::Value>(it->second);
    }
}

// Fetches nothing; each attribute is asked for again when it is next read.
void AXUIElement::updateCache() {
    std::lock_guard l(m_);
    cache_.clear();
}

std::unordered_map<AXAttribute, plist::Value> AXUIElement::cachedAttributes() const {
    std::lock_guard l(m_);
    std::unordered_map<AXAttribute, plist::Value> out;
    for (auto& [k, v] : cache_)
        if (v) out.emplace(k, *v);
    return out;
}

namespace {
std::vector<AXUIElementPtr> walk(const AXUIElement& from, const std::shared_ptr<AXElementProvider>& p, uint32_t count,
                                 bool forward) {
    std::vector<AXUIElementPtr> out;
    // The callers pass a null provider for the system-wide element, which therefore has no
    // neighbours and gets an empty list.
    if (!p || count == 0) return out;
    for (uint64_t id : p->nextElements(from.elementID(), count, forward))
        if (isElementID(id)) out.push_back(AXUIElement::create(AXElementRef{from.pid(), id}));
    return out;
}
}  // namespace

std::vector<AXUIElementPtr> AXUIElement::nextElementsWithCount(uint32_t count) {
    return walk(*this, isSystemWide() ? nullptr : provider(), count, true);
}
std::vector<AXUIElementPtr> AXUIElement::previousElementsWithCount(uint32_t count) {
    return walk(*this, isSystemWide() ? nullptr : provider(), count, false);
}

namespace {
// The first application that knows the context converts.
AXPoint convert(AXPoint point, uint32_t contextId, bool toScreen) {
    // Context 0 means there is nothing to convert.
    if (contextId == 0) return point;
    for (const auto& app : applicationsOnScreen()) {
        auto p = providerForPid(app.pid);
        if (!p) continue;
        if (auto converted = p->convertPoint(point, contextId, toScreen)) return *converted;
    }
    // An unknown context leaves the point unchanged, so the result alone does not tell whether a
    // conversion took place.
    return point;
}
}  // namespace

// The handle's own process plays no special part: the context is looked for among all applications
// on screen.
AXPoint AXUIElement::convertPointFromContext(AXPoint point, uint32_t contextId) const {
    return convert(point, contextId, true);
}
AXPoint AXUIElement::convertPointToContext(AXPoint point, uint32_t contextId) const {
    return convert(point, contextId, false);
}
AXRect AXUIElement::convertRectFromContext(AXRect rect, uint32_t contextId) const {
    // Only the origin is converted; width and height are carried over as they are.
    const AXPoint o = convert(AXPoint{rect.x, rect.y}, contextId, true);
    return AXRect{o.x, o.y, rect.width, rect.height};
}
AXRect AXUIElement::convertRectToContext(AXRect rect, uint32_t contextId) const {
    const AXPoint o = convert(AXPoint{rect.x, rect.y}, contextId, false);
    return AXRect{o.x, o.y, rect.width, rect.height};
}
std::vector<AXPoint> AXUIElement::convertPathFromContext(const std::vector<AXPoint>& path, uint32_t contextId) const {
    std::vector<AXPoint> out;
    out.reserve(path.size());
    for (auto p : path) out.push_back(convert(p, contextId, true));
    return out;
}

size_t AXUIElement::hash() const {
    // All system-wide handles share one hash, whatever reference they hold.
    if (systemWide_) return std::hash<uint64_t>()(kAXApplicationElementMarker);
    // The multiplication spreads neighbouring element ids over the 64 bits before the pid is mixed
    // in. The arithmetic is unsigned, so overflow simply wraps.
    return std::hash<uint64_t>()(ref_.elementID * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(ref_.pid)));
}

std::string AXUIElement::description() const {
    // The longest text, with an eleven-character pid and a twenty-digit id, takes 54 characters,
    // so it is never cut off.
    char buf[96];
    std::snprintf(buf, sizeof buf, "AXUIElement {pid %d, id %llu}", ref_.pid, (unsigned long long)ref_.elementID);
    return buf;
}

// ---- hit tests --------------------------------------------------------------------------------------

namespace {
// The device screen, portrait: what the screen reader measures its touches against.
AXRect deviceScreen() {
    const auto b = ui::Screen::main().bounds();
    return AXRect{0, 0, b.width(), b.height()};
}

// The point of a turned screen in the portrait coordinates applications use (w, h: the
// portrait screen's size).
AXPoint unturn(AXPoint p, int32_t orientation, AXRect screen) {
    // On a 400 by 800 portrait screen the point (10, 20) becomes (390, 780) for orientation 3,
    // (380, 10) for 2 and (20, 790) for 1. Other values leave it as it is.
    const double w = screen.width, h = screen.height;
    switch (orientation) {
        case 3: return {w - p.x, h - p.y};  // upside down
        case 2: return {w - p.y, p.x};      // landscape left: the portrait top is on the left
        case 1: return {p.y, h - p.x};      // landscape right: the portrait top is on the right
        default: return p;
    }
}

std::optional<AXApplicationInfo> appAt(AXPoint point) {
    for (const auto& app : applicationsOnScreen())
        if (AXRectIsEmpty(app.frame) || AXRectContains(app.frame, point)) return app;
    return std::nullopt;
}
}  // namespace

AXUIElementPtr AXUIElement::uiElementAtCoordinate(AXPoint point, int32_t hitTestOrientation) {
    auto apps = applicationsOnScreen();
    if (apps.empty()) return nullptr;
    const AXPoint p = unturn(point, hitTestOrientation, deviceScreen());
    auto app = appAt(p);
    if (!app) return nullptr;
    auto provider = providerForPid(app->pid);
    if (!provider) return nullptr;
    // Starting from element 0 searches the whole application. The point passed is already in
    // portrait coordinates.
    auto id = provider->hitTest(p, 0);
    return id && isElementID(*id) ? create(AXElementRef{app->pid, *id}) : nullptr;
}

// With a start element, the search stays in that element's process and the point is passed on
// without any turning. A null or system-wide start falls back to searching the screen as portrait.
AXUIElementPtr AXUIElement::uiElementAtCoordinate(AXPoint point, const AXUIElementPtr& start) {
    if (!start) return uiElementAtCoordinate(point, 0);
    if (start->isSystemWide()) return uiElementAtCoordinate(point, 0);
    auto provider = providerForPid(start->pid());
    if (!provider) return nullptr;
    auto id = provider->hitTest(point, start->elementID());
    return id && isElementID(*id) ? create(AXElementRef{start->pid(), *id}) : nullptr;
}

// Takes the point in portrait coordinates. No provider is looked up, so the handle returned may
// still report itself as not valid.
AXUIElementPtr AXUIElement::uiApplicationAtCoordinate(AXPoint point) {
    auto app = appAt(point);
    return app ? application(app->pid) : nullptr;
}

}  // namespace kestros::accessibility
