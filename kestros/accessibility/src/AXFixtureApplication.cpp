#include "kestros/accessibility/AXFixtureApplication.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include "kestros/accessibility/AXMathExpression.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::accessibility {

namespace {

Error fixtureError(const std::string& why) { return Error("kestros.accessibility.fixture", 1, why); }

const std::pair<const char*, AXTraits> kTraitNames[] = {
    {"button", kAXTraitButton},
    {"link", kAXTraitLink},
    {"image", kAXTraitImage},
    {"selected", kAXTraitSelected},
    {"playsSound", kAXTraitPlaysSound},
    {"keyboardKey", kAXTraitKeyboardKey},
    {"staticText", kAXTraitStaticText},
    {"summaryElement", kAXTraitSummaryElement},
    {"notEnabled", kAXTraitNotEnabled},
    {"updatesFrequently", kAXTraitUpdatesFrequently},
    {"searchField", kAXTraitSearchField},
    {"adjustable", kAXTraitAdjustable},
    {"allowsDirectInteraction", kAXTraitAllowsDirectInteraction},
    {"causesPageTurn", kAXTraitCausesPageTurn},
    {"tabBar", kAXTraitTabBar},
    {"header", kAXTraitHeader},
    {"webContent", kAXTraitWebContent},
    {"textEntry", kAXTraitTextEntry},
    {"pickerElement", kAXTraitPickerElement},
    {"radioButton", kAXTraitRadioButton},
    {"isEditing", kAXTraitIsEditing},
    {"secureTextField", kAXTraitSecureTextField},
    {"textArea", kAXTraitTextArea},
    {"spacer", kAXTraitSpacer},
    {"touchContainer", kAXTraitTouchContainer},
    {"statusBarElement", kAXTraitStatusBarElement},
    {"backButton", kAXTraitBackButton},
    {"toggle", kAXTraitToggle},
    {"mathEquation", kAXTraitMathEquation},
    {"textOperationsAvailable", kAXTraitTextOperationsAvailable},
    {"tableIndex", kAXTraitTableIndex},
    {"draggable", kAXTraitDraggable},
    {"popUpButton", kAXTraitPopUpButton},
    {"containedByTable", kAXTraitContainedByTable},
    {"containedByList", kAXTraitContainedByList},
    {"containedByLandmark", kAXTraitContainedByLandmark},
    {"autoCorrectCandidate", kAXTraitAutoCorrectCandidate},
    {"menuItem", kAXTraitMenuItem},
    {"inactive", kAXTraitInactive},
    {"tabButton", kAXTraitTabButton},
    {"footer", kAXTraitFooter},
    {"visited", kAXTraitVisited},
    {"readOnly", kAXTraitReadOnly},
    {"folderIcon", kAXTraitFolderIcon},
    {"launchIcon", kAXTraitLaunchIcon},
    {"scrollable", kAXTraitScrollable},
    {"deleteKey", kAXTraitDeleteKey},
    {"selectionDismissesItem", kAXTraitSelectionDismissesItem},
    {"allowsNativeSliding", kAXTraitAllowsNativeSliding},
    {"ignoreItemChooser", kAXTraitIgnoreItemChooser},
};

std::optional<AXRect> rectOf(const plist::Value& v) {
    if (!v.isArray() || v.size() != 4) return std::nullopt;
    double f[4];
    for (size_t i = 0; i < 4; ++i) {
        auto d = v.getDouble(i);
        if (!d || !std::isfinite(*d) || std::abs(*d) > 1e6) return std::nullopt;
        f[i] = *d;
    }
    if (f[2] < 0 || f[3] < 0) return std::nullopt;
    return AXRect{f[0], f[1], f[2], f[3]};
}

std::optional<AXPoint> pointOf(const plist::Value& v) {
    if (!v.isArray() || v.size() != 2) return std::nullopt;
    auto x = v.getDouble(0), y = v.getDouble(1);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || std::abs(*x) > 1e6 || std::abs(*y) > 1e6)
        return std::nullopt;
    return AXPoint{*x, *y};
}

size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string masked(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < characterCount(s); ++i) out += "\u2022";
    return out;
}

std::string fileSafe(const std::string& s) {
    std::string out;
    for (char c : s) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "_" : out;
}

