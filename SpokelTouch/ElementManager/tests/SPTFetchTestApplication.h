#pragma once

// A scripted application for the fetcher and rotor tests, registered in this process: elements by
// id with their attributes by number, a reading order, hit tests by frame (the highest layer on
// top), and a hook for parameterized reads (the opaque providers' answers). Every read can be
// counted, and a read can be made to take time on the manual clock.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXUIElement.h"

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch::testing {

class SPTFetchTestApplication : public kestros::accessibility::AXElementProvider {
public:
    using AXAttribute = kestros::accessibility::AXAttribute;
    using AXPoint = kestros::accessibility::AXPoint;
    using AXRect = kestros::accessibility::AXRect;
    using Value = kestros::plist::Value;
    using ParameterizedHook =
        std::function<std::optional<Value>(uint64_t element, AXAttribute attribute, const Value& parameter)>;

    struct Element {
        std::map<AXAttribute, Value> attributes;
        AXRect frame;
        int layer = 0;
        bool accessible = true;
        bool alive = true;
    };

    explicit SPTFetchTestApplication(int32_t pid) : pid_(pid) {}

    static std::shared_ptr<SPTFetchTestApplication> install(int32_t pid = 7311) {
        auto app = std::make_shared<SPTFetchTestApplication>(pid);
        kestros::accessibility::AXApplicationInfo info;
        info.pid = pid;
        info.bundleIdentifier = "com.kestros.fetchtest";
        info.name = "Fetch Test";
        kestros::accessibility::registerInProcessApplication(info, app);
        return app;
    }
    void uninstall() { kestros::accessibility::unregisterInProcessApplication(pid_); }

    // Adds an element at the end of the reading order (accessible ones only are in it).
    uint64_t add(const std::string& label, AXRect frame, uint64_t traits = kestros::accessibility::kAXTraitButton,
                 bool accessible = true) {
        std::lock_guard lock(m_);
        const uint64_t id = ++lastId_;
        Element e;
        e.frame = frame;
        e.layer = static_cast<int>(id);
        e.accessible = accessible;
        e.attributes[kestros::accessibility::kAXLabelAttribute] = Value(label);
        e.attributes[kestros::accessibility::kAXTraitsAttribute] = Value::unsignedNumber(traits, kestros::plist::NumberKind::ULongLong);
        e.attributes[kestros::accessibility::kAXFrameAttribute] = kestros::accessibility::AXValueCreate(frame);
        e.attributes[kestros::accessibility::kAXCenterPointAttribute] = kestros::accessibility::AXValueCreate(kestros::accessibility::AXRectCenter(frame));
        e.attributes[kestros::accessibility::kAXVisiblePointAttribute] = kestros::accessibility::AXValueCreate(kestros::accessibility::AXRectCenter(frame));
        e.attributes[kestros::accessibility::kAXIsAccessibleElementAttribute] = Value(accessible);
        elements_[id] = std::move(e);
        order_.push_back(id);
        return id;
    }
    // Sets an attribute by number (the element answers it from now on).
    void set(uint64_t id, AXAttribute attribute, Value value) {
        std::lock_guard lock(m_);
        elements_[id].attributes[attribute] = std::move(value);
    }
    void setFrame(uint64_t id, AXRect frame) {
        std::lock_guard lock(m_);
        auto& e = elements_[id];
        e.frame = frame;
        e.attributes[kestros::accessibility::kAXFrameAttribute] = kestros::accessibility::AXValueCreate(frame);
        e.attributes[kestros::accessibility::kAXCenterPointAttribute] =
            kestros::accessibility::AXValueCreate(kestros::accessibility::AXRectCenter(frame));
    }
    void setLayer(uint64_t id, int layer) {
        std::lock_guard lock(m_);
        elements_[id].layer = layer;
    }
    // Takes the element out of the reading order (an opaque provider's child, say).
    void removeFromOrder(uint64_t id) {
        std::lock_guard lock(m_);
        order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    }
    void setParameterizedHook(ParameterizedHook hook) {
        std::lock_guard lock(m_);
        hook_ = std::move(hook);
    }
    // Every nextElements call runs this first (the tests move the manual clock in it).
    void setNextElementsHook(std::function<void()> hook) {
        std::lock_guard lock(m_);
        nextHook_ = std::move(hook);
    }
    // Every attribute read runs this first, outside the application's lock (a test holds a
    // round trip in it).
    void setAttributeReadHook(std::function<void(uint64_t element, AXAttribute attribute)> hook) {
        std::lock_guard lock(m_);
        readHook_ = std::move(hook);
    }

    SPTElementPtr element(uint64_t id) const {
        return SPTElement::elementWithAXUIElementRef(kestros::accessibility::AXElementRef{pid_, id});
    }
    // The id of a wrapper of this application (0 for none).
    static uint64_t idOf(const SPTElementPtr& e) { return e && e->uiElement() ? e->uiElement()->elementID() : 0; }
    size_t nextElementsCalls() const { return nextCalls_.load(); }
    size_t hitTests() const { return hitTests_.load(); }

    // AXElementProvider
    int32_t pid() const override { return pid_; }
    std::optional<Value> copyAttribute(uint64_t element, AXAttribute attribute) override {
        std::function<void(uint64_t, AXAttribute)> readHook;
        {
            std::lock_guard lock(m_);
            readHook = readHook_;
        }
        if (readHook) readHook(element, attribute);
        std::lock_guard lock(m_);
        if (element == 0) {
            if (attribute == kestros::accessibility::kAXBundleIdentifierAttribute) return Value("com.kestros.fetchtest");
            return std::nullopt;
        }
        auto it = elements_.find(element);
        if (it == elements_.end() || !it->second.alive) return std::nullopt;
        auto a = it->second.attributes.find(attribute);
        if (a == it->second.attributes.end()) return std::nullopt;
        return a->second;
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                   const Value& parameter) override {
        ParameterizedHook hook;
        {
            std::lock_guard lock(m_);
            hook = hook_;
        }
        return hook ? hook(element, attribute, parameter) : std::nullopt;
    }
    bool setAttribute(uint64_t, AXAttribute, const Value&) override { return false; }
    bool performAction(uint64_t, kestros::accessibility::AXAction, const Value&) override { return false; }
    bool isValid(uint64_t element) override {
        std::lock_guard lock(m_);
        if (element == 0) return true;
        auto it = elements_.find(element);
        return it != elements_.end() && it->second.alive;
    }
    std::optional<uint64_t> hitTest(AXPoint point, uint64_t) override {
        ++hitTests_;
        std::lock_guard lock(m_);
        std::optional<uint64_t> best;
        int bestLayer = 0;
        for (const auto& [id, e] : elements_) {
            if (!e.alive || !e.accessible || !kestros::accessibility::AXRectContains(e.frame, point)) continue;
            if (!best || e.layer > bestLayer) {
                best = id;
                bestLayer = e.layer;
            }
        }
        return best;
    }
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_);
            hook = nextHook_;
        }
        ++nextCalls_;
        if (hook) hook();
        std::lock_guard lock(m_);
        std::vector<uint64_t> out;
        auto it = std::find(order_.begin(), order_.end(), element);
        if (element != 0 && it == order_.end()) return out;
        if (forward) {
            auto from = element == 0 ? order_.begin() : it + 1;
            for (; from != order_.end() && out.size() < count; ++from) out.push_back(*from);
        } else {
            auto pos = element == 0 ? order_.size() : static_cast<size_t>(it - order_.begin());
            while (pos > 0 && out.size() < count) out.push_back(order_[--pos]);
        }
        return out;
    }
    std::optional<AXPoint> convertPoint(AXPoint point, uint32_t, bool) override { return point; }

private:
    int32_t pid_;
    mutable std::mutex m_;
    uint64_t lastId_ = 0;
    std::map<uint64_t, Element> elements_;
    std::vector<uint64_t> order_;
    ParameterizedHook hook_;
    std::function<void()> nextHook_;
    std::function<void(uint64_t, AXAttribute)> readHook_;
    std::atomic<size_t> nextCalls_{0};
    std::atomic<size_t> hitTests_{0};
};

}  // namespace spokeltouch::testing
