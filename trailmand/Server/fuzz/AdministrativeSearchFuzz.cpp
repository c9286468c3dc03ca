// An administrator's tool hands the service a search text and the fields of a fake received
// activity. Whatever they hold, a search answers none or the UUID of one stored item, the same
// answer twice, and an injection leaves at most its one fake item in the store.
#include <string>

#include "FuzzSupport.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "trailmand/Server/TRKAdministrativeService.h"

using namespace kestros;
using namespace trailmand;

namespace {

// The manager is kept beside the service so that the checks can look into the store directly
// rather than trust the service's answer.
struct Service {
    std::shared_ptr<TRKPivantaManager> manager;
    std::shared_ptr<ActivityManagerDebuggingManager> administration;
};

// Built at the first input and shared by all later ones, so whatever an input leaves behind is
// seen by the next. It is never deleted. The temporary root and the application list are in place
// before the manager is created.
Service& service() {
    static Service* s = [] {
        fuzz::temporaryRoot();
        auto* created = new Service;
        activity::KRApplicationRegistry::shared().setApplications(
            {{"com.alder.notes", "TEAM4ALDER", true, {"TEAM4ALDER:com.alder.notes.editing"}, plist::Value()}});
        TRKPivantaManagerEnvironment environment;
        environment.deviceLockState = [] { return 0; };
        created->manager = TRKPivantaManager::pivantaManager(std::move(environment));
        created->administration = ActivityManagerDebuggingManager::initWithManager(created->manager, "");
        // One advertised item and one received item are the fixed contents, so a search can find
        // something on either side. The item counts checked below rest on there being exactly one
        // received item at the start.
        auto local = std::make_shared<TRKAdvertisableItem>(*UUID::parse("1A2B3C4D-0000-4000-8000-00000000AAAA"),
                                                           created->manager);
        local->setTitle("Harlow Quay walk");
        local->setTypeIdentifier("com.alder.notes.editing");
        created->manager->addAdvertiseableItem(local);
        auto remote = std::make_shared<PivantaBTLEItem>(*UUID::parse("9C8D7E6F-0000-4000-8000-00000000CCCC"), 1,
                                                        std::nullopt);
        remote->setActivityType("com.alder.notes.editing");
        remote->setBundleIdentifier("com.alder.notes");
        remote->setAdvertisementPayload({0xDE, 0xAD, 0xBE, 0xEF});
        created->manager->addPivantaItem(remote);
        return created;
    }();
    return *s;
}

}  // namespace

// The input: the search text, then after a NUL the injected activity type and title, split by NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto& s = service();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    // Without a NUL the position is npos, so the whole input is the search text and nothing is
    // injected. "ab\0cd\0ef" searches for "ab" and injects type "cd" with title "ef"; "ab\0cd"
    // injects no title.
    const std::string search = input.substr(0, nul);
    const std::string rest = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    const auto second = rest.find('\0');

    // Nothing changes the store between the two searches, so differing answers can only come from
    // the search itself.
    auto answer = s.administration->findMatchingItem(search);
    if (answer != s.administration->findMatchingItem(search)) fuzz::fail("the search is not deterministic");
    // The answer may name a received item or an advertised one, so it is a failure only when both
    // lookups miss.
    if (answer && !s.manager->pivantaItemForUUID(*answer) && !s.manager->advertiseableItemForUUID(*answer))
        fuzz::fail("the search answered an item that is not stored");

    if (nul != std::string::npos) {
        // One received item is expected here, since each injecting input removes its fake at the
        // end. Afterwards 1 is allowed for an injection that stored nothing, and 2 for one that
        // did. Had a fake already been there, the count must stay at 2: the fixed UUID means
        // replacing, not adding.
        const size_t before = s.manager->pivantaItems().size();
        s.administration->doInjectBTLE(std::string("CAFE0001-0000-4000-8000-000000000001"), uint32_t(size),
                                       rest.substr(0, second),
                                       second == std::string::npos ? std::nullopt
                                                                   : std::optional<std::string>(rest.substr(second + 1)),
                                       Bytes(data, data + std::min<size_t>(size, 16)), std::nullopt, 0);
        const size_t after = s.manager->pivantaItems().size();
        if (after > 2 || after < 1 || (before == 2 && after != 2)) fuzz::fail("the fake item was not replaced");
        // An injection without a UUID has to take the fake away, leaving only the received item
        // from the set-up. This also restores the starting state for the next input.
        s.administration->doInjectBTLE(std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
        if (s.manager->pivantaItems().size() != 1) fuzz::fail("the fake item stayed");
    }
    return 0;
}
