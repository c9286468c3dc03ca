#pragma once

// Render transactions. Changes to the tree are grouped in a transaction; when it commits the
// pending layout runs and the commit observers and after-commit blocks are called. Without an
// explicit begin() an implicit transaction opens on the first change (or the first block
// registered) and commits on the next turn of the main queue. Main thread only.

#include <cstdint>
#include <functional>

#include "kestros/ui/Animation.h"

namespace kestros::ui {

class Transaction {
public:
    static void begin();
    // Commits the innermost explicit transaction; the outermost commit runs the layout pass
    // and the after-commit blocks.
    static void commit();
    // Commits the implicit transaction now, if one is open.
    static void flush();

    // Implicit animations of standalone layers inside an explicit transaction use these.
    static double animationDuration();  // 0.25 s unless set
    static void setAnimationDuration(double seconds);
    static Curve animationCurve();
    static void setAnimationCurve(Curve c);
    static bool disableActions();
    static void setDisableActions(bool disable);

    // Called once every animation added while this transaction was open has stopped (after
    // commit when there were none).
    static void setCompletionBlock(std::function<void()> block);
    // Runs once after the current (or next) outermost commit.
    static void addAfterCommitBlock(std::function<void()> block);
    // Called at every outermost commit (before the after-commit blocks) until removed.
    static uint64_t addCommitObserver(std::function<void()> observer);
    static void removeCommitObserver(uint64_t id);

    // Outermost commits so far (implicit and explicit).
    static uint64_t commitCount();
    // Explicit transactions open now.
    static int depth();
};

}  // namespace kestros::ui
