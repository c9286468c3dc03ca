#include "SpokelTouch/Core/SPTSystemServerInstance.h"

#include "SpokelTouch/Input/SPTEvent.h"
#include <cmath>
#include <cstdio>
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

const char* const kCommandNames[28] = {
    "SPTEventCommandToggleMute",          "SPTEventCommandToggleScreenCurtain", "SPTEventCommandScrollUpPage",
    "SPTEventCommandScrollDownPage",      "SPTEventCommandScrollLeftPage",      "SPTEventCommandScrollRightPage",
    "SPTEventCommandScrollStatus",        "SPTEventCommandPreviousElement",     "SPTEventCommandNextElement",
    "SPTEventCommandFirstElement",        "SPTEventCommandLastElement",         "SPTEventCommandMoveToStatusBar",
    "SPTEventCommandEscape",              "SPTEventCommandSearchRotorRight",    "SPTEventCommandSearchRotorLeft",
    "SPTEventCommandSearchRotorUp",       "SPTEventCommandSearchRotorDown",     "SPTEventCommandItemChooser",
    "SPTEventCommandDoubleTap",           "SPTEventCommandPauseSpeaking",       "kSPTEventCommandToggleCrownNaviation",
    "SPTEventCommandToggleQuickNav",      "SPTEventCommandToggleQuickNav",      "SPTEventCommandTouchDown",
    "SPTEventCommandTouchMove",           "SPTEventCommandTouchUp",             "SPTEventCommandTouchCancel",
    "SPTEventCommandStartStopToggle",
};

std::mutex gStateLock;
SPTSystemServerInstance::Overrides gOverrides;
SPTSystemServerInstance::ElementDataProvider gElementData;

SPTSystemServerInstance::Overrides overrides() {
    std::lock_guard g(gStateLock);
    return gOverrides;
}

ax::AXIPCMessage reply(int64_t key, std::optional<Value> result) {
    ax::AXIPCMessage m;
    m.key = key;
    m.payload = result ? Value::dictionary({{"result", std::move(*result)}}) : Value::dictionary({});
    return m;
}

bool inspectorModeOn() {
    if (auto o = overrides().inspectorMode) return *o;
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inspectorModeEnabled();
    return ax::AXPreferences::inspectorModeEnabled();
}

// The hardware keyboard manager's quick-navigation flag: there is no such manager here.
bool quickNavigationOn() { return overrides().quickNavigation.value_or(false); }

// A point as clients send it: "{x, y}", [x, y] or {"x", "y"}; none for anything else.
std::optional<SPTPoint> pointFrom(const Value& v) {
    if (v.isString()) {
        float x = 0, y = 0;
        char tail = 0;
        if (std::sscanf(v.stringValue().c_str(), " { %f , %f } %c", &x, &y, &tail) == 2 && std::isfinite(x) &&
            std::isfinite(y))
            return SPTPoint{x, y};
        return std::nullopt;
    }
    std::optional<double> x, y;
    if (v.isArray() && v.size() == 2) {
        x = v.getDouble(size_t{0});
        y = v.getDouble(size_t{1});
    } else if (v.isDictionary()) {
        x = v.getDouble("x");
        y = v.getDouble("y");
    }
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return SPTPoint{static_cast<float>(*x), static_cast<float>(*y)};
}

// The touch's value (a finger identifier): a whole number.
std::optional<int64_t> valueFrom(const Value& v) {
    if (!v.isNumber()) return std::nullopt;
    const double d = v.asDouble();
    if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    return v.asInt64();
}

}  // namespace

std::string SPTInspectionCommandName(int64_t number) {
    if (number < 1 || number > 28) return {};
    return kCommandNames[number - 1];
}

void SPTSystemServerInstance::setElementDataProvider(ElementDataProvider provider) {
    std::lock_guard g(gStateLock);
    gElementData = std::move(provider);
}

void SPTSystemServerInstance::setOverridesForTests(const Overrides& o) {
    std::lock_guard g(gStateLock);
    gOverrides = o;
}

SPTSystemServerInstance& SPTSystemServerInstance::serverInstance() {
    static SPTSystemServerInstance* instance = [] {
        auto* s = new SPTSystemServerInstance();
        s->initServer();
        return s;
    }();
    return *instance;
}

