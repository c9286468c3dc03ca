// The item chooser (collecting, sorting, filtering, the shell's dictionary, the wearer's answer)
// and text search from a hardware keyboard.

#include "SpokelTouch/ElementManager/tests/SPTSearchTestSupport.h"

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/base/Strings.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using testing::SPTSearchTest;

// Traits by number where the fixture has no name for them.
const std::string kIgnoreTraits = std::to_string(ax::kAXTraitIgnoreItemChooser | ax::kAXTraitButton);

// The raw string is cut once so that the number in kIgnoreTraits can be pasted in as the traits of
// element 8. Most of the entries exist to be left out or replaced: a bullet, a blank label, a
// spacer, the ignore trait. Element 10 stands for the two slides its attribute 2113 refers to, in
// reverse alphabetical order, and 13 has 2065 without any 2113, so it adds nothing. Labels mix
// upper and lower case to make the kind of sorting visible.
std::string screen() {
    return R"({"bundleIdentifier": "com.kestros.chooser", "name": "Chooser", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "b", "traits": ["button"], "frame": [10, 10, 100, 30]},
    {"id": 2, "label": "A", "traits": ["header", "webContent"], "frame": [10, 50, 100, 30]},
    {"id": 3, "label": "c", "traits": ["link", "webContent"], "frame": [10, 90, 100, 30]},
    {"id": 4, "label": "•", "traits": ["staticText"], "frame": [10, 130, 100, 30]},
    {"id": 5, "label": " ", "value": "only a value", "traits": ["staticText"], "frame": [10, 170, 100, 30]},
    {"id": 6, "label": "OK", "value": "1", "traits": ["button", "toggle"], "frame": [10, 210, 100, 30]},
    {"id": 7, "label": "Gap", "traits": ["spacer"], "frame": [10, 250, 100, 30]},
    {"id": 8, "label": "Hidden", "traits": )" + kIgnoreTraits + R"(, "frame": [10, 290, 100, 30]},
    {"id": 9, "label": "Volume", "value": "40%", "traits": ["adjustable"], "frame": [10, 330, 100, 30]},
    {"id": 10, "label": "Carousel", "frame": [10, 370, 300, 60],
     "attributes": {"2065": true, "2113": [{"AXElementToken": true, "AXElementPid": 0, "AXElementID": 11},
                                           {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 12}]}},
    {"id": 11, "label": "Slide two", "traits": ["image"], "frame": [10, 370, 100, 60]},
    {"id": 12, "label": "Slide one", "traits": ["image"], "frame": [120, 370, 100, 60]},
    {"id": 13, "label": "Empty provider", "frame": [10, 440, 100, 30], "attributes": {"2065": true}}
  ]})";
}

class SPTChooserTest : public SPTSearchTest {
protected:
    // Id 0 becomes a null pointer, the marker that a retrieval puts around its results, so {0, 1,
    // 0} gives null, element 1, null. Fixture elements therefore start at 1.
    std::vector<SPTElementPtr> elements(std::initializer_list<uint64_t> ids) {
        std::vector<SPTElementPtr> out;
        for (uint64_t id : ids) out.push_back(id ? element(id) : nullptr);
        return out;
    }
    std::vector<std::string> listed() {
        std::vector<std::string> labels;
        for (const auto& e : A::allElements(*manager_)) labels.push_back(e->label().value_or("<none>"));
        return labels;
    }
    static std::vector<std::string> strings(const Value& array) {
        std::vector<std::string> out;
        for (const auto& v : array.elements()) out.push_back(v.stringValue());
        return out;
    }
    static std::vector<int64_t> numbers(const Value& array) {
        std::vector<int64_t> out;
        for (const auto& v : array.elements()) out.push_back(v.asInt64());
        return out;
    }
};

