/*
 * Sends requests to the shared chrome mode coordinator and checks what comes out of them: the
 * stack of modes, the sheets shown to the wearer, and the previews asked of the phone's service. A
 * typical test sets the mirrored route status, builds a chrome from a list of modes, makes a
 * request, then drains the queue and advances time before it compares. The coordinator, navigation
 * manager, contact store, map service and simulated location are shared objects, so tests set the
 * state they depend on and several put it back. The Nearby tests add a category fixture and a
 * device location to the same base, and rely on whether categories are already cached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/UI/LoadingIndicatorController.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/UsageLog.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using kestros::maps::MapItem;

// The helpers here work on the chrome a test has assigned last, so a test calls makeChrome before
// it makes a request or reads the stack. Tests that loop over cases build a new chrome per case
// when the stack of one case must not reach the next.
class CoordinatorTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The hold is replaced by a plain shared integer, so tests that bring up the loading
        // indicator need no real backlight hold. The base SetUp runs first because this one builds
        // on the environment it prepares.
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
    }
    PeltoChromeModeCoordinator& coordinator() { return PeltoChromeModeCoordinator::sharedInstance(); }
    // The names run from the bottom of the stack to the top, so a home list with a card above it
    // gives the home class first and the card class last. Names cannot tell two instances of a
    // class apart. A test that must know whether a mode was kept or replaced compares the mode
    // pointers as well.
    std::vector<std::string> classes() const {
        std::vector<std::string> out;
        for (const auto& m : chrome->modes()) out.push_back(m->className());
        return out;
    }
    // The items share their first argument and their coordinates and differ in name alone, so a
    // check that has to tell two of them apart must go by the name.
    kestros::maps::MapItemPtr item(const std::string& name) {
        return MapItem::create(place(77, name, 60.17, 24.94), false);
    }
    // A running route wins over a previewed one: navigating(true, true) mirrors 1,
    // navigating(false, true) mirrors 8 and navigating(false) mirrors no status. The drain lets
    // the manager take the status in before the next request is made. SetUp in this fixture does
    // not call this, so a test whose result depends on guidance must set the status itself.
    void navigating(bool running, bool previewing = false) {
        auto feedback = running ? std::optional<int32_t>(1) : previewing ? std::optional<int32_t>(8) : std::nullopt;
        navtest::mirror(CompanionNavigationManager::sharedInstance(), feedback);
        drain();
    }
};

// The stack goes from home and card to home and browsing: the card that asked is taken off and a
// map mode is put above the home list. When that map mode asks again, the pointer comparison shows
// that the same instance stays on top.
TEST_F(CoordinatorTest, MapRequestUnrollsToTheHomeListUnlessAskedByTheMapItself) {
    auto home = PeltoHomeViewController::create();
    auto card = PeltoPlaceCardViewController::create();
    chrome = makeChrome({home, card});
    coordinator().updateChromeToDisplayMapViewFromMode(card);
    drain();
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoMapBrowsingModeController"}));

    auto browsing = chrome->topMode();
    coordinator().updateChromeToDisplayMapViewFromMode(browsing);
    drain();
    EXPECT_EQ(chrome->topMode(), browsing);

    // Removing an item always ends with a fresh browsing mode above the home list.
    coordinator().updateChromeToRemoveItemAtLocation(kestros::location::Location::make(60.17, 24.94, 5), browsing);
    drain();
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoMapBrowsingModeController"}));
    // The class names are the same before and after the removal, so this pointer comparison is
    // what shows that the browsing mode was replaced.
    EXPECT_NE(chrome->topMode(), browsing);
}

TEST_F(CoordinatorTest, SearchUnrollsToGuidanceOrTheMapOrHomeAndElseGoesOnTop) {
    struct Case {
        const char* name;
        bool withHome, withNav, running;
        std::vector<std::string> expected;
    } cases[] = {
        {"home below", true, false, false, {"PeltoHomeViewController", "PeltoSearchViewController"}},
        {"guidance running", true, true, true,
         {"PeltoHomeViewController", "PeltoNavModeController", "PeltoSearchViewController"}},
        {"no root on the stack", false, false, false, {"PeltoPlaceCardViewController", "PeltoSearchViewController"}},
    };
    // In each case the card is on top and is the mode that asks. With guidance running the stack
    // is home, guidance, card, and the unrolling stops at the guidance mode, so search lands above
    // it and not directly above home. With the card alone there is nothing to unroll to, so the
    // card stays and search goes on top of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChromeModePtr> stack;
        if (c.withHome) stack.push_back(PeltoHomeViewController::create());
        if (c.withNav) stack.push_back(PeltoNavModeController::create());
        auto card = PeltoPlaceCardViewController::create();
        stack.push_back(card);
        navigating(c.running);
        chrome = makeChrome(stack);
        // The usage log is emptied before the request so that the count below covers this case
        // alone. Whichever way the stack unrolls, the request must leave exactly one report with
        // action 25.
        kestros::maps::usage::clear();
        coordinator().updateChromeToDisplaySearchFromMode(card);
        drain();
        EXPECT_EQ(classes(), c.expected);
        auto reports = kestros::maps::usage::readReports();
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.action == 25; }), 1);
    }
}

// The number of results decides first and the map flag matters for a single result. One result
// with the flag set becomes a pin and leaves just the home list, while one without it becomes a
// card. Two results with the flag set still open the list and leave no pins, and an empty result
// opens the list too.
TEST_F(CoordinatorTest, SearchResultsBecomeACardAListOrAPinOnTheMap) {
    struct Case {
        const char* name;
        int count;
        bool onMap;
        std::vector<std::string> expected;
        size_t pins;
    } cases[] = {
        {"one on the map", 1, true, {"PeltoHomeViewController"}, 1},
        {"one", 1, false, {"PeltoHomeViewController", "PeltoPlaceCardViewController"}, 0},
        {"none", 0, false, {"PeltoHomeViewController", "PeltoSearchResultsViewController"}, 0},
        {"two", 2, true, {"PeltoHomeViewController", "PeltoSearchResultsViewController"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = PeltoHomeViewController::create();
        auto card = PeltoPlaceCardViewController::create();
        chrome = makeChrome({home, card});
        std::vector<kestros::maps::MapItemPtr> items;
        for (int i = 0; i < c.count; ++i) items.push_back(item("Place " + std::to_string(i)));
        coordinator().updateChromeToShowSearchResults(items, c.onMap, card);
        drain();
        advance(1s);
        EXPECT_EQ(classes(), c.expected);
        // The pin collection may be null when nothing was pinned, so null is counted as zero pins.
        const auto& pins = chrome->pinsManager()->searchPins();
        EXPECT_EQ(pins ? pins->size() : 0u, c.pins);
    }
}

// The work block runs once after the loading mode has been requested, and the loading mode stays
// on the stack although that block has returned. Popping the mode is what calls the cancel block,
// so code that takes the screen down has to reckon with that call.
TEST_F(CoordinatorTest, LoadingScreenRunsTheWorkAndCancelsWhenTheWearerGoesBack) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    int worked = 0, cancelled = 0;
    coordinator().updateChromeToStartLoadingWithMessage("Finding", [&] { ++worked; }, [&] { ++cancelled; }, home);
    drain();
    advance(1s);
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoMapsLoadingModeController"}));
    chrome->popModeAnimated(false);
    drain();
    EXPECT_EQ(cancelled, 1);
}

TEST_F(CoordinatorTest, PreviewHoldsTheLoadingIndicatorUntilItAnswersEvenWithoutLocationAccess) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    navigating(false);
    auto& service = *listenerDelegate->service;
    // With this set, the service keeps each reply block in heldPreviews and does not answer by
    // itself. The test can then look at the state between request and answer, and choose the
    // answer by calling the block.
    service.holdPreviews = true;
    // This counts requests over the whole test. It reaches 1 with the first preview and must still
    // be 1 after the two later ones, which shows that a request refused for lack of location
    // access ends before the phone is asked.
    auto requestCount = [&] { return int(service.previews.size()); };
    auto indicator = PeltoLoadingIndicatorController::sharedController();

    // With a start: the service is asked, the indicator waits for its answer.
    std::vector<std::optional<kestros::Error>> outcomes;
    coordinator().updateChromeToStartNavigationFromMapItem(item("Here"), std::nullopt, item("There"), 0, home,
                                                           [&](const std::optional<kestros::Error>& e) { outcomes.push_back(e); });
    drain();
    EXPECT_EQ(requestCount(), 1);
    EXPECT_TRUE(indicator->isLoading());
    EXPECT_TRUE(outcomes.empty());
    ASSERT_EQ(service.heldPreviews.size(), 1u);
    // No error and a second value of 1 make a successful answer that carries a warning. The
    // completion runs once without an error, the loading token ends, and the warning sheet is
    // presented by the chrome itself.
    service.heldPreviews[0](std::nullopt, 1);
    drain();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].has_value());
    EXPECT_FALSE(indicator->isLoading());
    // The service asked for the walking warning.
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(sheet->message().find("Walking directions"), std::string::npos);

    // Without a start and without location access: no request, an error, and the token ends.
    navigating(false);  // the preview shown above would ask to end it first
    kestros::location::LocationManager::setAuthorizationWithheld(CompanionNavigationManager::kBundleIdentifier, true);
    outcomes.clear();
    // This form takes no start, so the route would begin at the wearer's place and needs location
    // access. The first preview named its start. The completion must still run exactly once, with
    // an error of the location domain, or the caller would wait for an answer that never comes.
    coordinator().updateChromeToStartNavigationToMapItem(item("There"), 2, home, false,
                                                         [&](const std::optional<kestros::Error>& e) { outcomes.push_back(e); });
    drain();
    EXPECT_EQ(requestCount(), 1);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->domain(), kestros::location::kLocationErrorDomain);
    EXPECT_FALSE(indicator->isLoading());
    kestros::location::LocationManager::setAuthorizationWithheld(CompanionNavigationManager::kBundleIdentifier, false);

    // Not asked yet: the wearer is asked now; this preview still answers with the refusal.
    auto& simulated = kestros::location::SimulatedLocation::shared();
    simulated.setAuthorization(CompanionNavigationManager::kBundleIdentifier,
                               kestros::location::AuthorizationStatus::NotDetermined);
    // The simulation is shared and its prompt count may not start at zero, so the test remembers
    // the count and expects it to grow by exactly one.
    int prompts = simulated.authorizationPrompts(CompanionNavigationManager::kBundleIdentifier);
    outcomes.clear();
    coordinator().updateChromeToStartNavigationToMapItem(item("There"), 2, home, false,
                                                         [&](const std::optional<kestros::Error>& e) { outcomes.push_back(e); });
    drain();
    EXPECT_EQ(requestCount(), 1);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->domain(), kestros::location::kLocationErrorDomain);
    EXPECT_TRUE(outcomes[0]->stringInfo(kestros::location::kLocationRecoverySuggestionKey).has_value());
    EXPECT_EQ(simulated.authorizationPrompts(CompanionNavigationManager::kBundleIdentifier), prompts + 1);
    EXPECT_FALSE(indicator->isLoading());
}

// The two advances stand on either side of the limit: one second before kPreviewTimeout nothing
// has been answered and the indicator still runs, and at the limit the completion gets the
// service-unavailable error. The reply block is called afterwards, so a request that has timed out
// must remember that it is finished. Otherwise the completion would run twice and the walking
// warning would appear for a route already given up.
TEST_F(CoordinatorTest, PreviewWithoutAReplyGivesUpAfterItsTimeOutAndIgnoresALateReply) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    navigating(false);
    auto& service = *listenerDelegate->service;
    service.holdPreviews = true;
    auto indicator = PeltoLoadingIndicatorController::sharedController();
    std::vector<std::optional<kestros::Error>> outcomes;
    coordinator().updateChromeToStartNavigationFromMapItem(item("Here"), std::nullopt, item("There"), 0, home,
                                                           [&](const std::optional<kestros::Error>& e) { outcomes.push_back(e); });
    drain();
    ASSERT_EQ(service.heldPreviews.size(), 1u);
    advance(CompanionNavigationManager::kPreviewTimeout - 1s);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(indicator->isLoading());
    advance(1s);
    drain();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->domain(), kCompanionNavigationErrorDomain);
    EXPECT_EQ(outcomes[0]->code(), kCompanionNavigationErrorServiceUnavailable);
    EXPECT_FALSE(indicator->isLoading());
    // The reply that comes after all neither answers again nor shows its warning.
    service.heldPreviews[0](std::nullopt, 1);
    drain();
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
}

TEST_F(CoordinatorTest, GuidanceRequestDuringGuidanceAsksFirstAndEndsItOnlyWhenAgreed) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    navigating(true);
    auto& service = *listenerDelegate->service;
    struct Case {
        size_t choice;  // 0 End Guidance, 1 Cancel
        int requests;
    } cases[] = {{1, 0}, {0, 1}};
    // Cancel comes first and must send nothing and leave the completion uncalled, so a caller
    // cannot count on hearing back after a cancelled prompt. Ending guidance sends one preview,
    // and its completion runs once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        int completions = 0;
        coordinator().updateChromeToStartNavigationFromMapItem(item("Here"), std::nullopt, item("There"), 0, home,
                                                               [&](const std::optional<kestros::Error>&) { ++completions; });
        drain();
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->message(), "Do you want to end guidance and start a new route?");
        sheet->chooseActionAtIndex(c.choice);
        drain();
        advance(1s);
        EXPECT_EQ(int(service.previews.size()), c.requests);
        EXPECT_EQ(completions, c.requests);
        // Guidance is mirrored as running again and the sent previews are cleared, so the next
        // case starts with the same question to answer and its request count starts at zero.
        navigating(true);
        service.previews.clear();
    }
}

// The test sets no card as the wearer's own, so the request stops before an address is looked up,
// and the message asks for the card and not for an address. The sheet is looked for on the page of
// the mode that asked, where the coordinator presents this prompt, and not on the chrome.
TEST_F(CoordinatorTest, HomeWithoutTheWearersCardPromptsForTheCard) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToStartNavigationToWorkViaTransportType(4, home);
    drain();
    advance(1s);
    auto page = home->viewController();
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(page->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), "Choose your own card in Contacts on your phone first.");
}

TEST_F(CoordinatorTest, HomeFromTheWearersCardPreviewsGuidanceThatStartsByItself) {
    auto store = kestros::contacts::ContactStore::open();
    kestros::contacts::Contact me{.identifier = "c-me", .fullName = "Saara Koivu"};
    me.postalAddresses.push_back({1, kestros::contacts::kContactHomeLabel,
                                  kestros::plist::Value::dictionary({{"Street", kestros::plist::Value("Pajukuja 3")},
                                                                     {"City", kestros::plist::Value("Kallioranta")}})});
    store->addContact(me);
    // Adding the contact does not make it the wearer's card. The store has to be told its
    // identifier as well, and the request reads the home address from the card named here.
    store->setMeCardIdentifier(std::string("c-me"));
    drain();
    navigating(false);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToStartNavigationHomeViaTransportType(2, home);
    drain();
    advance(1s);
    // No prompt: the phone is asked for the route to the card's home address.
    EXPECT_EQ(home->viewController()->presentedViewController(), nullptr);
    ASSERT_EQ(listenerDelegate->service->previews.size(), 1u);
    const auto& request = listenerDelegate->service->previews[0];
    ASSERT_TRUE(request.isDictionary());
    // Starting by itself is kept as a flag on the navigation manager, so it is checked there and
    // not in the request sent to the phone.
    EXPECT_TRUE(CompanionNavigationManager::sharedInstance().shouldStartNavigationAutomatically());
    const auto* type = request.get("transportType");
    ASSERT_TRUE(type && type->isNumber());
    EXPECT_EQ(type->asInt64(), 2);
    // A missing start key means that the route begins at the wearer's current place. The pointer
    // returned by get is null when the request has no such key.
    EXPECT_FALSE(request.get("start"));
    const auto* destination = request.get("destination");
    ASSERT_TRUE(destination && destination->isData());
    // The destination travels as serialized data and has to be read back into a storage object
    // before its name can be compared. The name is Home, after the kind of address, although the
    // card belongs to a contact with a full name of its own.
    kestros::maps::MapItemStorage stored;
    ASSERT_TRUE(stored.readFrom(destination->dataValue()));
    EXPECT_EQ(stored.geoMapItem().name, std::optional<std::string>("Home"));
}

// The sheet is closed by tapping its row, which covers the path from the row through the action to
// the dismissal. The page must present nothing once the dismissal has had time to finish.
TEST_F(CoordinatorTest, APromptsOkRowDismissesIt) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToStartNavigationHomeViaTransportType(0, home);
    drain();
    advance(1s);
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(home->viewController()->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->actions().size(), 1u);
    EXPECT_EQ(sheet->actions()[0]->title(), "OK");
    tapActionRow(*sheet, 0);
    drain();
    advance(1s);
    EXPECT_EQ(home->viewController()->presentedViewController(), nullptr);
}

TEST_F(CoordinatorTest, ConvenienceFormsOfGuidanceFillInNoDatesNotAutomaticAndPrompting) {
    using Coordinator = PeltoChromeModeCoordinator;
    // Each row pairs one overload with the values the fullest form should receive from it. An
    // empty start or end means that the key must be absent from the request, not that it is zero.
    // The blocks capture the two items by reference, which works because the items are declared
    // before the table and outlive it.
    struct Case {
        const char* name;
        std::function<void(Coordinator&, const ChromeModePtr&)> ask;
        std::optional<double> start, end;
        bool automatic;
        bool prompts;  // asks to end the running guidance first
    };
    kestros::maps::MapItemPtr here = item("Here"), there = item("There");
    auto none = [](const std::optional<kestros::Error>&) {};
    const Case cases[] = {
        {"plain", [&](Coordinator& c, const ChromeModePtr& m) {
             c.updateChromeToStartNavigationFromMapItem(here, std::nullopt, there, 1, m, none);
         }, std::nullopt, std::nullopt, false, true},
        {"automatic", [&](Coordinator& c, const ChromeModePtr& m) {
             c.updateChromeToStartNavigationFromMapItem(here, std::nullopt, there, 1, true, m, none);
         }, std::nullopt, std::nullopt, true, true},
        {"dated", [&](Coordinator& c, const ChromeModePtr& m) {
             c.updateChromeToStartNavigationFromMapItem(here, std::nullopt, there, 1, 100.0, 200.0, m, none);
         }, 100.0, 200.0, false, true},
        {"dated, no prompt", [&](Coordinator& c, const ChromeModePtr& m) {
             c.updateChromeToStartNavigationFromMapItemPromptingToEnd(here, std::nullopt, there, 1, 100.0, std::nullopt,
                                                                      false, m, none);
         }, 100.0, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        // During guidance: a prompting form asks first and sends nothing until the wearer agrees.
        navigating(true);
        // Previews pile up over the cases, so the checks compare with the count taken just before
        // the request. A prompting form adds nothing while guidance runs, and the form that passes
        // false adds one at once.
        size_t before = listenerDelegate->service->previews.size();
        c.ask(coordinator(), home);
        drain();
        advance(1s);
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        EXPECT_EQ(sheet != nullptr, c.prompts);
        EXPECT_EQ(listenerDelegate->service->previews.size(), before + (c.prompts ? 0 : 1));
        // The sheet is dismissed without choosing an action, so the question is left unanswered
        // and the request behind it is not sent. It has to be gone before the same form is tried
        // again without guidance.
        if (sheet) sheet->dismissViewController(false);
        drain();
        // Without guidance every form sends its request at once.
        navigating(false);
        // The count is read again because the form without a prompt has already sent one preview
        // in the first half of this case.
        before = listenerDelegate->service->previews.size();
        c.ask(coordinator(), home);
        drain();
        advance(1s);
        ASSERT_EQ(listenerDelegate->service->previews.size(), before + 1);
        const auto& request = listenerDelegate->service->previews.back();
        // A missing key and a value that is not a number both give an empty optional, so one
        // comparison covers dated and undated forms. The dated row expects 100 and 200, and the
        // row without a prompt expects 100 and no end.
        auto number = [&](const char* key) -> std::optional<double> {
            const auto* v = request.get(key);
            return v && v->isNumber() ? std::optional<double>(v->asDouble()) : std::nullopt;
        };
        EXPECT_EQ(number("startTime"), c.start);
        EXPECT_EQ(number("endTime"), c.end);
        // The flag lives on the shared manager. The automatic row leaves it true and the dated row
        // after it expects false, so the order of the rows also shows that a request sets the flag
        // anew and does not inherit it.
        EXPECT_EQ(CompanionNavigationManager::sharedInstance().shouldStartNavigationAutomatically(), c.automatic);
    }
}

// This needs no chrome because the function is static and works on its arguments alone. Type 0
// gives back the name passed in, 1 and 2 give fixed words, and a value outside these, negative
// ones included, appears in the text, as 7 does in "(unknown: 7)".
TEST(CoordinatorNames, DestinationNamesFollowTheAddressType) {
    struct Case {
        int type;
        const char* expected;
    } cases[] = {{0, "Aino Virtanen"}, {1, "Home"}, {2, "Work"}, {7, "(unknown: 7)"}, {-1, "(unknown: -1)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(PeltoChromeModeCoordinator::nameForAddressType(c.type, "Aino Virtanen"), c.expected);
    }
}

TEST_F(CoordinatorTest, NearbyHereWithoutLocationAccessAlertsAndItsOkLeavesTheLoadingScreen) {
    auto& simulated = kestros::location::SimulatedLocation::shared();
    // Location is turned off for the shared simulation as a whole, so the test turns it on again
    // at its end for the tests that follow.
    simulated.setEnabled(false);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToDisplayNearbyFromMode(home);
    // The loading screen is checked before anything is drained: it must be on top as soon as the
    // request returns, while the answer about location arrives later.
    ASSERT_NE(chrome->topMode(), nullptr);
    EXPECT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    drain();
    advance(1s);
    // The refusal's suggestion is what the wearer reads; OK takes the loading screen away.
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), kestros::location::kLocationDeniedRecoverySuggestion);
    tapActionRow(*sheet, 0);
    drain();
    advance(1s);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
    EXPECT_EQ(classes(), std::vector<std::string>{"PeltoHomeViewController"});
    simulated.setEnabled(true);
}

TEST_F(CoordinatorTest, LaunchIntoRequestsRunOnTheNextMainQueueTurn) {
    auto home = PeltoHomeViewController::create();
    auto card = PeltoPlaceCardViewController::create();
    chrome = makeChrome({home, card});
    coordinator().updateChromeToLaunchIntoSearchFromMode(card);
    // The card is still on top because the launch form only queues its work. Without this check
    // before the drain, a form that changed the stack at once would pass as well.
    EXPECT_EQ(chrome->topMode(), card);
    drain();
    advance(1s);
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoSearchViewController"}));

    // Home and work ask for the wearer's card only once the launch work is done.
    for (bool work : {false, true}) {
        SCOPED_TRACE(work);
        auto list = PeltoHomeViewController::create();
        chrome = makeChrome({list});
        if (work) coordinator().updateChromeToLaunchIntoNavigationToWorkViaTransportType(0, list);
        else coordinator().updateChromeToLaunchIntoNavigationHomeViaTransportType(0, list);
        // The page must present nothing yet, since the lookup of the card is queued too. The same
        // page shows the prompt once the queue has been drained.
        EXPECT_EQ(list->viewController()->presentedViewController(), nullptr);
        drain();
        advance(1s);
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(list->viewController()->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->message(), "Choose your own card in Contacts on your phone first.");
    }
}

}  // namespace
}  // namespace peltomaps

#include "kestros/maps/ServiceFixture.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace peltomaps {
namespace {

// The map service reads this text as its data. The list of places is empty because these tests
// check which mode is on top and not what a category finds.
constexpr const char* kCategoriesFixture = R"({
  "categories": [
    {"id": "eat", "name": "Eateries", "style": {"1": 3, "2": 40}},
    {"id": "stay", "name": "Places to Stay", "style": {"1": 6, "2": 60}}
  ],
  "places": []
})";

// A test here that expects the loading screen needs a process in which no categories have been
// fetched yet, because with cached ones the list opens at once. The test of the cached path
// therefore fills the cache itself with a first request.
class NearbyRequestTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        auto path = kestros::root::path(kestros::maps::kMapServiceFixturePath);
        // The directory has to exist before the file is written into it. Both steps are asserted
        // so that a setup failure ends the test here and does not show up later as a missing list.
        ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, kCategoriesFixture));
        // A known device location lets a request for the wearer's place go on without waiting for
        // a fix. The two tests about waiting for a fix clear it again as their first step.
        kestros::maps::MapService::sharedService().setDefaultDeviceLocation(
            kestros::location::Location::make(61.5, 23.76, 50));
    }
    void answer() { advance(1s); }
    void requestFromACard(bool goBack, bool offline, const std::vector<std::string>& expected);
};

// Each case in a test of its own: the categories one fetch brings stay cached for the process.
void NearbyRequestTest::requestFromACard(bool goBack, bool offline, const std::vector<std::string>& expected) {
    // The service is put offline before the request so that the refresh it starts already fails.
    // The service is shared, so the last line of this method puts it online again.
    kestros::maps::MapService::sharedService().setOffline(offline);
    auto card = PeltoPlaceCardViewController::create();
    chrome = makeChrome({PeltoHomeViewController::create(), card});
    coordinator().updateChromeToDisplayNearbyFromMode(card);
    ASSERT_NE(chrome->topMode(), nullptr);
    EXPECT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    if (goBack) {
        advance(1s);
        chrome->popModeAnimated(false);
    }
    answer();
    EXPECT_EQ(classes(), expected);
    kestros::maps::MapService::sharedService().setOffline(false);
}

// A plain request does not unroll: the list takes the place of the loading screen above the card,
// and the card stays below it. The launch form, by contrast, unrolls to the home list first.
TEST_F(NearbyRequestTest, WithoutCachedCategoriesALoadingScreenGivesWayToTheList) {
    requestFromACard(false, false,
                     {"PeltoHomeViewController", "PeltoPlaceCardViewController", "PeltoNearbyViewController"});
}

TEST_F(NearbyRequestTest, CategoriesArrivingAfterTheWearerWentBackChangeNothing) {
    requestFromACard(true, false, {"PeltoHomeViewController", "PeltoPlaceCardViewController"});
}

// After a failed refresh the loading screen is removed and no list takes its place, so the card
// that asked is on top again.
TEST_F(NearbyRequestTest, AFailedRefreshLeavesTheLoadingScreen) {
    requestFromACard(false, true, {"PeltoHomeViewController", "PeltoPlaceCardViewController"});
}

TEST_F(NearbyRequestTest, HereWithoutAKnownPlaceWaitsForOneFixThenShowsTheList) {
    kestros::maps::MapService::sharedService().setDefaultDeviceLocation(std::nullopt);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToDisplayNearbyFromMode(home);
    ASSERT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    drain();
    // The single update waits up to its time-out for a fix.
    advance(29s);
    EXPECT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    // The fix arrives after 29 seconds, while the single update is still waiting. Two steps follow
    // it: the drain hands the location to the request, and answer gives the categories time to
    // arrive. The list can open only when both are done.
    kestros::location::SimulatedLocation::shared().deliverLocation(61.5, 23.76, 50);
    drain();
    answer();
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoNearbyViewController"}));
}

TEST_F(NearbyRequestTest, HereWithNoFixWithinTheTimeOutTheLoadingScreenGoesAsAFailedRefresh) {
    kestros::maps::MapService::sharedService().setDefaultDeviceLocation(std::nullopt);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToDisplayNearbyFromMode(home);
    ASSERT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    drain();
    advance(29s);
    EXPECT_EQ(chrome->topMode()->className(), "PeltoMapsLoadingModeController");
    // This second brings the wait to 30 seconds, where the update gives up. The loading screen
    // must then go without an alert, unlike with refused location access, where a sheet is shown
    // and its OK removes the screen.
    advance(1s);
    drain();
    advance(1s);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
    EXPECT_EQ(classes(), std::vector<std::string>{"PeltoHomeViewController"}) << "the loading screen stayed up";
}

TEST_F(NearbyRequestTest, CachedCategoriesShowTheListAtOnceAndLaunchIntoUnrolls) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().updateChromeToDisplayNearbyFromMode(home);
    answer();
    ASSERT_EQ(chrome->topMode()->className(), "PeltoNearbyViewController");
    chrome->popModeAnimated(false);
    answer();

    coordinator().updateChromeToDisplayNearbyFromMode(home);
    // There is no drain between the request and this check. The first request has filled the
    // cache, so the second must put the list on top before it returns, with no loading screen in
    // between.
    EXPECT_EQ(chrome->topMode()->className(), "PeltoNearbyViewController");
    answer();

    auto card = PeltoPlaceCardViewController::create();
    // The stack is now home, Nearby, card. The launch request must leave the card on top until its
    // turn comes and then end with home and a single Nearby list, so the modes above home are
    // unrolled and the list is not stacked on an older one.
    chrome->pushMode(card, false);
    coordinator().updateChromeToLaunchIntoNearbyFromMode(card);
    EXPECT_EQ(chrome->topMode(), card);
    answer();
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoNearbyViewController"}));
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

// Region and mark requests belong to the map, so the card goes and a browsing mode stands above
// the home list. Attribution is about the item on the card, so it opens above the card, which
// stays to go back to.
TEST_F(CoordinatorTest, RegionMarkAndAttributionRequestsFromACard) {
    using Request = std::function<void(PeltoChromeModeCoordinator&, const kestros::maps::MapItemPtr&, const ChromeModePtr&)>;
    struct Case {
        const char* name;
        Request request;
        std::vector<std::string> expected;
    } cases[] = {
        {"region", [](auto& c, auto& i, auto& m) { c.updateChromeToDisplayRegionForMapItem(i, m); },
         {"PeltoHomeViewController", "PeltoMapBrowsingModeController"}},
        {"mark", [](auto& c, auto&, auto& m) { c.updateChromeToMarkLocation(kestros::location::Location::make(60, 24, 5), m); },
         {"PeltoHomeViewController", "PeltoMapBrowsingModeController"}},
        {"attribution", [](auto& c, auto& i, auto& m) { c.updateChromeToDisplayAttributionForMapItem(i, m); },
         {"PeltoHomeViewController", "PeltoPlaceCardViewController", "PeltoAttributionModeController"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = PeltoPlaceCardViewController::create();
        chrome = makeChrome({PeltoHomeViewController::create(), card});
        c.request(coordinator(), item("Kahvila"), card);
        advance(1s);
        EXPECT_EQ(classes(), c.expected);
    }
}

TEST_F(CoordinatorTest, APreviewThePhoneAnswersWithoutErrorIsNotedAsARecentRouteAndAFailedOneIsNot) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    navigating(false);
    auto& service = *listenerDelegate->service;
    service.holdPreviews = true;
    // An empty string stands for no usable route: no recents, fewer than two waypoints, or a last
    // waypoint without a place. The tests run in this order so that front and back are not read
    // from an empty list.
    auto newestDestination = [] {
        const auto recents = PeltoSearchViewController::recentDirections();
        if (recents.empty() || recents.front().waypoints.size() < 2 || !recents.front().waypoints.back().place)
            return std::string();
        return recents.front().waypoints.back().place->geoMapItem().name.value_or("");
    };
    // Recent routes may already exist, so the failed preview is checked against the newest one
    // from before and not against an empty list.
    const std::string before = newestDestination();

    // A null start item means the wearer's current place, which the last check of this test finds
    // again in the first waypoint. The completion is null as well, so the coordinator has to note
    // the route itself and not depend on the caller's block.
    coordinator().updateChromeToStartNavigationFromMapItem(nullptr, std::nullopt, item("Uimahalli"), 2, home,
                                                           nullptr);
    drain();
    ASSERT_EQ(service.heldPreviews.size(), 1u);
    service.heldPreviews[0](kestros::Error("PLMDeviceConnectionErrorDomain", 5, "no phone"), std::nullopt);
    drain();
    EXPECT_EQ(newestDestination(), before);

    navigating(false);
    coordinator().updateChromeToStartNavigationFromMapItem(nullptr, std::nullopt, item("Kirjasto"), 2, home, nullptr);
    drain();
    ASSERT_EQ(service.heldPreviews.size(), 2u);
    // Held replies pile up, so index 1 belongs to the second request and index 0 to the failed
    // one. No error and no warning make a plain success, and that is when the route is noted, with
    // its destination and its transport type.
    service.heldPreviews[1](std::nullopt, std::nullopt);
    drain();
    EXPECT_EQ(newestDestination(), "Kirjasto");
    const auto recents = PeltoSearchViewController::recentDirections();
    ASSERT_FALSE(recents.empty());
    EXPECT_EQ(recents.front().transportType.value_or(-1), 2);
    EXPECT_TRUE(recents.front().waypoints.front().isCurrentLocation);
}

}  // namespace
}  // namespace peltomaps