SPTSystemServerInstance::SPTSystemServerInstance()
    : server_(std::make_unique<ax::AXIPCServer>(ax::kAXScreenReaderInspectionService)) {}

SPTSystemServerInstance::~SPTSystemServerInstance() { server_->stopServer(); }

void SPTSystemServerInstance::initServer() {
    const kestros::Status started = server_->startServer();
    const std::vector<std::string> api{kSPTEntitlementAccessibilityAPI};
    // Request 7000 drives the screen reader: only the accessibility clients may use it.
    server_->setHandler(kSPTInspectionCommandTriggered, {kSPTEntitlementAccessibilityAPI, kSPTEntitlementUIServer},
                        [this](const AXIPCMessage& m) { return spokelCommandTriggered(m); });
    server_->setHandler(kSPTInspectionCurrentFocusedElement, api,
                        [this](const AXIPCMessage& m) { return spokelCurrentFocusedElement(m); });
    server_->setHandler(kSPTInspectionLastSpokenPhrases, api,
                        [this](const AXIPCMessage& m) { return lastSpokenPhrases(m); });
    server_->setHandler(kSPTInspectionLastSoundsPlayed, api,
                        [this](const AXIPCMessage& m) { return lastSoundsPlayed(m); });
    server_->setHandler(kSPTInspectionCurrentRotorName, api,
                        [this](const AXIPCMessage& m) { return currentRotorName(m); });
    server_->setHandler(kSPTInspectionLastScreenChange, api,
                        [this](const AXIPCMessage& m) { return lastScreenChange(m); });
    server_->setHandler(kSPTInspectionIsBrailleInputUIShowing, api,
                        [this](const AXIPCMessage& m) { return isBrailleInputUIShowing(m); });
    if (!started) SR_LOG(ax::kSRLogGeneral, 0, "error: {}", started.error().localizedDescription());
}

void SPTSystemServerInstance::setDispatcherForTests(Dispatcher dispatcher) {
    std::lock_guard g(dispatcherLock_);
    dispatcher_ = std::move(dispatcher);
}

