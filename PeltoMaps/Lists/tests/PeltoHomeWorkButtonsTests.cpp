// The home list's "Directions To" buttons: each asks for guidance to its own address of the
// wearer's card, by any way of travel.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Lists/PeltoHomeWorkHeaderView.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Gives the wearer's card a home and a work address before each test, so that a tap has a
// destination and leads to a request to the phone, not to a prompt.
class HomeWorkButtonsTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The maker returns a plain shared int, so a loading indicator shown during a test holds
        // nothing real.
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
        auto store = kestros::contacts::ContactStore::open();
        kestros::contacts::Contact me{.identifier = "c-me", .fullName = "Saara Koivu"};
        me.postalAddresses.push_back({1, kestros::contacts::kContactHomeLabel,
                                      kestros::plist::Value::dictionary({{"Street", kestros::plist::Value("Pajukuja 3")},
                                                                         {"City", kestros::plist::Value("Kallioranta")}})});
        me.postalAddresses.push_back({2, kestros::contacts::kContactWorkLabel,
                                      kestros::plist::Value::dictionary({{"Street", kestros::plist::Value("Satamakatu 12")},
                                                                         {"City", kestros::plist::Value("Kallioranta")}})});
        store->addContact(me);
        // The contact is stored first and then named as the wearer's card by the same identifier.
        store->setMeCardIdentifier(std::string("c-me"));
        drain();
    }
};

TEST_F(HomeWorkButtonsTest, EachButtonAsksForItsOwnAddressByAnyWayOfTravel) {
    struct Case {
        const char* name;
        bool work;
        const char* destination;
    } cases[] = {{"home", false, "Home"}, {"work", true, "Work"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without mirrored guidance and with an empty preview log, so the single
        // preview counted below comes from this case's button.
        navtest::mirror(CompanionNavigationManager::sharedInstance(), std::nullopt);
        drain();
        listenerDelegate->service->previews.clear();
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        ASSERT_NE(home->headerView(), nullptr);
        auto& button = c.work ? home->headerView()->workButton() : home->headerView()->homeButton();
        button->sendActions();
        drain();
        // The extra second gives a late prompt time to show up before the test concludes that
        // there is none.
        advance(1s);
        EXPECT_EQ(home->viewController()->presentedViewController(), nullptr) << "no prompt: both addresses are known";
        // Has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(listenerDelegate->service->previews.size(), 1u);
        const auto& request = listenerDelegate->service->previews[0];
        const auto* type = request.get("transportType");
        ASSERT_TRUE(type && type->isNumber());
        // The list asks for type 4, any way of travel, which the phone's service knows as 0x0FFFFFFF.
        EXPECT_EQ(type->asInt64(), 0x0FFFFFFF);
        const auto* destination = request.get("destination");
        // The destination travels as serialized bytes. Reading them back into a MapItemStorage
        // gives the name, "Home" or "Work", which tells the two buttons' requests apart.
        ASSERT_TRUE(destination && destination->isData());
        kestros::maps::MapItemStorage stored;
        ASSERT_TRUE(stored.readFrom(destination->dataValue()));
        EXPECT_EQ(stored.geoMapItem().name, std::optional<std::string>(c.destination));
        // Checked in addition to the request: the manager also has to remember that this guidance
        // starts without a further question.
        EXPECT_TRUE(CompanionNavigationManager::sharedInstance().shouldStartNavigationAutomatically());
    }
}

}  // namespace
}  // namespace peltomaps
