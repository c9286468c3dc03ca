#include "kestros/postrel/DataProvider.h"

namespace kestros::postrel::provider {

PSTDataProvider::~PSTDataProvider() = default;

std::string PSTDataProvider::sectionIdentifier() { return {}; }
std::string PSTDataProvider::universalSectionIdentifier() { return {}; }
std::string PSTDataProvider::sectionDisplayName() { return {}; }
std::vector<PSTSortDescriptor> PSTDataProvider::sortDescriptors() { return {}; }
PSTSectionParametersPtr PSTDataProvider::sectionParameters() { return nullptr; }
PSTSectionInfoPtr PSTDataProvider::defaultSectionInfo() { return nullptr; }
std::vector<PSTSectionInfoPtr> PSTDataProvider::defaultSubsectionInfos() { return {}; }
std::string PSTDataProvider::displayNameForSubsectionID(const std::string&) { return {}; }
bool PSTDataProvider::migrateSectionInfo(const PSTSectionInfoPtr&, const PSTSectionInfoPtr&) { return false; }
std::optional<PSTBulletinSet> PSTDataProvider::bulletinsWithRequestParameters(const PSTBulletinRequestParametersPtr&,
                                                                               const plist::Value&) {
    return std::nullopt;
}
std::optional<PSTBulletinSet> PSTDataProvider::bulletinsFilteredBy(uint64_t, uint64_t, const plist::Value&) {
    return std::nullopt;
}
plist::Value PSTDataProvider::clearedInfoForBulletins(const PSTBulletinSet&, const plist::Value&) { return {}; }
bool PSTDataProvider::syncsBulletinDismissal() { return false; }
void PSTDataProvider::dataProviderDidLoad() {}
void PSTDataProvider::receiveMessageWithName(const std::string&, const plist::Value&) {}

}  // namespace kestros::postrel::provider
