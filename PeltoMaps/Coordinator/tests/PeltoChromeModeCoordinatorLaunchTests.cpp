// The coordinator's requests at launch, its prompts for a missing home or work address, and
// requests made while a route is previewed.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

constexpr const char* kHomePrompt = "Add a home address to your card in Contacts on your phone.";
constexpr const char* kWorkPrompt = "Add a work address to your card in Contacts on your phone.";

class CoordinatorLaunchTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
        // No guidance left over from an earlier test.
        navigating(std::nullopt);
    }
    void TearDown() override {
        kestros::maps::MapService::sharedService().setDefaultDeviceLocation(std::nullopt);
        ChromeTest::TearDown();
    }
    PeltoChromeModeCoordinator& coordinator() { return PeltoChromeModeCoordinator::sharedInstance(); }
    std::vector<std::string> classes() const {
        std::vector<std::string> out;
        for (const auto& m : chrome->modes()) out.push_back(m->className());
        return out;
    }
    // The route status the phone mirrors: 1 guidance runs, 8 a route is previewed, none neither.
    void navigating(std::optional<int32_t> feedback) {
        navtest::mirror(CompanionNavigationManager::sharedInstance(), feedback);
        drain();
    }
    // The wearer's own card with an address for each of the given labels.
    void meCard(const std::vector<std::string>& labels) {
        auto store = kestros::contacts::ContactStore::open();
        kestros::contacts::Contact me{.identifier = "c-me", .fullName = "Saara Koivu"};
        int32_t id = 1;
        for (const auto& label : labels)
            me.postalAddresses.push_back(
                {id++, label,
                 kestros::plist::Value::dictionary({{"Street", kestros::plist::Value("Pajukuja 3")},
                                                    {"City", kestros::plist::Value("Kallioranta")}})});
        store->addContact(me);
        store->setMeCardIdentifier(std::string("c-me"));
        drain();
    }
    std::shared_ptr<PeltoAlertSheetController> sheetOf(const std::shared_ptr<PeltoHomeViewController>& home) {
        return std::dynamic_pointer_cast<PeltoAlertSheetController>(home->viewController()->presentedViewController());
    }
    // The name of the destination of the last preview asked of the phone.
    std::optional<std::string> lastPreviewDestination() {
        const auto& previews = listenerDelegate->service->previews;
        if (previews.empty()) return std::nullopt;
        const auto* destination = previews.back().get("destination");
        if (!destination || !destination->isData()) return std::nullopt;
        kestros::maps::MapItemStorage stored;
        if (!stored.readFrom(destination->dataValue())) return std::nullopt;
        return stored.geoMapItem().name;
    }
};

// Home and work each go to their own address of the card, and only once the launch work is done.
TEST_F(CoordinatorLaunchTest, LaunchIntoHomeAndWorkGoToTheirOwnAddressOnTheNextTurn) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        bool work;
        std::optional<std::string> destination;  // the preview asked for, or none
        const char* prompt;                       // the prompt shown, or none
    };
    const Case cases[] = {
        {"home with a home address", {kestros::contacts::kContactHomeLabel}, false, "Home", nullptr},
        {"work with a home address only", {kestros::contacts::kContactHomeLabel}, true, std::nullopt, kWorkPrompt},
        {"work with a work address", {kestros::contacts::kContactWorkLabel}, true, "Work", nullptr},
        {"home with a work address only", {kestros::contacts::kContactWorkLabel}, false, std::nullopt, kHomePrompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        meCard(c.labels);
        navigating(std::nullopt);
        listenerDelegate->service->previews.clear();
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        if (c.work) coordinator().updateChromeToLaunchIntoNavigationToWorkViaTransportType(2, home);
        else coordinator().updateChromeToLaunchIntoNavigationHomeViaTransportType(2, home);
        // Nothing yet: the request waits for the next main-queue turn.
        EXPECT_TRUE(listenerDelegate->service->previews.empty());
        EXPECT_EQ(sheetOf(home), nullptr);
        drain();
        advance(1s);
        if (c.destination) {
            ASSERT_EQ(listenerDelegate->service->previews.size(), 1u);
            EXPECT_EQ(lastPreviewDestination(), c.destination);
            EXPECT_EQ(sheetOf(home), nullptr);
        } else {
            EXPECT_TRUE(listenerDelegate->service->previews.empty());
            auto sheet = sheetOf(home);
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->message(), c.prompt);
            sheet->dismissViewController(false);
            drain();
        }
        kestros::contacts::ContactStore::open()->removeContact("c-me");
        kestros::contacts::ContactStore::open()->setMeCardIdentifier(std::nullopt);
        drain();
    }
}