// From thirteen entries, two of them null, seven rows remain. Elements 4, 5, 7, 8 and 13 drop out,
// and 10 is replaced by its two slides. "A" before "b" and "OK" after "c" show that case is
// ignored: by character code "OK" would come before "b".
TEST_F(SPTChooserTest, TheListIsSortedByLabelWithPlaceholdersAndNamelessEntriesLeftOut) {
    start(screen());
    // The fetcher's end markers on both sides, as a retrieval reports them.
    A::retrieved(*manager_, elements({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 0}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "b", "c", "OK", "Slide one", "Slide two", "Volume"}));
    EXPECT_TRUE(manager_->isItemChooserVisible());
    auto items = A::chooserItems(*manager_);
    ASSERT_TRUE(items);
    ASSERT_TRUE(items->get("items"));
    const std::string on = SPTLocalizedText("element.nonweb.on.text");
    // The row text is the label, then a comma and the value where there is one. A toggle's value
    // is turned into a word first, so "1" on OK is read as the localized "on" text, while Volume
    // keeps its "40%".
    EXPECT_EQ(strings(*items->get("items")),
              (std::vector<std::string>{"A", "b", "c", "OK, " + on, "Slide one", "Slide two", "Volume, 40%"}));
    ASSERT_TRUE(items->get("regionDescriptions"));
    // Region descriptions and mappings run parallel to the items: entry n of each belongs to row
    // n. Both must have seven entries, or a row would be paired with another row's data.
    EXPECT_EQ(items->get("regionDescriptions")->size(), 7u);
    // Per element its categories: A header; b button; c link, non-visited link; OK button.
    const Value* mappings = items->get("mappings");
    ASSERT_TRUE(mappings && mappings->size() == 7u);
    // Indexes follow the sorted rows, not the element ids: 0 is A, 1 is b, 2 is c, 4 is Slide one
    // and 6 is Volume. The slide is an image and gets 8. An adjustable element has no category
    // here, yet its row keeps an empty array so that later indexes do not shift.
    EXPECT_EQ(numbers((*mappings)[0]), (std::vector<int64_t>{1}));
    EXPECT_EQ(numbers((*mappings)[1]), (std::vector<int64_t>{11}));
    EXPECT_EQ(numbers((*mappings)[2]), (std::vector<int64_t>{2, 7}));
    EXPECT_EQ(numbers((*mappings)[4]), (std::vector<int64_t>{8}));
    EXPECT_EQ(numbers((*mappings)[6]), (std::vector<int64_t>{}));
}

// A comparison that treats null as equal to everything, or as smaller on both sides, breaks the
// strict weak ordering std::sort requires, and the result is then undefined. The markers have to
// be removed before sorting, not handled inside it.
TEST_F(SPTChooserTest, PlaceholdersAnywhereDoNotDisturbTheOrder) {
    start(screen());
    // Many markers among the elements: sorting with them in would have no strict order.
    std::vector<SPTElementPtr> list;
    // Each round adds three elements and three nulls, so forty rounds give 240 entries, of which
    // 120 must survive. Repeats of the same element are kept; the count below would be 3 if the
    // list were made unique.
    for (int round = 0; round < 40; ++round)
        for (uint64_t id : {3, 0, 1, 0, 0, 2}) list.push_back(id ? element(id) : nullptr);
    A::retrieved(*manager_, list);
    const auto labels = listed();
    ASSERT_EQ(labels.size(), 120u);
    // std::is_sorted accepts equal neighbours, which matters because the list holds forty copies
    // of each label. The comparison ignores case, as the chooser's own order does.
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return kestros::strings::compareCaseInsensitive(a, b) < 0;
    }));
    EXPECT_EQ(labels.front(), "A");
    EXPECT_EQ(labels.back(), "c");
}

// The category list is ordered by the rotor settings rather than by number or by row: button,
// image and header give 11, 8, 1. Link is disabled, so 2 is missing although element 3 is a link.
// An entry that is not a dictionary is passed over without ending the walk.
TEST_F(SPTChooserTest, CategoriesFollowTheEnabledRotorItemsInTheirOrder) {
    start(screen());
    ax::AXSettings::shared().setRotorItems(Value::array({
        Value::dictionary({{"RotorItem", Value("button")}, {"Enabled", Value(true)}}),
        Value::dictionary({{"RotorItem", Value("image")}, {"Enabled", Value(true)}}),
        Value::dictionary({{"RotorItem", Value("link")}, {"Enabled", Value(false)}}),
        Value::dictionary({{"RotorItem", Value("header")}, {"Enabled", Value(true)}}),
        Value::dictionary({{"RotorItem", Value("search field")}, {"Enabled", Value(true)}}),  // none on screen
        Value::dictionary({{"RotorItem", Value("words")}, {"Enabled", Value(true)}}),         // no category
        Value("not an item"),
    }));
    // One element for each of the button, header, link and image categories. Leaving the link in
    // is what shows that the disabled setting, and not a lack of links, keeps its category out.
    A::retrieved(*manager_, elements({1, 2, 3, 11}));
    auto items = A::chooserItems(*manager_);
    ASSERT_TRUE(items && items->get("categories"));
    EXPECT_EQ(numbers(*items->get("categories")), (std::vector<int64_t>{11, 8, 1}));
}

