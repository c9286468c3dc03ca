#pragma once

// The elements of a kestros::ui application: the accessible views of its visible windows
// (kestros/ui/Accessibility.h), front window first, served as an AXElementProvider. Serve it in
// this process (registerInProcessApplication) or to other processes (AXApplicationServer).
//
// Ids are handed out per view on first sight and stay while the view lives; a view that went
// away, or is no longer among the accessible elements on screen, answers none / isValid false.
// Element 0 is the application: its label and name, bundle identifier, first and last elements.
// An element answers label 2001, frame 2003 (screen coordinates), traits 2004 (button views: the
// button trait), value 2006 (labels: their text) and takes the activate action 2010 as a tap at
// its centre through the window's touch delivery.
//
// The view tree lives on the main thread, and the application server asks from its own queue:
// every call runs on the main queue (at once when made there) and waits at most the hop
// time-out; an ask that is not served in time answers none / false.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/time/Clock.h"

namespace kestros::ui {
class View;
}

namespace kestros::accessibility {

class AXViewTreeProvider : public AXElementProvider, public std::enable_shared_from_this<AXViewTreeProvider> {
public:
    static constexpr time::Duration kDefaultHopTimeout = std::chrono::seconds(2);
    // info.pid is the pid the element references name (this process's, when served).
    static std::shared_ptr<AXViewTreeProvider> create(const AXApplicationInfo& info,
                                                      time::Duration hopTimeout = kDefaultHopTimeout);

    const AXApplicationInfo& info() const { return info_; }
    // The id of view (handing one out on first sight); 0 for none.
    uint64_t elementForView(const std::shared_ptr<ui::View>& view);

    // AXElementProvider
    int32_t pid() const override { return info_.pid; }
    std::optional<plist::Value> copyAttribute(uint64_t element, AXAttribute attribute) override;
    std::map<AXAttribute, plist::Value> copyAttributes(uint64_t element, const std::vector<AXAttribute>& attributes) override;
    std::optional<std::map<AXAttribute, plist::Value>> copyAttributesIfAnswered(
        uint64_t element, const std::vector<AXAttribute>& attributes) override;
    std::optional<plist::Value> copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                          const plist::Value& parameter) override;
    bool setAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) override;
    bool performAction(uint64_t element, AXAction action, const plist::Value& value) override;
    bool isValid(uint64_t element) override;
    std::optional<uint64_t> hitTest(AXPoint point, uint64_t start) override;
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override;
    std::optional<AXPoint> convertPoint(AXPoint point, uint32_t contextId, bool toScreen) override;

private:
    AXViewTreeProvider() = default;
    // Runs f on the main queue and answers what it returned, or none after the hop time-out.
    template <class F>
    auto onMain(F&& f) -> std::optional<decltype(f())>;
    // Main thread only, below.
    uint64_t idFor(const std::shared_ptr<ui::View>& view);
    std::shared_ptr<ui::View> liveView(uint64_t element);
    std::optional<plist::Value> answer(uint64_t element, AXAttribute attribute);

    AXApplicationInfo info_;
    time::Duration hopTimeout_ = kDefaultHopTimeout;
    // Touched on the main thread only.
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, std::weak_ptr<ui::View>> views_;
    std::unordered_map<const ui::View*, uint64_t> ids_;
};
using AXViewTreeProviderPtr = std::shared_ptr<AXViewTreeProvider>;

}  // namespace kestros::accessibility