std::string numberText(double d) {
    char buf[64];
    if (d == std::floor(d) && std::abs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
    else std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

constexpr size_t kMaxMoveDepth = 128;

// value with element references of pid from moved to pid to (inside arrays and dictionaries).
plist::Value movedReferences(const plist::Value& value, int32_t from, int32_t to, size_t depth = 0) {
    if (depth > kMaxMoveDepth) return value;
    if (auto ref = AXElementRef::fromValue(value)) {
        if (ref->pid != from) return value;
        return AXElementRef{to, ref->elementID}.toValue();
    }
    if (value.isArray()) {
        std::vector<plist::Value> out;
        for (const auto& e : value.elements()) out.push_back(movedReferences(e, from, to, depth + 1));
        return plist::Value::array(std::move(out));
    }
    if (value.isDictionary()) {
        std::vector<plist::Entry> out;
        for (const auto& [k, v] : value.entries()) out.emplace_back(k, movedReferences(v, from, to, depth + 1));
        return plist::Value::dictionary(std::move(out));
    }
    return value;
}

struct Builder {
    std::unordered_map<uint64_t, AXFixtureApplication::Node>& nodes;
    uint64_t nextId = 1;
    std::set<uint64_t> reserved;  // the explicit ids of the fixture

    Result<uint64_t> build(const plist::Value& v, uint64_t parent, size_t depth) {
        if (!v.isDictionary()) return fixtureError("an element is not an object");
        if (depth >= AXFixtureApplication::kMaxDepth) return fixtureError("elements nested too deep");
        if (nodes.size() >= AXFixtureApplication::kMaxElements) return fixtureError("too many elements");
        AXFixtureApplication::Node n;
        if (const auto* idv = v.get("id")) {
            const bool integer = idv->isNumber() && !plist::isFloatKind(idv->numberKind());
            if (!integer || (!plist::isUnsignedKind(idv->numberKind()) && idv->asInt64() <= 0) || idv->asUInt64() == 0)
                return fixtureError("an element id is a positive integer");
            n.id = idv->asUInt64();
        } else {
            while (nodes.count(nextId) || reserved.count(nextId)) ++nextId;
            n.id = nextId++;
        }
        if (nodes.count(n.id)) return fixtureError("element id " + std::to_string(n.id) + " is used twice");
        n.parent = parent;
        auto text = [&](const char* key, AXAttribute a) -> Status {
            if (const auto* s = v.get(key)) {
                if (!s->isString()) return fixtureError(std::string(key) + " is a string");
                n.attributes[a] = *s;
            }
            return {};
        };
        KESTROS_RETURN_IF_ERROR(text("label", kAXLabelAttribute));
        KESTROS_RETURN_IF_ERROR(text("value", kAXValueAttribute));
        KESTROS_RETURN_IF_ERROR(text("hint", kAXHintAttribute));
        KESTROS_RETURN_IF_ERROR(text("identifier", kAXIdentifierAttribute));
        KESTROS_RETURN_IF_ERROR(text("language", kAXLanguageAttribute));
        AXTraits traits = 0;
        if (const auto* t = v.get("traits")) {
            if (t->isNumber()) {
                traits = t->asUInt64();
            } else if (t->isArray()) {
                for (const auto& name : t->elements()) {
                    bool found = false;
                    for (auto& [k, bit] : kTraitNames)
                        if (name.isString() && name.stringValue() == k) traits |= bit, found = true;
                    if (!found) return fixtureError("unknown trait " + name.description());
                }
            } else {
                return fixtureError("traits are a list of names or a number");
            }
            n.attributes[kAXTraitsAttribute] = plist::Value::unsignedNumber(traits, plist::NumberKind::ULongLong);
        }
        if (const auto* f = v.get("frame")) {
            auto r = rectOf(*f);
            if (!r) return fixtureError("a frame is [x, y, width, height]");
            n.attributes[kAXFrameAttribute] = AXValueCreate(*r);
            n.attributes[kAXCenterPointAttribute] = AXValueCreate(AXRectCenter(*r));
            n.attributes[kAXVisiblePointAttribute] = AXValueCreate(AXRectCenter(*r));
        }
        if (const auto* c = v.get("context")) {
            if (!c->isNumber() || c->asInt64() < 0 || c->asInt64() > UINT32_MAX) return fixtureError("a context is a number");
            n.attributes[kAXWindowContextIdAttribute] = plist::Value(c->asInt64());
        }
        n.secure = v.getBool("secure").value_or(false);
        if (n.secure) traits |= kAXTraitSecureTextField;
        if (const auto* m = v.get("math")) {
            auto e = AXMathExpression::create(*m);
            if (!e) return fixtureError("math: " + e.error().localizedDescription());
            n.attributes[kAXMathEquationAttribute] = *m;
        }
        if (const auto* extra = v.get("attributes")) {
            if (!extra->isDictionary()) return fixtureError("attributes is an object of numbered values");
            for (const auto& [key, value] : extra->entries()) {
                // "<n>": attribute n; "<n>?": the answers of parameterized attribute n.
                const bool parameterized = !key.empty() && key.back() == '?';
                const std::string digits = parameterized ? key.substr(0, key.size() - 1) : key;
                char* end = nullptr;
                const long a = std::strtol(digits.c_str(), &end, 10);
                if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end || a <= 0 || a > INT32_MAX)
                    return fixtureError("attribute " + key + " is not a number");
                if (!parameterized) {
                    n.attributes[AXAttribute(a)] = value;
                    continue;
                }
                if (const auto* by = value.get("byParameter")) {
                    if (!value.isDictionary() || !by->isArray()) return fixtureError("attribute " + key + ": byParameter is a list");
                    for (const auto& pair : by->elements())
                        if (!pair.isArray() || pair.size() != 2)
                            return fixtureError("attribute " + key + ": byParameter holds [parameter, answer] pairs");
                }
                n.parameterized[AXAttribute(a)] = value;
            }
        }
        const bool hasContent = n.attributes.count(kAXLabelAttribute) || n.attributes.count(kAXValueAttribute) || traits;
        n.accessible = v.getBool("accessible").value_or(hasContent);
        if (const auto* step = v.get("step")) {
            if (!step->isNumber() || !std::isfinite(step->asDouble())) return fixtureError("step is a number");
            n.step = step->asDouble();
        } else if (traits & kAXTraitAdjustable) {
            n.step = 10;
        }
        if (const auto* actions = v.get("actions")) {
            if (!actions->isArray()) return fixtureError("actions is a list of numbers");
            for (const auto& a : actions->elements()) {
                if (!a.isNumber() || a.asInt64() <= 0 || a.asInt64() > INT32_MAX) return fixtureError("an action is a number");
                n.actions.push_back(AXAction(a.asInt64()));
            }
        } else if (n.accessible) {
            n.actions.push_back(kAXActivateAction);
            // A fixture does not scroll: every element is already where it is shown.
            n.actions.push_back(kAXScrollToVisibleAction);
            if (traits & kAXTraitAdjustable) {
                n.actions.push_back(kAXIncrementAction);
                n.actions.push_back(kAXDecrementAction);
            }
        }
        if (const auto* on = v.get("onActivate")) {
            if (!on->isDictionary()) return fixtureError("onActivate is an object");
            if (const auto* a = on->get("announce"); a && (!a->isString() || a->stringValue().size() > 4096))
                return fixtureError("onActivate.announce is a string");
            n.onActivate = *on;
        }
        const uint64_t id = n.id;
        nodes.emplace(id, std::move(n));
        if (const auto* children = v.get("children")) {
            if (!children->isArray()) return fixtureError("children is a list of elements");
            for (const auto& c : children->elements()) {
                auto child = build(c, id, depth + 1);
                if (!child) return child.error();
                nodes[id].children.push_back(*child);
            }
        }
        if (traits) nodes[id].attributes[kAXTraitsAttribute] = plist::Value::unsignedNumber(traits, plist::NumberKind::ULongLong);
        return id;
    }
};

// The attribute number a JSON key names ("3002").
std::optional<AXAttribute> attributeNumber(const std::string& key) {
    if (key.empty() || key.size() > 9 || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long n = std::strtol(key.c_str(), nullptr, 10);
    if (n <= 0) return std::nullopt;
    return AXAttribute(n);
}

// A script entry's data (and an application attribute): {"element": id} (anywhere inside arrays and dictionaries) becomes a
// reference to the fixture's element id (0: the application element); anything else stays.
Result<plist::Value> scriptData(const plist::Value& v, const std::unordered_map<uint64_t, AXFixtureApplication::Node>& nodes,
                                size_t depth) {
    if (depth > kMaxMoveDepth) return fixtureError("script data is nested too deeply");
    if (v.isDictionary() && v.size() == 1 && v.get("element")) {
        auto id = v.getUInt("element");
        if (!id || (*id != 0 && !nodes.count(*id)))
            return fixtureError("a script reference names an element of the fixture: {\"element\": id}");
        return AXElementRef{0, *id}.toValue();
    }
    if (v.isArray()) {
        std::vector<plist::Value> out;
        for (const auto& e : v.elements()) {
            auto d = scriptData(e, nodes, depth + 1);
            if (!d) return d.error();
            out.push_back(std::move(*d));
        }
        return plist::Value::array(std::move(out));
    }
    if (v.isDictionary()) {
        std::vector<plist::Entry> out;
        for (const auto& [k, e] : v.entries()) {
            auto d = scriptData(e, nodes, depth + 1);
            if (!d) return d.error();
            out.emplace_back(k, std::move(*d));
        }
        return plist::Value::dictionary(std::move(out));
    }
    return v;
}

Result<std::vector<AXFixtureApplication::ScriptEntry>> parseScript(
    const plist::Value& script, const std::unordered_map<uint64_t, AXFixtureApplication::Node>& nodes) {
    if (!script.isArray()) return fixtureError("script is a list of {\"after\", \"kind\", \"data\"}");
    if (script.size() > AXFixtureApplication::kMaxScriptEntries)
        return fixtureError("script has more than " + std::to_string(AXFixtureApplication::kMaxScriptEntries) + " entries");
    std::vector<AXFixtureApplication::ScriptEntry> out;
    for (const auto& e : script.elements()) {
        if (!e.isDictionary()) return fixtureError("a script entry is {\"after\", \"kind\", \"data\"}");
        AXFixtureApplication::ScriptEntry entry;
        if (const auto* after = e.get("after")) {
            auto seconds = after->isNumber() ? std::optional<double>(after->asDouble()) : std::nullopt;
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > AXFixtureApplication::kMaxScriptSeconds)
                return fixtureError("a script entry's after is 0 to " +
                                    std::to_string(int(AXFixtureApplication::kMaxScriptSeconds)) + " seconds");
            entry.after = *seconds;
        }
        const auto* kind = e.get("kind");
        if (!kind || !kind->isNumber() || kind->asInt64() <= 0 || kind->asInt64() > INT32_MAX)
            return fixtureError("a script entry's kind is a notification number");
        entry.kind = AXNotification(kind->asInt64());
        if (const auto* data = e.get("data")) {
            auto d = scriptData(*data, nodes, 0);
            if (!d) return d.error();
            entry.data = std::move(*d);
        }
        if (const auto* set = e.get("set")) {
            const auto element = set->isDictionary() ? set->getUInt("element") : std::nullopt;
            const auto attribute = set->isDictionary() ? set->getInt("attribute") : std::nullopt;
            const auto* value = set->isDictionary() ? set->get("value") : nullptr;
            if (!element || !attribute || *attribute <= 0 || *attribute > INT32_MAX || !value ||
                (*element != 0 && !nodes.count(*element)))
                return fixtureError("a script entry's set is {\"element\": id of the fixture, \"attribute\": number, \"value\"}");
            auto v = scriptData(*value, nodes, 0);
            if (!v) return v.error();
            entry.change = AXFixtureApplication::ScriptEntry::Change{*element, AXAttribute(*attribute), std::move(*v)};
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<AXFixtureApplication>> AXFixtureApplication::fromJSON(std::string_view json) {
    if (json.size() > kMaxBytes) return fixtureError("the fixture is larger than " + std::to_string(kMaxBytes) + " bytes");
    auto doc = plist::decodeJson(json);
    if (!doc) return fixtureError("not JSON: " + doc.error().localizedDescription());
    if (!doc->isDictionary()) return fixtureError("a fixture is an object");
    std::shared_ptr<AXFixtureApplication> app(new AXFixtureApplication);
    auto bundle = doc->getString("bundleIdentifier");
    if (!bundle || bundle->empty() || bundle->size() > 255) return fixtureError("bundleIdentifier (1 to 255 bytes) is required");
    app->info_.bundleIdentifier = *bundle;
    app->info_.name = doc->getString("name").value_or(*bundle);
    if (app->info_.name.size() > 255) return fixtureError("name is longer than 255 bytes");
    app->info_.pid = getpid();
    if (const auto* pid = doc->get("pid")) {
        if (!pid->isNumber() || pid->asInt64() <= 0 || pid->asInt64() > INT32_MAX) return fixtureError("pid is a positive number");
        app->info_.pid = int32_t(pid->asInt64());
    }
    if (const auto* f = doc->get("frame")) {
        auto r = rectOf(*f);
        if (!r) return fixtureError("a frame is [x, y, width, height]");
        app->info_.frame = *r;
    }
    if (const auto* contexts = doc->get("contexts")) {
        if (!contexts->isArray()) return fixtureError("contexts is a list");
        for (const auto& c : contexts->elements()) {
            auto id = c.getInt("id");
            const auto* origin = c.get("origin");
            auto p = origin ? pointOf(*origin) : std::nullopt;
            if (!id || *id <= 0 || *id > UINT32_MAX || !p) return fixtureError("a context is {\"id\", \"origin\": [x, y]}");
            app->contexts_[uint32_t(*id)] = *p;
        }
    }
    if (const auto* actions = doc->get("actions")) {
        if (!actions->isArray()) return fixtureError("actions is a list of numbers");
        for (const auto& a : actions->elements()) {
            if (!a.isNumber() || a.asInt64() <= 0 || a.asInt64() > INT32_MAX) return fixtureError("an action is a number");
            app->applicationActions_.push_back(AXAction(a.asInt64()));
        }
    }
    if (const auto* elements = doc->get("elements")) {
        if (!elements->isArray()) return fixtureError("elements is a list");
        // Explicit ids first, so that assigned ones never take them.
        Builder b{app->nodes_, 1, {}};
        std::function<void(const plist::Value&, size_t)> reserve = [&](const plist::Value& v, size_t depth) {
            if (depth > kMaxDepth || !v.isDictionary() || b.reserved.size() > kMaxElements) return;
            if (auto id = v.getUInt("id")) b.reserved.insert(*id);
            if (const auto* c = v.get("children"))
                for (const auto& e : c->elements()) reserve(e, depth + 1);
        };
        for (const auto& e : elements->elements()) reserve(e, 0);
        for (const auto& e : elements->elements()) {
            auto id = b.build(e, 0, 0);
            if (!id) return id.error();
            app->roots_.push_back(*id);
        }
    }
    // A fixture with math expressions expands them the way an application does, on its
    // application element, unless it lists that element's actions itself.
    if (!doc->get("actions"))
        for (const auto& [id, n] : app->nodes_)
            if (n.attributes.count(kAXMathEquationAttribute)) {
                app->applicationActions_.push_back(kAXExpandMathEquationAction);
                break;
            }
    // An application that posts announcements hears when they were spoken.
    if (!doc->get("actions")) app->applicationActions_.push_back(kAXAnnouncementFinishedAction);
    if (const auto* attributes = doc->get("applicationAttributes")) {
        if (!attributes->isDictionary()) return fixtureError("applicationAttributes is an object");
        for (const auto& [key, value] : attributes->entries()) {
            auto number = attributeNumber(key);
            if (!number) return fixtureError("an application attribute is a number: " + key.substr(0, 32));
            auto resolved = scriptData(value, app->nodes_, 0);
            if (!resolved) return resolved.error();
            app->applicationAttributes_[*number] = std::move(*resolved);
        }
    }
    if (const auto* script = doc->get("script")) {
        auto parsed = parseScript(*script, app->nodes_);
        if (!parsed) return parsed.error();
        app->script_ = std::move(*parsed);
    }
    // A reference of pid 0 names the fixture's own element, whichever pid it is served as.
    for (auto& [a, v] : app->applicationAttributes_) v = movedReferences(v, 0, app->info_.pid);
    for (auto& [id, n] : app->nodes_) {
        for (auto& [a, v] : n.attributes) v = movedReferences(v, 0, app->info_.pid);
        for (auto& [a, v] : n.parameterized) v = movedReferences(v, 0, app->info_.pid);
    }
    app->rebuildOrder();
    return app;
}


void AXFixtureApplication::setPid(int32_t pid) {
    std::lock_guard l(m_);
    const int32_t old = info_.pid;
    info_.pid = pid;
    if (old == pid) return;
    for (auto& [a, v] : applicationAttributes_) v = movedReferences(v, old, pid);
    for (auto& [id, n] : nodes_) {
        for (auto& [a, v] : n.attributes) v = movedReferences(v, old, pid);
        for (auto& [a, v] : n.parameterized) v = movedReferences(v, old, pid);
    }
}

// ---- the notification script ----------------------------------------------------------------------

void AXFixtureApplication::runScript(double startDelay, dispatch::QueuePtr queue) {
    if (!queue) queue = dispatch::Queue::main();
    if (!std::isfinite(startDelay) || startDelay < 0) startDelay = 0;
    std::vector<ScriptEntry> entries;
    uint64_t generation = 0;
    {
        std::lock_guard l(m_);
        entries = script_;
        generation = ++scriptGeneration_;
    }
    std::weak_ptr<AXFixtureApplication> weak = shared_from_this();
    for (size_t i = 0; i < entries.size(); ++i) {
        const double seconds = startDelay + entries[i].after;
        queue->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(seconds)), [weak, generation, i] {
            if (auto self = weak.lock()) self->postScriptEntry(generation, i);
        });
    }
}

void AXFixtureApplication::cancelScript() {
    std::lock_guard l(m_);
    ++scriptGeneration_;
}

void AXFixtureApplication::postScriptEntry(uint64_t generation, size_t index) {
    NotificationHandler notify;
    AXNotification kind = 0;
    plist::Value data;
    {
        std::lock_guard l(m_);
        if (generation != scriptGeneration_ || index >= script_.size()) return;
        notify = notify_;
        kind = script_[index].kind;
        // References of the script name the fixture's own elements, whichever pid it serves as.
        data = movedReferences(script_[index].data, 0, info_.pid);
        if (const auto& change = script_[index].change) {
            plist::Value value = movedReferences(change->value, 0, info_.pid);
            if (change->element == 0) {
                applicationAttributes_[change->attribute] = std::move(value);
            } else if (auto it = nodes_.find(change->element); it != nodes_.end()) {
                it->second.attributes[change->attribute] = std::move(value);
            }
        }
        ++scriptPosted_;
    }
    if (notify) notify(kind, data);
}

size_t AXFixtureApplication::scriptPostedCount() const {
    std::lock_guard l(m_);
    return scriptPosted_;
}

Result<std::shared_ptr<AXFixtureApplication>> AXFixtureApplication::fromFile(const std::filesystem::path& path) {
    auto text = root::readFile(path, kMaxBytes);
    if (!text) return fixtureError(path.string() + ": " + text.error().localizedDescription());
    auto app = fromJSON(*text);
    if (!app) return fixtureError(path.string() + ": " + app.error().localizedDescription());
    return app;
}

std::filesystem::path AXFixtureApplication::actionLogPath(const std::string& bundleIdentifier) {
    return root::path("/var/mobile/Library/Logs/Accessibility/actions-" + fileSafe(bundleIdentifier) + ".log");
}

void AXFixtureApplication::rebuildOrder() {
    order_.clear();
    for (auto& [id, n] : nodes_) n.order = SIZE_MAX;
    // Depth-first, parents before children, with an explicit stack (deep trees are allowed).
    std::vector<uint64_t> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
        const uint64_t id = stack.back();
        stack.pop_back();
        auto it = nodes_.find(id);
        if (it == nodes_.end() || !it->second.alive) continue;
        if (it->second.accessible) {
            it->second.order = order_.size();
            order_.push_back(id);
        }
        for (auto c = it->second.children.rbegin(); c != it->second.children.rend(); ++c) stack.push_back(*c);
    }
}

void AXFixtureApplication::registerInProcess() { registerInProcessApplication(info(), shared_from_this()); }
void AXFixtureApplication::unregisterInProcess() { unregisterInProcessApplication(info_.pid); }

void AXFixtureApplication::removeElement(uint64_t element) {
    std::lock_guard l(m_);
    std::vector<uint64_t> stack{element};
    while (!stack.empty()) {
        auto it = nodes_.find(stack.back());
        stack.pop_back();
        if (it == nodes_.end()) continue;
        it->second.alive = false;
        for (auto c : it->second.children) stack.push_back(c);
    }
    rebuildOrder();
}

void AXFixtureApplication::changeAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) {
    std::lock_guard l(m_);
    if (element == 0) {
        applicationAttributes_[attribute] = value;
        return;
    }
    auto it = nodes_.find(element);
    if (it != nodes_.end()) it->second.attributes[attribute] = value;
}