// The first three elements differ only in the toggle's value, so they cover off, mixed and an
// unknown value. The others pair traits whose categories overlap or exclude each other, such as a
// visited link against one that leads to another element of the page.
TEST_F(SPTChooserTest, ToggleWordsAndTheRarerCategories) {
    // 2024 is a link's target inside the page.
    start(R"({"bundleIdentifier": "com.kestros.chooser", "name": "Chooser", "frame": [0, 0, 320, 480],
      "elements": [
        {"id": 1, "label": "Lamp", "value": "0", "traits": ["toggle"], "frame": [10, 10, 100, 30]},
        {"id": 2, "label": "Fog", "value": "2", "traits": ["toggle"], "frame": [10, 50, 100, 30]},
        {"id": 3, "label": "Odd", "value": "7", "traits": ["toggle"], "frame": [10, 90, 100, 30]},
        {"id": 4, "label": "Name", "traits": ["textEntry", "webContent"], "frame": [10, 130, 100, 30]},
        {"id": 5, "label": "Old news", "traits": ["link", "visited", "webContent"], "frame": [10, 170, 100, 30]},
        {"id": 6, "label": "Tide note", "traits": ["staticText"], "frame": [10, 210, 100, 30]},
        {"id": 7, "label": "Find", "traits": ["searchField"], "frame": [10, 250, 100, 30]},
        {"id": 8, "label": "Jump", "traits": ["link", "webContent"], "frame": [10, 290, 100, 30],
         "attributes": {"2024": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 6}}},
        {"id": 9, "label": "Title", "traits": ["header", "staticText"], "frame": [10, 330, 100, 30]}
      ]})");
    A::retrieved(*manager_, elements({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    auto items = A::chooserItems(*manager_);
    ASSERT_TRUE(items && items->get("items") && items->get("mappings"));
    const auto labels = listed();
    const auto texts = strings(*items->get("items"));
    const Value& mappings = *items->get("mappings");
    // The three lists are used with one shared index below, so their lengths are settled first.
    // ASSERT ends the test here rather than letting the loop read past the end of a shorter list.
    ASSERT_EQ(labels.size(), 9u);
    ASSERT_EQ(texts.size(), labels.size());
    ASSERT_EQ(mappings.size(), labels.size());
    // The word for a mixed toggle comes from the table itself, not only from the fallback.
    ASSERT_TRUE(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "element.mixed.text", std::nullopt, "en").has_value());
    // Each case is found by label because the rows are sorted and ids give no position: "Find" is
    // element 7 but row 0, while "Lamp" is element 1 and comes fourth.
    struct Case {
        const char* label;
        std::string text;
        std::vector<int64_t> categories;
    };
    // Categories add up. The text field gets 3 and 12, the search field 12 and 15, so 12 is common
    // to both. Every link here has 2, then 6 when visited or 7 when not, and Jump gains 13 for its
    // target in the page. With an unknown toggle value the separator stays and the word after it
    // is empty.
    const Case cases[] = {
        {"Lamp", "Lamp, " + SPTLocalizedText("element.nonweb.off.text"), {}},
        {"Fog", "Fog, " + SPTLocalizedText("element.mixed.text"), {}},
        {"Odd", "Odd, ", {}},  // no word for another value
        {"Name", "Name", {3, 12}},
        {"Old news", "Old news", {2, 6}},
        {"Tide note", "Tide note", {9}},
        {"Find", "Find", {12, 15}},
        {"Jump", "Jump", {2, 7, 13}},
        {"Title", "Title", {1}},  // a header is no static text here
    };
    for (const auto& c : cases) {
        const auto at = std::find(labels.begin(), labels.end(), c.label);
        ASSERT_NE(at, labels.end()) << c.label;
        // Turns the iterator into the row number, which is valid for texts and mappings as well.
        // The assertion above must come first, since the distance to end() would be an index one
        // past the last row.
        const size_t i = static_cast<size_t>(at - labels.begin());
        EXPECT_EQ(texts[i], c.text) << c.label;
        EXPECT_EQ(numbers(mappings[i]), c.categories) << c.label;
    }
}

// A list that is too long is refused as a whole: it is neither shown nor cut to the limit, and it
// does not replace the list stored before. The short retrieval comes first so that there is a
// cached list to keep.
TEST_F(SPTChooserTest, MoreThanAThousandElementsAreNotListed) {
    start(screen());
    A::retrieved(*manager_, elements({1, 2}));
    manager_->waitUntilIdle();
    // The first retrieval opened the chooser. Unless it is closed here, the check after the long
    // retrieval could not tell a chooser that was refused from one still open.
    A::closeChooser(*manager_);
    EXPECT_FALSE(manager_->isItemChooserVisible());
    // One more than a thousand, the smallest number over the limit. The vector repeats a single
    // pointer, which is enough because repeated elements are counted and not merged.
    std::vector<SPTElementPtr> many(1001, element(1));
    A::retrieved(*manager_, many);
    EXPECT_FALSE(manager_->isItemChooserVisible());
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "b"}));  // the cached list stays
}