bool SPTSystemServerInstance::dispatch(const std::shared_ptr<SPTEvent>& event) {
    Dispatcher d;
    {
        std::lock_guard g(dispatcherLock_);
        d = dispatcher_;
    }
    if (d) {
        d(event);
        return true;
    }
    if (auto ws = SPTWorkspace::sharedWorkspace()) {
        ws->dispatchCommand(event);
        return true;
    }
    SR_LOG(ax::kSRLogGeneral, 2, "inspection command {} dropped: no workspace", event->command());
    return false;
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::spokelCommandTriggered(const AXIPCMessage& request) {
    const Value& payload = request.payload;
    const auto commandValue = payload.isDictionary() ? payload.getInt("command") : std::nullopt;
    const int64_t command = commandValue.value_or(0);
    SR_LOG(ax::kSRLogGeneral, 3, "Got command {}", command);
    const Value* argument = payload.isDictionary() ? payload.get("argument") : nullptr;
    const bool argumentIsArray = argument && argument->isArray();

    std::shared_ptr<SPTEvent> event;
    if (command >= 1 && command <= 21) {
        event = SPTEvent::systemServerEventWithCommand(kCommandNames[command - 1]);
    } else if (command == 22 || command == 23) {
        // 22 turns quick navigation off (only when on), 23 turns it on (only when off).
        if (quickNavigationOn() == (command == 22)) event = SPTEvent::systemServerEventWithCommand(kCommandNames[command - 1]);
    } else if (command >= 24 && command <= 28) {
        // Synthetic touches and the start/stop toggle act for the wearer: automation only.
        if (!inspectorModeOn()) {
            SR_LOG(ax::kSRLogGeneral, 2, "inspection command {} refused: not in inspector mode", command);
        } else if (command == 24 || command == 25) {
            if (argumentIsArray && argument->size() == 2) {
                auto point = pointFrom((*argument)[size_t{0}]);
                auto value = valueFrom((*argument)[size_t{1}]);
                if (point && value) {
                    SPTEventInfo info{{kSPTEventInfoKeySystemServerArgument, SPTEventObject(*value)}};
                    event = SPTEvent::systemServerEventWithCommand(kCommandNames[command - 1], info);
                    event->setTouchPoint(*point);
                }
            }
        } else if (command == 26) {
            if (argumentIsArray && argument->size() == 1) {
                if (auto value = valueFrom((*argument)[size_t{0}])) {
                    SPTEventInfo info{{kSPTEventInfoKeySystemServerArgument, SPTEventObject(*value)}};
                    event = SPTEvent::systemServerEventWithCommand(kCommandNames[command - 1], info);
                    event->setTouchPoint(SPTPoint{0, 0});
                }
            }
        } else {
            SPTEventInfo info{{kSPTEventInfoKeySystemServerArgument, SPTEventObject(std::monostate{})}};
            event = SPTEvent::systemServerEventWithCommand(kCommandNames[command - 1], info);
            event->setTouchPoint(SPTPoint{0, 0});
        }
    }
    const bool handled = event && dispatch(event);
    return reply(kSPTInspectionCommandTriggered, Value(handled));
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::spokelCurrentFocusedElement(const AXIPCMessage&) {
    std::shared_ptr<SPTElement> element;
    if (auto o = overrides().currentElement) {
        element = *o;
    } else {
        if (auto ws = SPTWorkspace::sharedWorkspace()) element = ws->currentElement();
    }
    ElementDataProvider provider;
    {
        std::lock_guard g(gStateLock);
        provider = gElementData;
    }
    std::optional<Value> data;
    if (element && provider) data = provider(element);
    ax::AXIPCMessage m;
    m.key = kSPTInspectionCurrentFocusedElement;
    // No current element: a reply without payload.
    m.payload = data ? Value::dictionary({{"result", std::move(*data)}}) : Value::dictionary({});
    return m;
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::lastSpokenPhrases(const AXIPCMessage&) {
    // Each previous request (newest first): its speech strings joined by one blank. Secure requests
    // never enter that record.
    std::vector<std::vector<std::pair<int32_t, std::string>>> requests;
    if (auto o = overrides().previousRequests) {
        requests = *o;
    } else {
        for (const auto& r : SPTOutputRequest::previousRequests()) {
            std::vector<std::pair<int32_t, std::string>> actions;
            for (const auto& a : r->outputActions()) actions.emplace_back(a->component(), a->string());
            requests.push_back(std::move(actions));
        }
    }
    std::vector<Value> phrases;
    for (const auto& actions : requests) {
        std::string joined;
        for (const auto& [component, text] : actions) {
            if (component != 0 || text.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += text;
        }
        phrases.emplace_back(joined);
    }
    return reply(kSPTInspectionLastSpokenPhrases, Value::array(std::move(phrases)));
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::lastSoundsPlayed(const AXIPCMessage&) {
    std::vector<std::string> sounds;
    if (auto o = overrides().previousSounds) {
        sounds = *o;
    } else {
        sounds = SPTOutputManager::previousSoundsPlayed();
    }
    std::vector<Value> list(sounds.begin(), sounds.end());
    // Answered under 7002, as clients of this request read it.
    return reply(kSPTInspectionLastSpokenPhrases, Value::array(std::move(list)));
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::currentRotorName(const AXIPCMessage&) {
    std::string name;
    if (auto o = overrides().rotorString) {
        name = *o;
    } else {
        if (auto ws = SPTWorkspace::sharedWorkspace()) name = ws->currentElementRotorString();
    }
    // Answered under 7001, as clients of this request read it.
    return reply(kSPTInspectionCurrentFocusedElement, Value(name));
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::lastScreenChange(const AXIPCMessage&) {
    double when = -3061152000.0;
    if (auto o = overrides().lastScreenChange) {
        when = *o;
    } else {
        // The workspace answers seconds since 1970; a date is on the absolute scale.
        if (auto ws = SPTWorkspace::sharedWorkspace()) when = kestros::time::absoluteTimeFromUnix(ws->lastScreenChangeTime());
    }
    return reply(kSPTInspectionLastScreenChange, Value::date(when));
}

SPTSystemServerInstance::AXIPCMessage SPTSystemServerInstance::isBrailleInputUIShowing(const AXIPCMessage&) {
    return reply(kSPTInspectionIsBrailleInputUIShowing, Value(false));
}

}  // namespace spokeltouch
