#include "PeltoCrownScrolling.h"

#include "kestros/ui/Window.h"

namespace peltomaps {

namespace ui = kestros::ui;

bool PeltoListTakeCrown(const std::shared_ptr<ui::ScrollView>& list) {
    if (!list) return false;
    list->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::Vertical);
    auto w = list->window();
    if (!w) return false;
    // Bounded: a responder chain is short, and a cycle must not hang the page.
    int depth = 0;
    for (auto r = w->firstResponder(); r && depth < 1000; r = r->nextResponder(), ++depth)
        if (r.get() == list.get()) return true;
    return list->becomeFirstResponder();
}

void PeltoListReleaseCrown(const std::shared_ptr<ui::ScrollView>& list) {
    if (!list) return;
    if (list->isFirstResponder()) list->resignFirstResponder();
    // Without a direction the list lets crown steps pass even if some path left it in the chain.
    list->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::None);
}

}  // namespace peltomaps
