#pragma once

// Inside the element runtime: the system-wide element's reference and provider.

#include <memory>

#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/qpc/Api.h"

namespace kestros::accessibility::detail {

// {the system-wide server's pid (0 when none answered), 0}; remembers the pid for isSystemWideRef,
// which tells a reference that arrives as data (a notification's element) from an application's
// element. Proxies made by AXUIElement::systemWide() are system-wide whatever the pid.
AXElementRef systemWideRef();
bool isSystemWideRef(const AXElementRef& ref);
// Answers attribute 1001 (the applications on screen, front first) for element 0.
std::shared_ptr<AXElementProvider> systemWideProvider();

}  // namespace kestros::accessibility::detail