// The limit applies to what is listed and not to what the retrieval hands over. Elements 1 and 20
// are two raw entries but 1 + 600 = 601 rows; 2, 20 and 21 are three raw entries but 1 + 600 + 600
// = 1201 rows, so the second list is refused.
TEST_F(SPTChooserTest, ProvidersThatExpandPastAThousandElementsAreNotListed) {
    // Two opaque providers of 600 shown elements each (a few raw entries, many once expanded).
    std::string shown;
    // Builds the inside of a JSON array: the separator goes before every reference but the first,
    // as JSON allows no trailing comma. The 600 references name the same slide, and the expected
    // total shows that they are not merged.
    for (int i = 0; i < 600; ++i) shown += (i ? ", " : "") + ref(11);
    std::string json = screen();
    // The last ']' in the text closes the "elements" array, so inserting in front of it appends
    // two elements. The inserted text starts with a comma because the array already has entries. A
    // new array placed after "elements" in screen() would move this point.
    json.insert(json.rfind(']'), R"(,
    {"id": 20, "label": "Wall", "frame": [10, 10, 300, 60], "attributes": {"2065": true, "2113": [)" + shown + R"(]}},
    {"id": 21, "label": "Wall two", "frame": [10, 80, 300, 60], "attributes": {"2065": true, "2113": [)" + shown + "]}}");
    start(json);
    A::retrieved(*manager_, elements({1, 20}));
    EXPECT_EQ(listed().size(), 601u);  // within the limit once expanded
    A::closeChooser(*manager_);
    A::retrieved(*manager_, elements({2, 20, 21}));
    EXPECT_FALSE(manager_->isItemChooserVisible());
    EXPECT_EQ(listed().size(), 601u);  // the cached list stays
}

// Follows one list through its life: a reset while the chooser is open leaves it, closing leaves
// it, opening again shows it without a new retrieval, and it goes only when a reset reason arrives
// with the chooser closed.
TEST_F(SPTChooserTest, TheCachedListIsShownAgainUntilTheScreenChanges) {
    start(screen());
    setCurrent(2);
    A::retrieved(*manager_, elements({1, 2}));
    // While the chooser is shown its rows index the list: a screen change keeps it.
    A::resetChooserCache(*manager_);
    EXPECT_EQ(listed().size(), 2u);
    A::closeChooser(*manager_);
    A::openChooser(*manager_);
    EXPECT_TRUE(manager_->isItemChooserVisible());
    // Opening records the element that was current at that moment, here element 2, so that a
    // dismissed chooser has somewhere to return to. Closing in between does not prevent the next
    // opening from recording it again.
    EXPECT_EQ(A::previousChooserElement(*manager_)->label(), "A");
    EXPECT_EQ(listed().size(), 2u);
    // The order matters: with the chooser still open the list would be held for its rows, as shown
    // above, and this part would not exercise the dropping of the cache.
    A::closeChooser(*manager_);
    // A search into an opaque provider (as the fetcher reports it) drops the list.
    manager_->didSearchForOpaqueElement();
    manager_->waitUntilIdle();
    EXPECT_TRUE(listed().empty());
}

// With no cached list, opening starts a collection and the chooser becomes visible only after it
// delivers, hence the wait instead of a direct check. Settling the search before the end keeps its
// remaining work out of the next test.
TEST_F(SPTChooserTest, OpeningCollectsTheScreenWhenNothingIsCached) {
    start(screen());
    setCurrent(1);
    A::openChooser(*manager_);
    ASSERT_TRUE(waitFor([&] { return manager_->isItemChooserVisible(); }));
    settleSearch();
    EXPECT_FALSE(listed().empty());
}