std::vector<uint64_t> AXFixtureApplication::readingOrder() const {
    std::lock_guard l(m_);
    return order_;
}

std::vector<std::string> AXFixtureApplication::actionLog() const {
    std::lock_guard l(m_);
    return log_;
}

bool AXFixtureApplication::isSecure(const Node& n) {
    if (n.secure) return true;
    auto t = n.attributes.find(kAXTraitsAttribute);
    return t != n.attributes.end() && t->second.isNumber() && (t->second.asUInt64() & kAXTraitSecureTextField);
}

std::optional<plist::Value> AXFixtureApplication::answer(const Node& n, AXAttribute attribute) const {
    switch (attribute) {
        case kAXIsAliveAttribute: return plist::Value(true);
        case kAXIsAccessibleElementAttribute: return plist::Value(n.accessible);
        case kAXBundleIdentifierAttribute: return plist::Value(info_.bundleIdentifier);
        case kAXApplicationNameAttribute: return plist::Value(info_.name);
        case kAXParentAttribute: return AXElementRef{info_.pid, n.parent}.toValue();
        case kAXChildrenAttribute: {
            std::vector<plist::Value> refs;
            for (auto c : n.children)
                if (auto it = nodes_.find(c); it != nodes_.end() && it->second.alive)
                    refs.push_back(AXElementRef{info_.pid, c}.toValue());
            return plist::Value::array(std::move(refs));
        }
        default: break;
    }
    auto it = n.attributes.find(attribute);
    if (it == n.attributes.end()) {
        // An element says whether it takes the activate action, unless the fixture says otherwise.
        if (attribute == kAXSupportsActivateAttribute)
            return plist::Value(std::find(n.actions.begin(), n.actions.end(), kAXActivateAction) != n.actions.end());
        return std::nullopt;
    }
    // A secure field's text never leaves the application: the flag or the trait, whichever says so.
    if (attribute == kAXValueAttribute && isSecure(n) && it->second.isString()) return plist::Value(masked(it->second.stringValue()));
    return it->second;
}

