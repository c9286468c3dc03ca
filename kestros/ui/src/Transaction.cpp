/*
 * Groups view and layer changes into commits that lay out dirty view trees, then run observers and
 * one-time blocks. Explicit transactions form a stack whose top entry supplies duration, curve and
 * action settings; only closing the outermost one commits. A change made with no transaction open
 * marks an implicit one and posts a flush to the main queue, so many changes share one commit.
 * Completion blocks run through a per-transaction group that waits for its pending work. All of
 * this shares one process-wide state without a lock around its use.
 */
#include "kestros/ui/Transaction.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Internal.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

namespace {

struct Open {
    double duration = 0.25;
    Curve curve = Curve::EaseInOut;
    bool disableActions = false;
    // Held by pointer so the group's done callback can still run the block after this entry has
    // left the stack.
    std::shared_ptr<std::function<void()>> completion = std::make_shared<std::function<void()>>();
    std::shared_ptr<detail::CompletionGroup> group = std::make_shared<detail::CompletionGroup>();
};

struct State {
    std::vector<Open> stack;
    bool implicitOpen = false;
    uint64_t generation = 0;  // guards posted implicit commits across test resets
    std::vector<std::function<void()>> afterCommit;
    std::map<uint64_t, std::function<void()>> observers;
    uint64_t nextObserver = 1;
    uint64_t commits = 0;
    std::vector<std::weak_ptr<View>> dirty;
};

State& state() {
    static State s;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            uint64_t gen = state().generation + 1;
            // State{} zeroes the generation, so it is read first and put back one higher: a flush
            // posted at generation 0 finds 1 after the reset and does nothing.
            state() = State{};
            state().generation = gen;
        });
    });
    return s;
}

void runCommit() {
    State& s = state();
    // Changes made by the layout pass belong to this commit.
    s.implicitOpen = true;
    // Layout may dirty more views; a few rounds settle any sane tree.
    for (int round = 0; round < 8 && !s.dirty.empty(); ++round) {
        // Taken out first so that views dirtied during this round collect for the next one and
        // don't alter the vector being walked.
        auto dirty = std::move(s.dirty);
        s.dirty.clear();
        for (auto& w : dirty) {
            auto v = w.lock();
            if (!v) continue;
            while (auto sv = v->superview()) v = sv;
            v->layoutIfNeeded();
        }
    }
    s.implicitOpen = false;
    // Views still dirty after eight rounds get another posted commit. implicitOpen has to be false
    // by now, or touchTransaction would return without posting.
    if (!s.dirty.empty()) detail::touchTransaction();
    ++s.commits;
    // Walking a copy lets observers add or remove observers; one removed meanwhile still runs in
    // this commit.
    auto observers = s.observers;
    for (auto& [id, o] : observers) o();
    // A block queued by one of these blocks lands in the emptied list and waits for the next
    // commit.
    auto blocks = std::move(s.afterCommit);
    s.afterCommit.clear();
    for (auto& b : blocks) b();
}

}  // namespace

