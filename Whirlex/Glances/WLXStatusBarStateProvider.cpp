/*
 * Turns the aggregator's passes into posts for state observers. A pass opens a coalescent block,
 * marks the items it visits, then stores the record and closes the block; the outermost close lets
 * the subclass hooks rewrite a copy and decides whether observers hear of it. Blocks nest by a
 * depth count, so updateStatusBarItem called inside a pass adds its mark and leaves the posting to
 * the end of that pass.
 */
#include "Whirlex/Glances/WLXStatusBarStateProvider.h"

namespace whirlex {

using kestros::ui::StatusBarRawData;

WLXStatusBarStateProvider::WLXStatusBarStateProvider()
    : stateAggregator_(WLXStatusBarStateAggregator::sharedInstance()),
      aggregatorData_(kestros::ui::makeEmptyStatusBarRawData()),
      lastPost_(kestros::ui::makeEmptyStatusBarRawData()) {}

WLXStatusBarStateProvider::~WLXStatusBarStateProvider() {
    if (registered_ && stateAggregator_) stateAggregator_->removePostingObserver(this);
}

void WLXStatusBarStateProvider::start(const std::shared_ptr<WLXStatusBarStateProvider>& self) {
    // A second start, or a pointer to some other provider, is ignored; the destructor unregisters
    // only if this point was passed.
    if (registered_ || self.get() != this) return;
    registered_ = true;
    // The aggregator keeps its posting observers weakly.
    stateAggregator_->addPostingObserver(self);
}

void WLXStatusBarStateProvider::statusBarStateAggregatorDidVisitItem(WLXStatusBarStateAggregator&, int item, bool updated,
                                                                     const StatusBarRawData& data) {
    if (item < 0 || item >= kWLXStatusBarItemCount) return;
    if (_shouldPostForVisitedItem(item, updated, data)) {
        itemNeedsPost_[item] = true;
        anyItemNeedsPost_ = true;
    }
}

void WLXStatusBarStateProvider::statusBarStateAggregatorDidFinishPost(WLXStatusBarStateAggregator&, const StatusBarRawData& data,
                                                                      int actions) {
    aggregatorData_ = data;
    aggregatorActions_ = actions;
    endCoalescentBlock();
}

void WLXStatusBarStateProvider::endCoalescentBlock() {
    // An unmatched end is ignored, which keeps the unsigned depth from wrapping below zero.
    if (coalescentBlockDepth_ == 0) return;
    if (--coalescentBlockDepth_ != 0) return;
    posting_ = true;
    StatusBarRawData post = aggregatorData_;
    _composePostDataFromAggregatorData(post);
    int actions = _composePostActionsFromAggregatorActions(aggregatorActions_);
    bool visibleChange = false;
    if (anyItemNeedsPost_ && !kestros::ui::statusBarRawDataEqual(post, lastPost_)) {
        // A marked item counts if it is enabled now or was in the last post, so switching off is
        // seen, while a change to an item disabled in both is not.
        for (int item = 0; item < kWLXStatusBarItemCount && !visibleChange; ++item)
            visibleChange = itemNeedsPost_[item] && (post.itemIsEnabled[item] || lastPost_.itemIsEnabled[item]);
    }
    if (actions != 0 || visibleChange) {
        lastPost_ = post;
        // Strong references are gathered first, so an observer may add or remove observers during
        // the callback without disturbing this loop.
        std::vector<std::shared_ptr<WLXStatusBarStateObserver>> live;
        for (auto& w : stateObservers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
        for (auto& o : live) o->statusBarStateProviderDidPost(*this, post, actions);
    }
    aggregatorActions_ = 0;
    itemNeedsPost_.fill(false);
    anyItemNeedsPost_ = false;
    posting_ = false;
}

void WLXStatusBarStateProvider::getStatusBarData(StatusBarRawData* destination) {
    if (!destination) return;
    *destination = aggregatorData_;
    _composePostDataFromAggregatorData(*destination);
}

void WLXStatusBarStateProvider::updateStatusBarItem(int item) {
    if (item < 0 || item >= kWLXStatusBarItemCount) return;
    beginCoalescentBlock();
    // The item is offered with updated false, so the base hook marks nothing; a subclass must
    // override it for this call to mark an item.
    if (_shouldPostForVisitedItem(item, false, aggregatorData_)) {
        itemNeedsPost_[item] = true;
        anyItemNeedsPost_ = true;
    }
    endCoalescentBlock();
}

void WLXStatusBarStateProvider::addStatusBarStateObserver(std::weak_ptr<WLXStatusBarStateObserver> observer) {
    stateObservers_.push_back(std::move(observer));
}

void WLXStatusBarStateProvider::removeStatusBarStateObserver(const WLXStatusBarStateObserver* observer) {
    std::erase_if(stateObservers_, [observer](const auto& w) {
        auto o = w.lock();
        return !o || o.get() == observer;
    });
}

}  // namespace whirlex
