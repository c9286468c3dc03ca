#pragma once

// The crown on a list page. Lists on this device scroll up and down with the crown while their
// page is on top; the window hands each crown step to its first responder chain before the root
// chrome (which zooms the map with it), so a list holds first responder only while its page shows.
// Main thread only.

#include <memory>

#include "kestros/ui/ScrollView.h"

namespace peltomaps {

// From the page's viewDidAppear: the crown scrolls the list vertically from now on. Leaves the
// first responder alone when the list is already in its chain (an editing field inside it).
// Returns whether the list is in the chain afterwards.
bool PeltoListTakeCrown(const std::shared_ptr<kestros::ui::ScrollView>& list);
// From the page's viewWillDisappear (while the list is still in its window): gives the crown back.
void PeltoListReleaseCrown(const std::shared_ptr<kestros::ui::ScrollView>& list);

}  // namespace peltomaps