// The lock state is asked of the system application, so a second fixture application plays the
// shell. A cached list is prepared on purpose: without the lock, opening would show it at once, so
// the closed chooser can only be due to the lock.
TEST_F(SPTChooserTest, NothingOpensWhileTheSystemIsLocked) {
    start(screen());
    auto shell = kestros::accessibility::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.shell", "pid": 7702, "frame": [0, 0, 320, 480],
            "attributes": {"1500": true}, "elements": []})");
    // The result is dereferenced from here on, so a fixture that failed to load has to end the
    // test before any global state has been changed.
    ASSERT_TRUE(shell.ok());
    (*shell)->registerInProcess();
    // The shell's application element answers the lock state (attribute 1500).
    (*shell)->changeAttribute(0, 1500, Value(true));
    // Must be on before the chooser is opened, otherwise the application injected below is not the
    // one consulted.
    workspace_->setInUnitTestMode(true);  // the injected system application counts
    SPTElement::setSystemAppApplication(SPTElement::elementWithUIElement(
        kestros::accessibility::AXUIElement::create(kestros::accessibility::AXElementRef{(*shell)->pid(), 0})));
    setCurrent(1);
    A::retrieved(*manager_, elements({1, 2}));
    A::closeChooser(*manager_);
    A::openChooser(*manager_);
    EXPECT_FALSE(manager_->isItemChooserVisible());
    // The system application is static and would leave later tests locked. The check above is an
    // EXPECT, which lets the test continue after a failure, so this clean-up is reached either
    // way.
    SPTElement::setSystemAppApplication(nullptr);
    workspace_->setInUnitTestMode(false);
    (*shell)->unregisterInProcess();
}

// ---- the answer -------------------------------------------------------------------------------------------

TEST_F(SPTChooserTest, ClosingWithoutAChoiceReturnsToThePreviousElement) {
    // The list has rows 0 and 1, so the three answers cover a huge number, a negative one and 2,
    // the first row past the end. They are handled alike: the chooser closes and the element
    // current before opening becomes current again.
    start(screen());
    setCurrent(3);
    A::retrieved(*manager_, elements({1, 2}));
    A::openChooser(*manager_);
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    for (const Value& row : {Value(int64_t{0x7FFFFFFF}), Value(int64_t{-1}), Value(int64_t{2})}) {
        A::openChooser(*manager_);
        // Moves away from element 3 while the chooser is open. Without this, ending on "c" would
        // prove nothing, as the current element would never have left it.
        setCurrent(1);
        A::selectionMade(*manager_, Value::dictionary({{"row", row}, {"activate", Value(false)}}));
        EXPECT_EQ(currentLabel(), "c") << row.asInt64();
        EXPECT_FALSE(manager_->isItemChooserVisible());
        EXPECT_FALSE(A::previousChooserElement(*manager_));
        EXPECT_TRUE(A::focusIsOnElement(*manager_));
        // Sets up the next round on its own, so that one failed answer does not make the following
        // rounds remember the wrong element.
        setCurrent(3);
    }
    // Counted over the three rounds together: each dismissal gives one announcement and one sound,
    // and a second one from any round would push the total past 3.
    EXPECT_EQ(countSpoken("closing item chooser"), 3u);
    EXPECT_EQ(countSound("Sounds/ScreenChange.aiff"), 3u);
}

// Rows count from 0 in the sorted list, not in retrieval order: row 1 is "b", which is element 1,
// and row 0 is "A", which is element 2. The flag decides whether the chosen element is spoken or
// tapped.
TEST_F(SPTChooserTest, AChosenRowIsSpokenOrActivated) {
    start(screen());
    setCurrent(3);
    A::retrieved(*manager_, elements({1, 2}));  // A, b
    SPTOutputRequest::clearPreviousRequests();
    A::selectionMade(*manager_, Value::dictionary({{"row", Value(int64_t{1})}, {"activate", Value(false)}}));
    EXPECT_EQ(currentLabel(), "b");
    EXPECT_EQ(countSpoken("b"), 1u) << ::testing::PrintToString(spokenRequests());

    // The first answer closed the chooser, and an answer is accepted only while it is open, so the
    // list is delivered again.
    A::retrieved(*manager_, elements({1, 2}));
    SPTOutputRequest::clearPreviousRequests();
    A::selectionMade(*manager_, Value::dictionary({{"row", Value(int64_t{0})}, {"activate", Value(true)}}));
    // The tap happens once the element is scrolled into view; the chooser says nothing itself.
    ASSERT_TRUE(waitFor([&] {
        // The space after the number is part of the search text, so that a line about element 20
        // or 21 would not count as one about element 2.
        for (const auto& line : app_->actionLog())
            if (line.find("element 2 ") != std::string::npos) return true;
        return false;
    })) << ::testing::PrintToString(app_->actionLog());
    // Silence can be judged only after pending work has finished; checked earlier, the list of
    // requests could be empty simply because speech had not been queued yet.
    manager_->waitUntilIdle();
    EXPECT_TRUE(spokenRequests().empty()) << ::testing::PrintToString(spokenRequests());
    EXPECT_FALSE(manager_->isItemChooserVisible());
}

