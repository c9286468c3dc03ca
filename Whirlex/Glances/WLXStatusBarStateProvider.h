#pragma once

// A posting observer of the status-bar aggregator that keeps its own copy of the record, lets a
// subclass mask items, and hands a finished record to its state observers only when something
// visible changed (or actions were asked for). Main thread.

#include <array>
#include <memory>
#include <vector>

#include "Whirlex/Glances/WLXStatusBarStateAggregator.h"

namespace whirlex {

class WLXStatusBarStateProvider;

class WLXStatusBarStateObserver {
public:
    virtual ~WLXStatusBarStateObserver() = default;
    virtual void statusBarStateProviderDidPost(WLXStatusBarStateProvider& provider, const kestros::ui::StatusBarRawData& data,
                                               int actions) = 0;
};

class WLXStatusBarStateProvider : public WLXStatusBarStateAggregatorPosting {
public:
    ~WLXStatusBarStateProvider() override;

    // Registers with the shared aggregator (which fills the provider at once); self is this
    // provider as its owner holds it.
    void start(const std::shared_ptr<WLXStatusBarStateProvider>& self);

    void statusBarStateAggregatorDidStartPost(WLXStatusBarStateAggregator&) override { beginCoalescentBlock(); }
    void statusBarStateAggregatorDidVisitItem(WLXStatusBarStateAggregator&, int item, bool updated,
                                              const kestros::ui::StatusBarRawData& data) override;
    void statusBarStateAggregatorDidFinishPost(WLXStatusBarStateAggregator&, const kestros::ui::StatusBarRawData& data,
                                               int actions) override;

    void beginCoalescentBlock() { ++coalescentBlockDepth_; }
    void endCoalescentBlock();
    void getStatusBarData(kestros::ui::StatusBarRawData* destination);
    void updateStatusBarItem(int item);
    void addStatusBarStateObserver(std::weak_ptr<WLXStatusBarStateObserver> observer);
    void removeStatusBarStateObserver(const WLXStatusBarStateObserver* observer);

    const kestros::ui::StatusBarRawData& lastPost() const { return lastPost_; }

protected:
    WLXStatusBarStateProvider();
    virtual bool _shouldPostForVisitedItem(int, bool updated, const kestros::ui::StatusBarRawData&) { return updated; }
    virtual void _composePostDataFromAggregatorData(kestros::ui::StatusBarRawData&) {}
    virtual int _composePostActionsFromAggregatorActions(int actions) { return actions; }

    std::shared_ptr<WLXStatusBarStateAggregator> stateAggregator_;

private:
    std::vector<std::weak_ptr<WLXStatusBarStateObserver>> stateObservers_;
    kestros::ui::StatusBarRawData aggregatorData_;
    int aggregatorActions_ = 0;
    kestros::ui::StatusBarRawData lastPost_;
    unsigned coalescentBlockDepth_ = 0;
    std::array<bool, kWLXStatusBarItemCount> itemNeedsPost_{};
    bool anyItemNeedsPost_ = false;
    bool posting_ = false;
    bool registered_ = false;
};

}  // namespace whirlex
