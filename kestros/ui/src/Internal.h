#pragma once

// Pieces shared between the toolkit's sources.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Animation.h"

namespace kestros::ui {
class Layer;
class View;
}

namespace kestros::ui::detail {

// Counts the animations of one animation block or transaction; calls done once when it is closed
// and every animation has stopped (finished = all ran to their end).
struct CompletionGroup {
    int pending = 0;
    bool closed = false;
    bool finished = true;
    bool fired = false;
    std::function<void(bool)> done;

    void add() { ++pending; }
    void stopped(bool f);
    // With no animation at all, done runs on the next turn of the main queue.
    void close();

private:
    void fire();
};

// The groups an animation added now belongs to: the innermost animation block's and those of
// the open transactions.
std::vector<std::shared_ptr<CompletionGroup>> openGroups();
std::vector<std::shared_ptr<CompletionGroup>> transactionGroups();

// A property of a view's layer changed from oldValue (as presented) to newValue.
void noteViewChange(Layer& layer, const char* key, const AnimValue& oldValue, const AnimValue& newValue);
// The same for a standalone layer.
void noteImplicitChange(Layer& layer, const char* key, const AnimValue& oldValue, const AnimValue& newValue);

// The animation a standalone layer's change makes by default: basic, of the open transaction's
// duration and curve.
AnimationPtr defaultAction(const std::string& key);

// Opens the implicit transaction when none is open, so that a commit follows.
void touchTransaction();
// Remembers a view for the commit's layout pass.
void scheduleLayout(const std::shared_ptr<View>& v);

// Posts a block to the main queue.
void postMain(std::function<void()> block);

// The layout pass's step for constraints: nothing unless the view holds some.
void applyInstalledConstraints(View& host);

}  // namespace kestros::ui::detail