// Row 1 is a valid row of the cached list, so only the closed chooser can be the reason for
// dropping it. Both values of the flag are tried, as speaking and tapping are separate outcomes,
// and element 3 staying current shows that not even the return to a previous element takes place.
TEST_F(SPTChooserTest, AnAnswerWhileNoChooserIsOpenIsDropped) {
    start(screen());
    setCurrent(3);
    A::retrieved(*manager_, elements({1, 2}));  // A, b
    A::closeChooser(*manager_);
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    for (const bool activate : {false, true})
        A::selectionMade(*manager_, Value::dictionary({{"row", Value(int64_t{1})}, {"activate", Value(activate)}}));
    // Lets delayed effects arrive before looking for them. Since the checks below expect nothing,
    // they would pass too early if work were still waiting.
    manager_->waitUntilIdle();
    drain();
    EXPECT_EQ(currentLabel(), "c");
    EXPECT_TRUE(sounds().empty());
    EXPECT_TRUE(spokenRequests().empty()) << ::testing::PrintToString(spokenRequests());
    for (const auto& line : app_->actionLog()) EXPECT_EQ(line.find("element 1 "), std::string::npos) << line;
    EXPECT_EQ(listed(), (std::vector<std::string>{"A", "b"}));
}

// Three current elements tell the outcomes apart: "b" or "A" means the row was chosen, "c" that
// the answer was a number out of range and focus returned, "Volume" that the answer was ignored.
// Spaces around the number are accepted, but text that is only partly a number is not read as its
// leading digits.
TEST_F(SPTChooserTest, ARowGivenAsTextIsTheNumberItSpells) {
    start(screen());
    const struct {
        Value row;
        const char* current;  // after the answer
        bool answered;
    } cases[] = {
        {Value("1"), "b", true},
        {Value(" 0 "), "A", true},
        {Value("7"), "c", true},  // out of range: closed, back to the previous element
        {Value("one"), "Volume", false},
        {Value("1x"), "Volume", false},
        {Value(""), "Volume", false},
    };
    for (const auto& c : cases) {
        setCurrent(3);
        A::retrieved(*manager_, elements({1, 2}));
        A::openChooser(*manager_);
        // Set after opening, so "c" is the remembered element and "Volume" the current one when
        // the answer arrives.
        setCurrent(9);
        A::selectionMade(*manager_, Value::dictionary({{"row", c.row}, {"activate", Value(false)}}));
        EXPECT_EQ(currentLabel(), c.current) << c.row.stringValue();
        EXPECT_EQ(manager_->isItemChooserVisible(), !c.answered) << c.row.stringValue();
        // An ignored answer leaves the chooser open, and the next round needs a fresh opening to
        // remember element 3.
        A::closeChooser(*manager_);
    }
}

// The chooser stays open through all three answers, so a dropped answer is not the same as a
// dismissal: the wearer can still choose. The bare number 1 would be a valid row, but only as the
// "row" entry of a dictionary.
TEST_F(SPTChooserTest, AnAnswerThatIsNoDictionaryIsDropped) {
    start(screen());
    A::retrieved(*manager_, elements({1, 2}));
    for (const Value& data : {Value("row 1"), Value(int64_t{1}), Value::array({Value(int64_t{1})})}) {
        A::selectionMade(*manager_, data);
        EXPECT_TRUE(manager_->isItemChooserVisible());
    }
}

// ---- text search --------------------------------------------------------------------------------------------

