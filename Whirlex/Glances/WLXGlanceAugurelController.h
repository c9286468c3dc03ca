#pragma once

// Ranking input to the platform's prediction shim: the active glances of the switcher become the
// shim's items (with the last prediction event each glance raised), the pages the wearer visited
// are remembered, and a dwell gives the shim feedback of those visits. All state lives on the
// controller's own queue; every call hands its work to that queue and must not come from it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/augurel/AugurelShim.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace whirlex {

class WLXGlance;

inline constexpr const char* kWLXGlanceAugurelQueueLabel = "com.quillon.Whirlex.Glances.Augurel";

// The last prediction event a glance raised, with the expert type it came with.
class WLXGlanceShimEvent {
public:
    WLXGlanceShimEvent(kestros::plist::Value event, std::string expertType)
        : expertType_(std::move(expertType)), event_(std::move(event)) {}
    const std::string& expertType() const { return expertType_; }
    void setExpertType(std::string t) { expertType_ = std::move(t); }
    const kestros::plist::Value& event() const { return event_; }
    void setEvent(kestros::plist::Value e) { event_ = std::move(e); }

private:
    std::string expertType_;
    kestros::plist::Value event_;
};

class WLXGlanceAugurelController : public std::enable_shared_from_this<WLXGlanceAugurelController> {
public:
    static std::shared_ptr<WLXGlanceAugurelController> create();

    void rankGlances(const std::vector<std::shared_ptr<WLXGlance>>& glances);
    // An index beyond the last ranking is ignored.
    void visitIndex(size_t index);
    void dwell();
    void resetVisitedList();
    // A nil event forgets the glance's event.
    void setAugurelEvent(std::optional<kestros::plist::Value> event, std::string expertType,
                         const std::shared_ptr<WLXGlance>& glance);

    // The fields, read on the queue (so not from it).
    std::vector<kestros::plist::Value> glanceShimList() const;
    std::map<std::string, WLXGlanceShimEvent> glanceShimEvents() const;
    kestros::augurel::ShimPtr glanceShim() const;
    kestros::augurel::RankingContextPtr glanceShimContext() const;
    std::vector<kestros::plist::Value> visitedGlanceList() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    WLXGlanceAugurelController();

private:
    void resetVisitedList_sync();
    void run(std::function<void(WLXGlanceAugurelController&)> work);
    template <class T>
    T read(T WLXGlanceAugurelController::*field) const;

    std::vector<kestros::plist::Value> glanceShimList_;
    std::map<std::string, WLXGlanceShimEvent> glanceShimEvents_;
    kestros::augurel::ShimPtr glanceShim_;
    kestros::augurel::RankingContextPtr glanceShimContext_;
    std::vector<kestros::plist::Value> visitedGlanceList_;
    kestros::dispatch::QueuePtr queue_;
};
using WLXGlanceAugurelControllerPtr = std::shared_ptr<WLXGlanceAugurelController>;

}  // namespace whirlex
