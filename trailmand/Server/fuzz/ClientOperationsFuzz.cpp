// Apps hand the activity-client service records of their own making. Whatever a record holds, the
// app's register, update, fetch, mark and delete leave the manager and the service agreeing: an
// activity the app deleted is gone from both, and no other app's activity is touched.
#include "FuzzSupport.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"

using namespace kestros;
using namespace trailmand;

namespace {

// Two apps on one controller: "app" carries out the operations of every input, "other" owns a
// single activity that must outlive them all. Its UUID is fixed so that an input can name it and
// try to take it over.
struct Service {
    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller;
    std::shared_ptr<TRKDedoZeduzedeClientProcess> app;
    std::shared_ptr<TRKDedoZeduzedeClientProcess> other;
    UUID othersActivity = *UUID::parse("77777777-0000-4000-8000-000000000001");
};

// The controller must already be set in s, as the client is created on it. The two clients' tokens
// differ only in the word that holds the pid; their signing identifiers differ as well.
std::shared_ptr<TRKDedoZeduzedeClientProcess> client(Service& s, int32_t pid, std::string bundle) {
    TRKClientIdentity identity;
    identity.auditToken = TRKAuditToken(AuditTokenWords{501, 501, 501, 501, 501, uint32_t(pid), 1, 1});
    identity.codeSigningIdentifier = std::move(bundle);
    return TRKDedoZeduzedeClientProcess::create(s.controller, std::move(identity), nullptr);
}

Service& service() {
    static Service* s = [] {
        fuzz::temporaryRoot();
        auto* created = new Service;
        TRKPivantaManagerEnvironment environment;
        // Must be set before the manager is created, because the controller is fetched from the
        // manager afterwards. That way the clients work on the manager's own controller, not on a
        // separate one.
        environment.makeClientsController = TRKMakeDedoZeduzedeClientsController;
        environment.deviceLockState = [] { return 0; };
        created->manager = TRKPivantaManager::pivantaManager(std::move(environment));
        created->controller = TRKClientsControllerOf(created->manager->trailmarkClientsController());
        created->app = client(*created, 801, "com.quillon.Maps");
        created->other = client(*created, 802, "com.quillon.Notes");
        TRKActivityInfo info;
        info.uuid = created->othersActivity;
        info.typeIdentifier = "com.quillon.notes.edit";
        // Registered once for the whole run, so damage done by one input would show in the check
        // at the end of that input.
        created->other->doRegisterTrailmarkInfo(info, nullptr);
        return created;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    activity::KRTrailmarkInfo::registerClass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // Repeated here so that decoding also works under a driver that does not call the initializer.
    activity::KRTrailmarkInfo::registerClass();
    auto record = plist::unarchive<activity::KRTrailmarkInfo>(std::span(data, size), activity::trailmarkInfoAllowedClasses());
    // Decoding can fail, or succeed with no record, and a record may lack a UUID. All the
    // operations below are keyed by the UUID, so such inputs stop before the service is even
    // built.
    if (!record || !*record || !(*record)->uuid) return 0;
    Service& s = service();
    TRKActivityInfo info = TRKActivityInfoFromRecord(**record);
    const bool others = info.uuid == s.othersActivity;

    // Holds the refusal, if any: empty means the registration was accepted. Only taking the other
    // app's UUID must be refused; a refusal of the app's own record is no failure.
    std::optional<Error> registered;
    s.app->doRegisterTrailmarkInfo(info, [&](std::optional<Error> e) { registered = e; });
    if (others && !registered) fuzz::fail("an app registered another app's activity");
    // These calls run even after a refused registration, which is how updating, marking and
    // deleting get tried on an activity the app does not own.
    s.app->doUpdateTrailmarkInfo(info, true, nullptr);
    s.app->doMarkTrailmarkAsDirty(info.uuid, true, info.webpageURL);
    s.app->doFetchTrailmarkInfoWithUUID(info.uuid, [&](std::optional<TRKActivityInfo> r, std::optional<Error> e) {
        if (others && r) fuzz::fail("an app fetched another app's activity");
        if (!r && !e) fuzz::fail("a fetch answered neither a record nor an error");
    });
    (void)s.controller->statusString();
    s.app->doDeleteTrailmarkWithUUID(info.uuid);
    // The manager and the controller are asked separately, as a deletion could reach one and miss
    // the other. Passing both checks also means the app's activity does not carry over into the
    // next input.
    if (!others && s.manager->advertiseableItemForUUID(info.uuid)) fuzz::fail("a deleted activity stayed with the manager");
    if (!others && s.controller->trailmarkClientForUUID(info.uuid)) fuzz::fail("a deleted activity kept its owner");
    // Checked for every input, not just those naming this UUID. The owner is compared as the same
    // client object, so an activity that survived but changed hands fails too.
    if (!s.manager->advertiseableItemForUUID(s.othersActivity) ||
        s.controller->trailmarkClientForUUID(s.othersActivity) != s.other)
        fuzz::fail("another app's activity was touched");
    return 0;
}