std::optional<plist::Value> AXFixtureApplication::copyAttribute(uint64_t element, AXAttribute attribute) {
    std::lock_guard l(m_);
    if (element == 0) {
        switch (attribute) {
            case kAXLabelAttribute: return plist::Value(info_.name);
            case kAXBundleIdentifierAttribute: return plist::Value(info_.bundleIdentifier);
            case kAXApplicationNameAttribute: return plist::Value(info_.name);
            case kAXIsAliveAttribute: return plist::Value(true);
            case kAXFrameAttribute:
                if (AXRectIsEmpty(info_.frame)) return std::nullopt;
                return AXValueCreate(info_.frame);
            case kAXFirstElementInApplicationAttribute:
            case kAXFirstElementInApplicationForFocusAttribute:
            case kAXFirstContainedElementAttribute:
                if (order_.empty()) return std::nullopt;
                return AXElementRef{info_.pid, order_.front()}.toValue();
            case kAXLastContainedElementAttribute:
                if (order_.empty()) return std::nullopt;
                return AXElementRef{info_.pid, order_.back()}.toValue();
            case kAXElementCommunityIdentifierAttribute: return plist::Value(info_.bundleIdentifier);
            case kAXFirstElementInStatusBarAttribute:
            case kAXLastElementInStatusBarAttribute: {
                // The status bar's accessible elements, in reading order.
                std::optional<uint64_t> first, last;
                for (auto id : order_) {
                    const auto& n = nodes_.at(id);
                    auto t = n.attributes.find(kAXTraitsAttribute);
                    if (t == n.attributes.end() || !(t->second.asUInt64() & kAXTraitStatusBarElement)) continue;
                    if (!first) first = id;
                    last = id;
                }
                if (!first) return std::nullopt;
                return AXElementRef{info_.pid, attribute == kAXFirstElementInStatusBarAttribute ? *first : *last}.toValue();
            }
            case kAXChildrenAttribute: {
                std::vector<plist::Value> refs;
                for (auto c : roots_)
                    if (auto it = nodes_.find(c); it != nodes_.end() && it->second.alive)
                        refs.push_back(AXElementRef{info_.pid, c}.toValue());
                return plist::Value::array(std::move(refs));
            }
            default:
                if (auto a = applicationAttributes_.find(attribute); a != applicationAttributes_.end()) return a->second;
                return std::nullopt;
        }
    }
    auto it = nodes_.find(element);
    if (it == nodes_.end() || !it->second.alive) return std::nullopt;
    return answer(it->second, attribute);
}

