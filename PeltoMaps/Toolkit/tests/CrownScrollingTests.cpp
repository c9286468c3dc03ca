/*
 * Checks who receives the crown's rotation as modes are pushed and popped: a scrolling list on
 * top, or the map. Each test builds a chrome with a starting mode, drains the queue so that the
 * page can become first responder, then sends rotations through the window. A list's share shows
 * in its content offset, and the map's share shows in the crown sequencer, which stays idle until
 * the crown reaches the map.
 */
#include <gtest/gtest.h>

#include <string>

#include "PeltoMaps/Browsing/ContactPickerViewControllers.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/ui/ScrollView.h"

namespace peltomaps {
namespace {

using namespace testsupport;
namespace ui = kestros::ui;

// The list controller is created with a delegate; these tests pick nothing, so it ignores the
// call.
struct NoPicks : ContactListViewControllerDelegate {
    void contactListDidPickContact(const kestros::contacts::Contact&) override {}
};

class ListCrownTest : public ChromeTest {
protected:
    // A mode whose page is the contact list, long enough to scroll.
    std::shared_ptr<TestMode> contactsMode() {
        for (int i = 0; i < 30; ++i) {
            kestros::contacts::Contact c;
            c.identifier = "c" + std::to_string(i);
            // Numbers below 10 get a leading zero so that text order matches number order: as
            // text, "Contact 10" would otherwise come before "Contact 9".
            c.fullName = "Contact " + std::string(i < 10 ? "0" : "") + std::to_string(i);
            kestros::contacts::ContactStore::open()->addContact(c);
        }
        auto mode = listMode("Contacts");
        // Replaces the page that listMode set up, before the chrome is built with the mode.
        mode->page = ContactListViewController::create(picks);
        return mode;
    }
    // Held by the fixture so that the delegate outlives the list controllers a test creates with
    // it.
    std::shared_ptr<NoPicks> picks = std::make_shared<NoPicks>();
};

TEST_F(ListCrownTest, TheCrownScrollsTheContactListDownAndBack) {
    auto mode = contactsMode();
    chrome = makeChrome({mode});
    drain();
    // The page's own view is expected to be the scroll view, not a container around one.
    auto list = std::dynamic_pointer_cast<ui::ScrollView>(mode->page->view());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isFirstResponder());
    EXPECT_TRUE(window->sendCrownRotation(0.25));
    const double down = list->contentOffset().y;
    EXPECT_GT(down, 0);
    // A smaller turn back than the one down, so the offset must drop. The exact distances are left
    // open, as they are the scroll view's business.
    EXPECT_TRUE(window->sendCrownRotation(-0.1));
    EXPECT_LT(list->contentOffset().y, down);
}

TEST_F(ListCrownTest, TheCrownScrollsTheHomeListAndNotTheMap) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    drain();
    auto page = home->viewController();
    ASSERT_NE(page, nullptr);
    auto w = page->view()->window();
    ASSERT_NE(w, nullptr);
    // The list is found as whatever holds the first responder in the page's window, so this also
    // shows that the home page took the crown without being asked.
    auto list = std::dynamic_pointer_cast<ui::ScrollView>(w->firstResponder());
    ASSERT_NE(list, nullptr) << "the home list did not take the crown";
    EXPECT_TRUE(window->sendCrownRotation(0.2));
    // An accepted rotation is not enough, since the map could have taken it; the idle sequencer
    // rules that out.
    EXPECT_TRUE(chrome->crownSequencer().isIdle()) << "the map zoomed under the home list";
}

TEST_F(ListCrownTest, AMapPushedOverAListTakesTheCrownBackAndGivesItOnPop) {
    auto mode = contactsMode();
    chrome = makeChrome({mode});
    drain();
    auto list = std::dynamic_pointer_cast<ui::ScrollView>(mode->page->view());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isFirstResponder());

    chrome->pushMode(mapMode("Map"), false);
    drain();
    EXPECT_FALSE(list->isFirstResponder());
    // Read before the rotation, so that the comparison below shows the covered list did not move.
    const double offset = list->contentOffset().y;
    EXPECT_TRUE(window->sendCrownRotation(0.2));
    EXPECT_FALSE(chrome->crownSequencer().isIdle()) << "the crown did not zoom the map";
    EXPECT_DOUBLE_EQ(list->contentOffset().y, offset);

    chrome->popModeAnimated(false);
    drain();
    // No call here makes the list first responder again; the pop has to do that by itself.
    EXPECT_TRUE(list->isFirstResponder());
}

}  // namespace
}  // namespace peltomaps