class SPTTextSearchTest : public SPTChooserTest {
protected:
    // The text search manager is shared across tests, so text typed in one would still be there in
    // the next. It is reset after the base class is set up and, in reverse order, before the base
    // class is torn down.
    void SetUp() override {
        SPTChooserTest::SetUp();
        SPTTextSearchManager::resetForTests();
    }
    void TearDown() override {
        SPTTextSearchManager::resetForTests();
        SPTChooserTest::TearDown();
    }
    // Builds a key-down event with an empty command, so what happens depends on the key and on the
    // manager's current mode. Return is sent as key(40) without characters; letters carry their
    // text in the characters.
    static std::shared_ptr<SPTEvent> key(uint16_t code, const std::string& characters = {}) {
        ax::AXEventRecord record;
        record.type = kSPTKeyEventTypeKeyDown;
        record.keyInfo = ax::AXKeyInfo{code, 0, true, characters, characters};
        return SPTEvent::keyEventWithCommand(std::string(), std::make_shared<SPTKeyInfo>(record));
    }
    // Starts search mode and types the text one char at a time, leaving the search pending so that
    // the test decides how it ends. Every letter uses the same key code, as the characters alone
    // make up the search value, which the final check compares with the whole text.
    void searchText(const std::string& text) {
        send(SPTEvent::touchEventWithCommand(SPTEventCommandStartTextSearch));
        ASSERT_TRUE(A::inSearchTextMode(*manager_));
        for (char c : text) send(key(4, std::string(1, c)));
        ASSERT_EQ(SPTTextSearchManager::sharedManager().currentSearchValue(), text);
    }
};

// "one" occurs three times in different roles: twice in the value of Notes, before the heading,
// and once in upper case in the value of element 4, which has no label. The order of the elements
// decides which one a search from the heading meets first.
constexpr const char* kFields = R"({"bundleIdentifier": "com.kestros.fields", "frame": [0, 0, 320, 480], "elements": [
  {"id": 1, "label": "Notes", "value": "one two one", "traits": ["textEntry", "isEditing"], "frame": [10, 10, 300, 30],
   "attributes": {"2005": {"AXValueType": 4, "location": 3, "length": 0}}},
  {"id": 2, "label": "Heading", "traits": ["header"], "frame": [10, 50, 300, 30]},
  {"id": 3, "label": "Unlabelled", "traits": ["staticText"], "frame": [10, 90, 300, 30]},
  {"id": 4, "value": "Our ONE offer", "traits": ["staticText"], "frame": [10, 130, 300, 30]}]})";

// Fields for Return inside a field's text: edited, not edited (a text area, whose spoken text is
// its value alone, and a field, whose spoken text begins with its label), and edited with the
// selection reset (location 0x7FFFFFFF).
constexpr const char* kFieldKinds = R"({"bundleIdentifier": "com.kestros.fields", "frame": [0, 0, 320, 480], "elements": [
  {"id": 1, "label": "Notes", "value": "one two one", "traits": ["textEntry", "isEditing"], "frame": [10, 10, 300, 30],
   "attributes": {"2005": {"AXValueType": 4, "location": 3, "length": 0}}},
  {"id": 2, "label": "Heading zzz", "traits": ["header"], "frame": [10, 50, 300, 30]},
  {"id": 5, "label": "Summary", "value": "red green blue", "traits": ["textEntry", "textArea"], "frame": [10, 170, 300, 30],
   "attributes": {"2005": {"AXValueType": 4, "location": 0, "length": 0}}},
  {"id": 6, "label": "Draft", "value": "two one two", "traits": ["textEntry", "isEditing"], "frame": [10, 210, 300, 30],
   "attributes": {"2005": {"AXValueType": 4, "location": 2147483647, "length": 0}}},
  {"id": 7, "label": "Title", "value": "sun moon star", "traits": ["textEntry"], "frame": [10, 250, 300, 30]}]})";

// The caret shows where the search began. Notes has its caret at 3, so the match at 8 is taken and
// the caret ends at 8 + 3 = 11; a search from 0 would have given 3. Draft has no usable caret, so
// its first "two" at 0 is taken and the caret ends at 3.
TEST_F(SPTTextSearchTest, ReturnInAnEditedFieldMovesTheCaretToTheNextOccurrence) {
    start(kFieldKinds);
    const struct {
        uint64_t field;
        const char* text;
        uint32_t caret;  // after the word movement that follows
    } cases[] = {
        // The second "one" starts at 8; a word on from there is the end of the text.
        {1, "ONE", 11},
        // A reset selection: the search starts at 0 and finds the first "two".
        {6, "two", 3},
    };
    for (const auto& c : cases) {
        setCurrent(c.field);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        searchText(c.text);
        EXPECT_EQ(countSpoken("type the text to find"), 1u);
        send(key(40));
        // The element is fetched again so that the range comes from the application and not from a
        // wrapper made before the key was sent. Length 0 means the found word is not left
        // selected.
        const auto range = element(c.field)->selectedTextRange();
        EXPECT_EQ(range.location, c.caret) << c.text;
        EXPECT_EQ(range.length, 0u);
        EXPECT_EQ(countSound("Sounds/InsertionPoint.aiff"), 1u) << ::testing::PrintToString(sounds());
        EXPECT_FALSE(A::inSearchTextMode(*manager_));
    }
}

