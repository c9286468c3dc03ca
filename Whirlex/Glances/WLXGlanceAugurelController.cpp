#include "Whirlex/Glances/WLXGlanceAugurelController.h"

#include "Whirlex/Glances/WLXGlance.h"
#include "kestros/base/Assert.h"

namespace whirlex {

namespace augurel = kestros::augurel;
using kestros::plist::Value;

WLXGlanceAugurelController::WLXGlanceAugurelController()
    : queue_(kestros::dispatch::Queue::createSerial(kWLXGlanceAugurelQueueLabel)) {}

std::shared_ptr<WLXGlanceAugurelController> WLXGlanceAugurelController::create() {
    auto c = std::make_shared<WLXGlanceAugurelController>();
    c->run([](WLXGlanceAugurelController& self) { self.glanceShim_ = augurel::Shim::create("", "", ""); });
    return c;
}

void WLXGlanceAugurelController::run(std::function<void(WLXGlanceAugurelController&)> work) {
    KESTROS_ASSERT(!queue_->isCurrent());
    queue_->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

template <class T>
T WLXGlanceAugurelController::read(T WLXGlanceAugurelController::*field) const {
    KESTROS_ASSERT(!queue_->isCurrent());
    T out;
    queue_->sync([&] { out = this->*field; });
    return out;
}

void WLXGlanceAugurelController::rankGlances(const std::vector<std::shared_ptr<WLXGlance>>& glances) {
    // Only what the ranking needs crosses to the queue: the glances themselves belong elsewhere.
    std::vector<std::string> active;
    for (auto& g : glances)
        if (g && g->active()) active.push_back(g->glanceID());
    run([active = std::move(active)](WLXGlanceAugurelController& self) {
        self.glanceShimList_.clear();
        for (auto& id : active) {
            auto it = self.glanceShimEvents_.find(id);
            bool has = it != self.glanceShimEvents_.end();
            self.glanceShimList_.push_back(
                Value::dictionary({{augurel::AGRItemIdentifierKey, id},
                                   {augurel::AGRItemExpertTypeKey, has ? it->second.expertType() : augurel::AGRExpertTypeByPrediction},
                                   {augurel::AGRItemExpertProposalKey, has ? it->second.event() : augurel::AGRNoDetailProposal()}}));
        }
        self.glanceShimContext_ = !self.glanceShimList_.empty() && self.glanceShim_
                                      ? self.glanceShim_->rankItems(self.glanceShimList_, false, 1)
                                      : nullptr;
        self.visitedGlanceList_.clear();
    });
}

void WLXGlanceAugurelController::visitIndex(size_t index) {
    run([index](WLXGlanceAugurelController& self) {
        if (index < self.glanceShimList_.size()) self.visitedGlanceList_.push_back(self.glanceShimList_[index]);
    });
}

void WLXGlanceAugurelController::dwell() {
    run([](WLXGlanceAugurelController& self) {
        if (self.glanceShimList_.empty() || self.visitedGlanceList_.empty()) return;
        if (self.glanceShim_) self.glanceShim_->feedback(self.glanceShimContext_, self.visitedGlanceList_);
        self.visitedGlanceList_.clear();
    });
}

void WLXGlanceAugurelController::resetVisitedList() {
    run([](WLXGlanceAugurelController& self) { self.resetVisitedList_sync(); });
}

void WLXGlanceAugurelController::resetVisitedList_sync() {
    queue_->assertCurrent();
    visitedGlanceList_.clear();
}

void WLXGlanceAugurelController::setAugurelEvent(std::optional<Value> event, std::string expertType,
                                                 const std::shared_ptr<WLXGlance>& glance) {
    if (!glance) return;
    run([event = std::move(event), expertType = std::move(expertType), id = glance->glanceID()](WLXGlanceAugurelController& self) {
        if (event) self.glanceShimEvents_.insert_or_assign(id, WLXGlanceShimEvent(*event, expertType));
        else self.glanceShimEvents_.erase(id);
    });
}

std::vector<Value> WLXGlanceAugurelController::glanceShimList() const { return read(&WLXGlanceAugurelController::glanceShimList_); }
std::map<std::string, WLXGlanceShimEvent> WLXGlanceAugurelController::glanceShimEvents() const {
    return read(&WLXGlanceAugurelController::glanceShimEvents_);
}
augurel::ShimPtr WLXGlanceAugurelController::glanceShim() const { return read(&WLXGlanceAugurelController::glanceShim_); }
augurel::RankingContextPtr WLXGlanceAugurelController::glanceShimContext() const {
    return read(&WLXGlanceAugurelController::glanceShimContext_);
}
std::vector<Value> WLXGlanceAugurelController::visitedGlanceList() const {
    return read(&WLXGlanceAugurelController::visitedGlanceList_);
}

}  // namespace whirlex
