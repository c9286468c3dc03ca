#pragma once

// The notification server's data-provider interface: a provider (usually made from a plug-in's
// class by the server) gives a section its identity and settings, answers the server's requests
// for bulletins, learns which bulletins the wearer cleared and receives messages sent to the
// section. It posts, modifies and withdraws bulletins through the provider functions of
// DataProviderHost.h.
//
// Every operation has a default answer ("none": an empty text, a null object, std::nullopt), so a
// provider overrides only what its section has. The server calls these on its own threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/BulletinRequest.h"
#include "kestros/postrel/SectionInfo.h"

namespace kestros::postrel::provider {

// The section identity (sectionIdentifier, universalSectionIdentifier, sectionDisplayName) and
// the data-provider operations in one class. Derives from kestros::Object so that the server can
// make providers from a plug-in's ClassRegistry by the class names its bundle lists.
class PSTDataProvider : public Object {
public:
    ~PSTDataProvider() override;

    // --- section identity ---
    // The section's identifier on this device; none: the provider gives no section.
    virtual std::string sectionIdentifier();
    // The section's identifier shared with the paired device.
    virtual std::string universalSectionIdentifier();
    virtual std::string sectionDisplayName();

    // --- settings ---
    // How the section's bulletins sort (none: the server's order).
    virtual std::vector<PSTSortDescriptor> sortDescriptors();
    virtual PSTSectionParametersPtr sectionParameters();
    virtual PSTSectionInfoPtr defaultSectionInfo();
    virtual std::vector<PSTSectionInfoPtr> defaultSubsectionInfos();
    virtual std::string displayNameForSubsectionID(const std::string& subsectionID);
    // Moves settings of an older stored info onto the new one; true when it changed the new one.
    virtual bool migrateSectionInfo(const PSTSectionInfoPtr& newSectionInfo, const PSTSectionInfoPtr& oldSectionInfo);

    // --- bulletins ---
    // The bulletins for the destinations of the parameters; lastCleared is what the provider's
    // last clearedInfoForBulletins answered (the null value at first).
    virtual std::optional<PSTBulletinSet> bulletinsWithRequestParameters(const PSTBulletinRequestParametersPtr& parameters,
                                                                          const plist::Value& lastCleared);
    // At most count bulletins for the filter (a bit set of the server's).
    virtual std::optional<PSTBulletinSet> bulletinsFilteredBy(uint64_t filter, uint64_t count, const plist::Value& lastCleared);
    // The wearer cleared these bulletins (the server's copies of the provider's requests); the
    // answer comes back as lastCleared with the next requests for bulletins.
    virtual plist::Value clearedInfoForBulletins(const PSTBulletinSet& bulletins, const plist::Value& lastClearedInfo);
    // Whether dismissing a bulletin here dismisses its twin on the paired device.
    virtual bool syncsBulletinDismissal();

    // --- life and messages ---
    // Once, after the server made the provider and before it asks for anything else.
    virtual void dataProviderDidLoad();
    // A message another process sent to the section.
    virtual void receiveMessageWithName(const std::string& name, const plist::Value& userInfo);
};
using PSTDataProviderPtr = std::shared_ptr<PSTDataProvider>;

}  // namespace kestros::postrel::provider
