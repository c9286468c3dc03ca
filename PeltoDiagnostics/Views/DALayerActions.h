#pragma once

// Layer changes that must not animate. Outside an explicit transaction standalone layers change at
// once anyway; inside one (a caller's animation) a nested transaction turns the actions off. No
// outermost commit is made here, so that this is safe inside a layout pass.

#include <utility>

#include "kestros/ui/Transaction.h"

namespace diagnostics {

template <class F>
void withoutLayerActions(F&& changes) {
    if (kestros::ui::Transaction::depth() == 0) {
        std::forward<F>(changes)();
        return;
    }
    kestros::ui::Transaction::begin();
    kestros::ui::Transaction::setDisableActions(true);
    std::forward<F>(changes)();
    kestros::ui::Transaction::commit();
}

}  // namespace diagnostics
