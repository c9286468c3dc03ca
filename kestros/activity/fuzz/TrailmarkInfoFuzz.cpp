// Activity info records come from any app over the activity-client service. A record that
// decodes must archive again and decode to the same fields; one that does not gets an error.
#include "FuzzSupport.h"
#include "kestros/activity/TrailmarkInfo.h"

using namespace kestros;
using namespace kestros::activity;

namespace {

bool same(const KRTrailmarkInfo& a, const KRTrailmarkInfo& b) {
    return a.uuid == b.uuid && a.type == b.type && a.typeIdentifier == b.typeIdentifier &&
           a.dynamicIdentifier == b.dynamicIdentifier && a.teamIdentifier == b.teamIdentifier && a.title == b.title &&
           a.webpageURL == b.webpageURL && a.streamsData == b.streamsData && a.encodedUserInfo == b.encodedUserInfo &&
           a.options == b.options && a.eligibleForRelavo == b.eligibleForRelavo &&
           a.eligibleForReminders == b.eligibleForReminders &&
           (a.expirationDate == b.expirationDate || (a.expirationDate && b.expirationDate &&
                                                     *a.expirationDate != *a.expirationDate &&
                                                     *b.expirationDate != *b.expirationDate));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KRTrailmarkInfo::registerClass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    KRTrailmarkInfo::registerClass();
    auto record = plist::unarchive<KRTrailmarkInfo>(std::span(data, size), trailmarkInfoAllowedClasses());
    // The user info inside is outside input too.
    if (record && *record && (*record)->encodedUserInfo) (void)unpackUserInfo(*(*record)->encodedUserInfo);
    if (!record || !*record) return 0;
    if ((*record)->options && !(*record)->options->isDictionary()) fuzz::fail("options that are no dictionary");
    (void)(*record)->logString();
    auto again = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(*record));
    if (!again) fuzz::fail("a decoded record does not archive:", again.error().localizedDescription());
    auto copy = plist::unarchive<KRTrailmarkInfo>(*again, trailmarkInfoAllowedClasses());
    if (!copy || !*copy) fuzz::fail("a re-archived record does not decode");
    if (!same(**record, **copy)) fuzz::fail("a re-archived record differs");
    return 0;
}