// The prompt for a missing address: one OK action of the plain style on a plain sheet, shown by
// the asking mode's page, and no guidance asked for.
TEST_F(CoordinatorLaunchTest, AMissingAddressPromptsWithItsOwnOkAndStartsNothing) {
    struct Case {
        const char* label;  // the one address the card has
        bool work;          // the request: for the other one
        const char* prompt;
    } cases[] = {
        {kestros::contacts::kContactWorkLabel, false, kHomePrompt},
        {kestros::contacts::kContactHomeLabel, true, kWorkPrompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        meCard({c.label});
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        if (c.work) coordinator().updateChromeToStartNavigationToWorkViaTransportType(4, home);
        else coordinator().updateChromeToStartNavigationHomeViaTransportType(4, home);
        drain();
        advance(1s);
        auto sheet = sheetOf(home);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(chrome->presentedViewController(), nullptr) << "the asking mode's page shows it, not the chrome";
        EXPECT_EQ(sheet->message(), c.prompt);
        EXPECT_EQ(sheet->style(), 0);
        ASSERT_EQ(sheet->actions().size(), 1u);
        EXPECT_EQ(sheet->actions()[0]->title(), "OK");
        EXPECT_EQ(sheet->actions()[0]->style(), 0);
        EXPECT_TRUE(listenerDelegate->service->previews.empty());
        tapActionRow(*sheet, 0);
        drain();
        advance(1s);
        EXPECT_EQ(home->viewController()->presentedViewController(), nullptr);
        kestros::contacts::ContactStore::open()->removeContact("c-me");
        kestros::contacts::ContactStore::open()->setMeCardIdentifier(std::nullopt);
        drain();
    }
}

// While a route is previewed, requests unroll down to the route's overview and keep it.
TEST_F(CoordinatorLaunchTest, DuringAPreviewRequestsUnrollToTheOverviewAndKeepIt) {
    struct Case {
        const char* name;
        std::optional<int32_t> feedback;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"previewing", 8,
         {"PeltoHomeViewController", "PeltoMapBrowsingModeController", "PeltoNavOverviewModeController",
          "PeltoSearchViewController"}},
        {"no guidance", std::nullopt,
         {"PeltoHomeViewController", "PeltoMapBrowsingModeController", "PeltoSearchViewController"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = PeltoPlaceCardViewController::create();
        chrome = makeChrome({PeltoHomeViewController::create(), PeltoMapBrowsingModeController::create(),
                             PeltoNavOverviewModeController::create(), card});
        navigating(c.feedback);
        coordinator().updateChromeToDisplaySearchFromMode(card);
        drain();
        advance(1s);
        EXPECT_EQ(classes(), c.expected);
    }

    // The launch-into requests unroll the same way once their turn comes.
    auto card = PeltoPlaceCardViewController::create();
    chrome = makeChrome({PeltoHomeViewController::create(), PeltoNavOverviewModeController::create(), card});
    navigating(8);
    coordinator().updateChromeToLaunchIntoSearchFromMode(card);
    EXPECT_EQ(chrome->topMode(), card);
    drain();
    advance(1s);
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoNavOverviewModeController",
                                                   "PeltoSearchViewController"}));
    navigating(std::nullopt);
}

constexpr const char* kCategoriesFixture = R"({
  "categories": [
    {"id": "eat", "name": "Eateries", "style": {"1": 3, "2": 40}}
  ],
  "places": []
})";

// Nearby at launch is the list for the wearer's own place, even when the top mode is no home list
// (a plain request from that mode would be for the visible map).
TEST_F(CoordinatorLaunchTest, LaunchIntoNearbyIsForTheWearersPlaceFromAnyMode) {
    auto path = kestros::root::path(kestros::maps::kMapServiceFixturePath);
    ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
    ASSERT_TRUE(kestros::root::writeFileAtomically(path, kCategoriesFixture));
    kestros::maps::MapService::sharedService().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));
    struct Case {
        const char* name;
        bool launch;
        bool forWearersPlace;
    } cases[] = {{"launch into", true, true}, {"plain request", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = PeltoPlaceCardViewController::create();
        chrome = makeChrome({PeltoHomeViewController::create(), card});
        if (c.launch) coordinator().updateChromeToLaunchIntoNearbyFromMode(card);
        else coordinator().updateChromeToDisplayNearbyFromMode(card);
        drain();
        advance(1s);
        drain();
        advance(1s);
        auto nearby = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
        ASSERT_NE(nearby, nullptr) << classes().back();
        EXPECT_EQ(nearby->shouldIgnoreMapRegion(), c.forWearersPlace);
    }
}

}  // namespace
}  // namespace peltomaps