std::optional<plist::Value> AXFixtureApplication::copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                                            const plist::Value& parameter) {
    std::lock_guard l(m_);
    auto it = nodes_.find(element);
    if (it == nodes_.end() || !it->second.alive) return std::nullopt;
    // A fixture answers parameterized attribute n from "attributes" under "<n>?": the entry of
    // "byParameter" whose parameter equals the one asked, else "default"; an entry that is not
    // that object answers every parameter. Without "<n>?" the plain attribute n answers, a range
    // picking a substring of a string. Through answer(): a secure field's text stays masked.
    std::optional<plist::Value> a;
    if (auto p = it->second.parameterized.find(attribute); p != it->second.parameterized.end()) {
        // A secure field's text never leaves the application, through a scripted answer neither.
        auto keepSecure = [&](const plist::Value& v) -> std::optional<plist::Value> {
            if (isSecure(it->second) && v.isString()) return plist::Value(masked(v.stringValue()));
            return v;
        };
        const plist::Value& entry = p->second;
        const auto* by = entry.isDictionary() ? entry.get("byParameter") : nullptr;
        if (!by) return keepSecure(entry);
        for (const auto& pair : by->elements())
            if (pair.size() == 2 && pair[size_t(0)] == parameter) return keepSecure(pair[size_t(1)]);
        const auto* fallback = entry.get("default");
        return fallback ? keepSecure(*fallback) : std::nullopt;
    }
    a = answer(it->second, attribute);
    if (!a) return std::nullopt;
    if (auto range = AXValueGetRange(parameter); range && a->isString()) {
        // The range counts characters (code points), never splitting one.
        const std::string& s = a->stringValue();
        std::vector<size_t> starts;
        for (size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
        starts.push_back(s.size());
        const size_t count = starts.size() - 1;
        if (range->location < 0 || size_t(range->location) > count) return std::nullopt;
        const size_t from = size_t(range->location);
        const size_t to = std::min(count, from + size_t(std::min<int64_t>(range->length, int64_t(count))));
        return plist::Value(s.substr(starts[from], starts[to] - starts[from]));
    }
    return a;
}

bool AXFixtureApplication::setAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) {
    NotificationHandler notify;
    {
        std::lock_guard l(m_);
        if (!setLocked(element, attribute, value)) return false;
        if (attribute == kAXValueAttribute) notify = notify_;
    }
    if (notify) notify(kAXValueChangedNotification, AXElementRef{info_.pid, element}.toValue());
    return true;
}

