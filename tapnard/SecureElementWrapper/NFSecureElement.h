#pragma once
// A session's view of the embedded secure element: the applet list as the session saw it last,
// and the applet operations that change it. The secure element work is the wrapper's; this object
// keeps its cached list and the applets' activation flags in step with what it asked for, and
// tells the metrics logger about the active applet and the card count.
//
// Every operation holds the object's own recursive lock across the secure element exchange, so
// the cache and the flags change together with it. Objects sharing one wrapper are kept apart
// only by the queue their callers run on.

#include <memory>
#include <mutex>
#include <optional>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

class NFSecureElement : public kestros::Object {
public:
    // None leaves the list unknown: the first getApplets() reads it from the secure element.
    static std::shared_ptr<NFSecureElement> initWithApplets(std::optional<NFAppletList> applets);
    explicit NFSecureElement(std::optional<NFAppletList> applets);

    std::shared_ptr<NFSecureElementWrapper> wrapper() const;
    void setWrapper(std::shared_ptr<NFSecureElementWrapper> wrapper);

    // The cached list, read from the registry when unknown. `out` is written only on success.
    std::optional<kestros::Error> getApplets(NFAppletList* out);
    // Makes the applet selectable; it becomes the active one of the cached list.
    std::optional<kestros::Error> selectApplet(const std::shared_ptr<NFApplet>& applet);
    // Makes the applet non-selectable; no applet is active then.
    std::optional<kestros::Error> deselectApplet(const std::shared_ptr<NFApplet>& applet);
    // Marks the applets for deletion; the list is read afresh afterwards.
    std::optional<kestros::Error> deleteApplets(const std::optional<NFAppletList>& applets);
    // Deletes every applet and renews the registry's authorization; the list is empty afterwards.
    std::optional<kestros::Error> deleteAllApplets();

private:
    std::optional<kestros::Error> selectableChange(const std::shared_ptr<NFApplet>& applet, bool selectable);
    // The error for a code the wrapper returned, logged.
    kestros::Error returned(uint32_t code);
    std::optional<kestros::Error> missingWrapper();
    // A failed change leaves the secure element's state unknown.
    void forgetApplets(const std::shared_ptr<NFSecureElementWrapper>& wrapper);

    std::recursive_mutex lock_;
    std::optional<NFAppletList> applets_;
    mutable std::mutex wrapperLock_;
    std::shared_ptr<NFSecureElementWrapper> wrapper_;
};

}  // namespace tapnard