// A field that is not being edited has no caret to move, so the word is spoken instead, as the
// field spells it: "GREEN" is typed, "green" is said. Title checks that the label in front of its
// spoken text does not shift the word that is picked.
TEST_F(SPTTextSearchTest, ReturnInAFieldNotBeingEditedSpeaksTheWordFound) {
    start(kFieldKinds);
    const struct {
        uint64_t field;
        const char* text;
        const char* word;
    } cases[] = {{5, "GREEN", "green"}, {7, "moon", "moon"}};
    for (const auto& c : cases) {
        setCurrent(c.field);
        searchText(c.text);
        // Cleared after typing, because starting the search speaks a prompt that would otherwise
        // stand in front of the word.
        SPTOutputRequest::clearPreviousRequests();
        send(key(40));
        manager_->waitUntilIdle();
        EXPECT_EQ(spokenRequests(), (std::vector<std::string>{c.word}));
        EXPECT_FALSE(A::inSearchTextMode(*manager_));
    }
    EXPECT_EQ(element(5)->selectedTextRange().location, 0u);  // the field's own selection is kept
}

// Inside a text field the search stays in that field. The heading holds "zzz" so that a search
// that went on to the screen would succeed and move the current element, making the difference
// visible.
TEST_F(SPTTextSearchTest, TextNotInTheFieldEndsTheSearchWithoutSearchingTheScreen) {
    start(kFieldKinds);
    setCurrent(1);
    searchText("zzz");  // only the heading's label holds it
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    send(key(40));
    // Gives a screen search, if one had been started, the time to finish; without it the unchanged
    // element could merely mean that the search was still running.
    settleSearch();
    EXPECT_EQ(currentLabel(), "Notes");
    EXPECT_EQ(element(1)->selectedTextRange().location, 3u);
    EXPECT_TRUE(spokenRequests().empty()) << ::testing::PrintToString(spokenRequests());
    EXPECT_TRUE(sounds().empty()) << ::testing::PrintToString(sounds());
    EXPECT_FALSE(A::inSearchTextMode(*manager_));
}

// From the heading the search goes forward: "Unlabelled" does not contain "one", and element 4
// matches by its value alone, without regard to case. Notes also holds the text but lies before
// the heading.
TEST_F(SPTTextSearchTest, ReturnElsewhereSearchesTheScreenByLabelThenValue) {
    start(kFields);
    setCurrent(2);
    searchText("one");
    SPTOutputRequest::clearPreviousRequests();
    const size_t spoken = spokenRequests().size();
    send(key(40));
    // Waits for either outcome, speech for a match or the boundary sound for none, so that a
    // failed search ends the wait too and the checks below report what happened.
    waitFor([&] { return spokenRequests().size() > spoken || countSound("Sounds/WrapBoundary.aiff") > 0; });
    manager_->waitUntilIdle();
    EXPECT_EQ(currentLabel(), std::nullopt);  // the element without a label, found by its value
    EXPECT_EQ(current()->value(), "Our ONE offer");
    EXPECT_FALSE(A::inSearchTextMode(*manager_));
}

// No Return is sent here: the two commands search with the text typed so far. Going back from
// element 4, "head" matches the start of "Heading". Going forward again finds nothing, so the
// boundary sound plays once and the heading stays current.
TEST_F(SPTTextSearchTest, OngoingSearchesGoBothWays) {
    start(kFields);
    setCurrent(4);
    searchText("head");
    searchAndWait(SPTEventCommandTextSearchBackward);
    EXPECT_EQ(currentLabel(), "Heading");
    SPTOutputManager::clearPreviousSoundsPlayed();
    searchAndWait(SPTEventCommandTextSearchForward);  // nothing after it holds the text
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(currentLabel(), "Heading");
}

}  // namespace
}  // namespace spokeltouch