void AXFixtureApplication::setNotificationHandler(NotificationHandler handler) {
    std::lock_guard l(m_);
    notify_ = std::move(handler);
}

bool AXFixtureApplication::setLocked(uint64_t element, AXAttribute attribute, const plist::Value& value) {
    auto it = nodes_.find(element);
    if (it == nodes_.end() || !it->second.alive) return false;
    Node& n = it->second;
    const uint64_t traits = n.attributes.count(kAXTraitsAttribute) ? n.attributes[kAXTraitsAttribute].asUInt64() : 0;
    const bool editable = traits & (kAXTraitTextEntry | kAXTraitSecureTextField);
    if ((attribute == kAXValueAttribute && editable && value.isString()) ||
        (attribute == kAXSelectedTextRangeAttribute && editable && AXValueGetRange(value))) {
        n.attributes[attribute] = value;
        return true;
    }
    return false;
}

void AXFixtureApplication::logAction(const std::string& line) {
    log_.push_back(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    const auto path = actionLogPath(info_.bundleIdentifier);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

bool AXFixtureApplication::performAction(uint64_t element, AXAction action, const plist::Value& value) {
    std::vector<std::pair<AXNotification, plist::Value>> posts;
    NotificationHandler notify;
    const bool ok = performLocked(element, action, value, posts);
    {
        std::lock_guard l(m_);
        notify = notify_;
    }
    // Outside the lock: the handler may read the application back.
    if (notify)
        for (auto& [kind, data] : posts) notify(kind, data);
    return ok;
}

bool AXFixtureApplication::performLocked(uint64_t element, AXAction action, const plist::Value& value,
                                         std::vector<std::pair<AXNotification, plist::Value>>& posts) {
    std::lock_guard l(m_);
    auto it = nodes_.find(element);
    const bool alive = element == 0 || (it != nodes_.end() && it->second.alive);
    std::string label;
    bool ok = false;
    if (alive && element == 0) {
        label = info_.name;
        ok = std::find(applicationActions_.begin(), applicationActions_.end(), action) != applicationActions_.end();
    }
    if (alive && element != 0) {
        Node& n = it->second;
        if (auto a = n.attributes.find(kAXLabelAttribute); a != n.attributes.end() && a->second.isString())
            label = a->second.stringValue();
        ok = std::find(n.actions.begin(), n.actions.end(), action) != n.actions.end();
        if (ok && (action == kAXIncrementAction || action == kAXDecrementAction)) {
            auto v = n.attributes.find(kAXValueAttribute);
            double current = 0;
            if (v != n.attributes.end() && v->second.isString()) current = std::strtod(v->second.stringValue().c_str(), nullptr);
            if (!std::isfinite(current)) current = 0;
            current += action == kAXIncrementAction ? n.step : -n.step;
            current = std::clamp(current, 0.0, 100.0);
            n.attributes[kAXValueAttribute] = plist::Value(numberText(current));
            posts.emplace_back(kAXValueChangedNotification, AXElementRef{info_.pid, element}.toValue());
        }
        if (ok && action == kAXActivateAction && n.onActivate.isDictionary()) {
            if (auto text = n.onActivate.getString("announce"))
                posts.emplace_back(kAXAnnouncementNotification,
                                   plist::Value::dictionary({{kAXAnnouncementStringKey, plist::Value(*text)}}));
            if (n.onActivate.getBool("screenChange").value_or(false))
                posts.emplace_back(kAXScreenChangedNotification, AXElementRef{info_.pid, element}.toValue());
            if (n.onActivate.getBool("layoutChange").value_or(false))
                posts.emplace_back(kAXLayoutChangedNotification, AXElementRef{info_.pid, element}.toValue());
        }
    }
    std::string line = info_.bundleIdentifier + " " + std::to_string(info_.pid) + " action " + std::to_string(action) +
                       " element " + std::to_string(element) + " \"" + label + "\"";
    if (!value.isNull()) line += " value " + value.description();
    line += ok ? " ok" : (alive ? " refused" : " dead");
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    logAction(line);
    return ok;
}

bool AXFixtureApplication::isValid(uint64_t element) {
    std::lock_guard l(m_);
    if (element == 0) return true;
    auto it = nodes_.find(element);
    return it != nodes_.end() && it->second.alive;
}

std::optional<uint64_t> AXFixtureApplication::hitTest(AXPoint point, uint64_t start) {
    std::lock_guard l(m_);
    // Later siblings draw over earlier ones and children over their parent: search in reverse
    // drawing order, the first accessible element whose frame holds the point wins.
    std::vector<uint64_t> startList;
    if (start == 0) {
        startList = roots_;
    } else {
        auto it = nodes_.find(start);
        if (it == nodes_.end() || !it->second.alive) return std::nullopt;
        startList = {start};
    }
    struct Frame {
        uint64_t id;
        bool expanded;
    };
    std::vector<Frame> stack;
    for (auto id : startList) stack.push_back({id, false});
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        auto it = nodes_.find(f.id);
        if (it == nodes_.end() || !it->second.alive) continue;
        const Node& n = it->second;
        if (!f.expanded) {
            // Visit the children (last first) before the node itself.
            stack.push_back({f.id, true});
            for (auto c : n.children) stack.push_back({c, false});
            continue;
        }
        if (!n.accessible) continue;
        auto fr = n.attributes.find(kAXFrameAttribute);
        if (fr == n.attributes.end()) continue;
        if (auto r = AXValueGetRect(fr->second); r && AXRectContains(*r, point)) return f.id;
    }
    return std::nullopt;
}

std::vector<uint64_t> AXFixtureApplication::nextElements(uint64_t element, uint32_t count, bool forward) {
    std::lock_guard l(m_);
    std::vector<uint64_t> out;
    if (count == 0 || order_.empty()) return out;
    size_t index;
    if (element == 0) {
        index = forward ? 0 : order_.size() - 1;
    } else {
        auto it = nodes_.find(element);
        if (it == nodes_.end() || !it->second.alive) return out;
        const Node& n = it->second;
        size_t at = n.order;
        if (at == SIZE_MAX) {
            // Not itself in the order (a container): from its first accessible descendant, else
            // nothing. Bounded by the subtree, which the caller chose.
            return out;
        }
        if (forward) {
            if (at + 1 >= order_.size()) return out;
            index = at + 1;
        } else {
            if (at == 0) return out;
            index = at - 1;
        }
    }
    while (out.size() < count) {
        out.push_back(order_[index]);
        if (forward) {
            if (++index >= order_.size()) break;
        } else {
            if (index-- == 0) break;
        }
    }
    return out;
}

std::optional<AXPoint> AXFixtureApplication::convertPoint(AXPoint point, uint32_t contextId, bool toScreen) {
    std::lock_guard l(m_);
    auto it = contexts_.find(contextId);
    if (it == contexts_.end()) return std::nullopt;
    const AXPoint o = it->second;
    return toScreen ? AXPoint{point.x + o.x, point.y + o.y} : AXPoint{point.x - o.x, point.y - o.y};
}

}  // namespace kestros::accessibility