#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"

namespace peltomaps {
namespace {

using namespace testsupport;

class CardCrownTest : public ChromeTest {};

// The table has the crown first; once a map mode covers the card, the same kind of rotation must
// reach the sequencer instead.
TEST_F(CardCrownTest, TheCardTableHoldsTheCrownOnlyWhileTheCardIsOnTop) {
    auto card = PeltoPlaceCardViewController::create();
    chrome = makeChrome({card});
    drain();
    auto table = std::dynamic_pointer_cast<kestros::maps::PlaceCardViewController>(card->viewController())->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isFirstResponder());
    chrome->pushMode(mapMode("Map"), false);
    drain();
    EXPECT_TRUE(window->sendCrownRotation(0.2));
    EXPECT_FALSE(chrome->crownSequencer().isIdle()) << "the crown did not zoom the map";
}

}  // namespace
}  // namespace peltomaps

#include "kestros/bundle/Bundle.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/TableView.h"
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"
#include "PeltoMaps/Nearby/tests/NearbyTestSupport.h"

namespace peltomaps {
namespace {

using namespace testsupport;

// Nearby with more categories than the screen holds, so that its table can scroll.
class NearbyCrownTest : public ChromeTest {
protected:
    // The base set-up comes first. The service fixture must be written before a test refreshes the
    // categories, because that is where the answer comes from.
    void SetUp() override {
        ChromeTest::SetUp();
        setEnvironment("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR);
        kestros::bundle::setPreferredLanguages({"en"});
        std::string categories;
        for (int i = 0; i < 14; ++i) {
            const std::string id = "c" + std::to_string(i);
            // A comma goes before each entry but the first, which keeps the joined text valid
            // JSON.
            if (i) categories += ",";
            // Raw strings spare the escaping of the quotes, but each piece ends at its first )" so
            // none may contain that pair. For i = 0 the ids come out as c0 for the category and
            // c0.a for its subcategory.
            categories += R"({"id": ")" + id + R"(", "name": "Category )" + std::to_string(i) +
                          R"(", "style": {"1": 3, "2": 40}, "subcategories": [{"id": ")" + id +
                          R"(.a", "name": "Sub", "style": {"1": 3, "2": 41}}]})";
        }
        nearbytest::writeServiceFixture(R"({"categories": [)" + categories + R"(], "places": []})");
        kestros::maps::MapService::sharedService().setDefaultDeviceLocation(
            kestros::location::Location::make(61.5, 23.76, 50));
    }
    void TearDown() override {
        // Clears the language choice made in SetUp, so it does not carry over into later tests.
        kestros::bundle::setPreferredLanguages({});
        ChromeTest::TearDown();
    }
};

TEST_F(NearbyCrownTest, NearbysTableTakesTheCrownWhenItAppearsAndGivesItToAMapAbove) {
    chrome = makeChrome({listMode("Home")});
    auto nearby = PeltoNearbyViewController::createForCurrentLocation();
    // Starts empty, so that no answer yet can be told apart from an answer of false; the assertion
    // below fails on both.
    std::optional<bool> available;
    nearby->refreshCategoriesWithTraits(chrome->newTraits(), [&](bool a, std::optional<kestros::Error>) { available = a; });
    // The service answers after a delay, so the clock has to move that far before the result is
    // checked and the mode is pushed.
    advance(kestros::maps::MapService::kDefaultAnswerDelay);
    ASSERT_EQ(available, true);
    chrome->pushMode(nearby, false);
    drain();
    auto table = nearby->page()->tableView();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isFirstResponder());
    EXPECT_TRUE(window->sendCrownRotation(0.25));
    const double down = table->contentOffset().y;
    EXPECT_GT(down, 0) << "a crown step did not scroll Nearby";
    EXPECT_TRUE(chrome->crownSequencer().isIdle()) << "the map zoomed under Nearby";

    chrome->pushMode(mapMode("Map"), false);
    drain();
    EXPECT_FALSE(table->isFirstResponder());
    EXPECT_TRUE(window->sendCrownRotation(0.2));
    EXPECT_FALSE(chrome->crownSequencer().isIdle()) << "the crown did not zoom the map over Nearby";
    EXPECT_DOUBLE_EQ(table->contentOffset().y, down);
}

}  // namespace
}  // namespace peltomaps