namespace detail {

void postMain(std::function<void()> block) { dispatch::Queue::main()->async(std::move(block)); }

void CompletionGroup::stopped(bool f) {
    finished = finished && f;
    if (--pending == 0 && closed) fire();
}

// With nothing pending, done is posted to the main queue, so it doesn't run inside commit().
// Otherwise the last stopped() call fires it directly. The fired flag keeps it to one run.
void CompletionGroup::close() {
    closed = true;
    if (pending > 0 || fired) return;
    fired = true;
    auto d = std::move(done);
    bool f = finished;
    if (d) postMain([d = std::move(d), f] { d(f); });
}

void CompletionGroup::fire() {
    if (fired) return;
    fired = true;
    auto d = std::move(done);
    if (d) d(finished);
}

std::vector<std::shared_ptr<CompletionGroup>> transactionGroups() {
    std::vector<std::shared_ptr<CompletionGroup>> out;
    for (auto& o : state().stack) out.push_back(o.group);
    return out;
}

void touchTransaction() {
    State& s = state();
    if (!s.stack.empty() || s.implicitOpen) return;
    s.implicitOpen = true;
    uint64_t gen = s.generation;
    postMain([gen] {
        if (state().generation == gen) Transaction::flush();
    });
}

void scheduleLayout(const std::shared_ptr<View>& v) {
    auto& dirty = state().dirty;
    dirty.push_back(v);
    // The pass lays out whole trees, so one entry per tree is enough: keeps the list bounded
    // when nothing commits for a while.
    if (dirty.size() > 256) {
        // Swaps each entry for its root and drops repeats and expired views: 257 live entries from
        // two trees shrink to 2.
        std::vector<std::weak_ptr<View>> roots;
        std::vector<const View*> seen;
        for (auto& w : dirty) {
            auto d = w.lock();
            if (!d) continue;
            while (auto sv = d->superview()) d = sv;
            if (std::find(seen.begin(), seen.end(), d.get()) != seen.end()) continue;
            seen.push_back(d.get());
            roots.push_back(d);
        }
        dirty = std::move(roots);
    }
    touchTransaction();
}

void noteImplicitChange(Layer& layer, const char* key, const AnimValue& oldValue, const AnimValue& newValue) {
    State& s = state();
    touchTransaction();
    // Only an explicit transaction animates changes here; with an empty stack the new value just
    // waits for the implicit commit.
    if (s.stack.empty() || s.stack.back().disableActions || s.stack.back().duration <= 0) return;
    AnimationPtr a = layer.actionForKey(key);
    if (!a) return;
    a->keyPath = key;
    if (auto* b = dynamic_cast<BasicAnimation*>(a.get())) {
        if (!b->from) b->from = oldValue;
        if (!b->to) b->to = newValue;
    }
    // A duration equal to that of a fresh BasicAnimation counts as unset and takes the
    // transaction's.
    if (a->duration <= 0 || a->duration == BasicAnimation().duration) a->duration = s.stack.back().duration;
    layer.addAnimation(a, key);
}

AnimationPtr defaultAction(const std::string& key) {
    State& s = state();
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = key;
    a->duration = s.stack.empty() ? 0.25 : s.stack.back().duration;
    a->timing = TimingFunction(s.stack.empty() ? Curve::EaseInOut : s.stack.back().curve);
    return a;
}

}  // namespace detail

void Transaction::begin() {
    State& s = state();
    s.stack.emplace_back();
}

void Transaction::commit() {
    State& s = state();
    if (s.stack.empty()) return;
    bool outermost = s.stack.size() == 1;
    Open o = std::move(s.stack.back());
    s.stack.pop_back();
    auto completion = o.completion;
    // Must be set before close(), which may take the callback at once.
    o.group->done = [completion](bool) {
        if (*completion) (*completion)();
    };
    o.group->close();
    // The entry is already popped, so layout code that opens no transaction of its own changes
    // values without implicit animations.
    if (outermost) runCommit();
}

void Transaction::flush() {
    State& s = state();
    if (!s.stack.empty()) return;
    runCommit();
}

double Transaction::animationDuration() {
    auto& s = state().stack;
    return s.empty() ? 0.25 : s.back().duration;
}
void Transaction::setAnimationDuration(double seconds) {
    if (!state().stack.empty()) state().stack.back().duration = seconds;
}
Curve Transaction::animationCurve() {
    auto& s = state().stack;
    return s.empty() ? Curve::EaseInOut : s.back().curve;
}
void Transaction::setAnimationCurve(Curve c) {
    if (!state().stack.empty()) state().stack.back().curve = c;
}
bool Transaction::disableActions() {
    auto& s = state().stack;
    return !s.empty() && s.back().disableActions;
}
void Transaction::setDisableActions(bool d) {
    if (!state().stack.empty()) state().stack.back().disableActions = d;
}

// Inside a transaction a second call replaces the first block; outside, each call queues one more.
void Transaction::setCompletionBlock(std::function<void()> block) {
    auto& s = state().stack;
    if (s.empty()) {
        // Outside an explicit transaction the block runs after the implicit one commits.
        addAfterCommitBlock(std::move(block));
        return;
    }
    *s.back().completion = std::move(block);
}

void Transaction::addAfterCommitBlock(std::function<void()> block) {
    state().afterCommit.push_back(std::move(block));
    detail::touchTransaction();
}

uint64_t Transaction::addCommitObserver(std::function<void()> observer) {
    // Ids rise from 1 and the map is ordered by id, so observers run in the order they were added.
    uint64_t id = state().nextObserver++;
    state().observers[id] = std::move(observer);
    return id;
}

void Transaction::removeCommitObserver(uint64_t id) { state().observers.erase(id); }

uint64_t Transaction::commitCount() { return state().commits; }

int Transaction::depth() { return int(state().stack.size()); }

}  // namespace kestros::ui
