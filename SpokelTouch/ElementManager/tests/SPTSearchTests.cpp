// Rotor searches and their match rules, the fetcher's answers and how they are spoken, and the
// rotor counts of web pages.

#include "SpokelTouch/ElementManager/tests/SPTSearchTestSupport.h"

#include <set>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/dispatch/Scheduler.h>

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using testing::SPTSearchTest;

// A web page with one element of each kind the rotor searches for (ids by label in the tests).
std::string webPage(const std::string& bundle = "com.kestros.searchtest") {
    // The ids run from 1 to 19 without a gap, and the match tests walk that range. Several
    // elements come in pairs that differ in one point, so a rule that ignores it accepts one too
    // many: "Row one" and "Row two" differ in the value of attribute 92509?, and "Name" and "Note"
    // in being web content. The bundle identifier is a parameter because counts are taken only in
    // browsers, so the counting test presents this same page under another identifier.
    return R"({"bundleIdentifier": ")" + bundle + R"(", "name": "Search Test", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Intro", "value": "3", "traits": ["header", "webContent"], "frame": [10, 10, 200, 20]},
    {"id": 2, "label": "Top", "traits": ["header", "webContent"], "frame": [10, 40, 200, 20]},
    {"id": 3, "label": "News", "traits": ["link", "visited", "webContent"], "frame": [10, 70, 200, 20]},
    {"id": 4, "label": "Sports", "traits": ["link", "webContent"], "frame": [10, 100, 200, 20],
     "attributes": {"2024": {"AXElementToken": true, "AXElementPid": 0, "AXElementID": 10}}},
    {"id": 5, "label": "Dark mode", "traits": ["button", "toggle"], "frame": [10, 130, 200, 20]},
    {"id": 6, "label": "Choice", "traits": ["radioButton"], "frame": [10, 160, 200, 20]},
    {"id": 7, "label": "Go", "traits": ["button"], "frame": [10, 190, 200, 20]},
    {"id": 8, "label": "Menu", "traits": ["popUpButton"], "frame": [10, 220, 200, 20]},
    {"id": 9, "label": "•", "traits": ["staticText"], "frame": [10, 250, 20, 20]},
    {"id": 10, "label": "A.", "traits": ["staticText"], "frame": [40, 250, 20, 20]},
    {"id": 11, "label": "", "value": "x", "traits": ["staticText"], "frame": [70, 250, 20, 20]},
    {"id": 12, "label": "Name", "traits": ["textEntry", "webContent"], "frame": [10, 280, 200, 20]},
    {"id": 13, "label": "Find", "traits": ["searchField"], "frame": [10, 310, 200, 20]},
    {"id": 14, "label": "Photo", "traits": ["image"], "frame": [10, 340, 50, 50]},
    {"id": 15, "label": "Row one", "traits": ["containedByTable"], "frame": [10, 400, 100, 20],
     "attributes": {"92509?": true}},
    {"id": 16, "label": "Row two", "traits": ["containedByTable"], "frame": [120, 400, 100, 20],
     "attributes": {"92509?": false}},
    {"id": 17, "label": "Item one", "traits": ["containedByList"], "frame": [10, 430, 100, 20],
     "attributes": {"92509?": true}},
    {"id": 18, "label": "Nav", "traits": ["containedByLandmark"], "frame": [120, 430, 100, 20],
     "attributes": {"92509?": true}},
    {"id": 19, "label": "Note", "traits": ["textEntry"], "frame": [10, 460, 100, 20]}
  ]})";
}

// Asks the manager for a rotor type's match block and applies it to the page's elements directly.
// No search runs and the cursor does not move, so a failure here points at the rule and not at the
// fetcher.
class SPTSearchMatchTest : public SPTSearchTest {
protected:
    // The labels of the page's elements that the rotor type's test accepts.
    std::set<std::string> matching(int32_t type) {
        // A set is enough because the labels on the page are unique, and it makes the comparison
        // independent of page order.
        std::set<std::string> labels;
        auto block = A::block(*manager_, type, nullptr);
        // A type without a rule gives an empty set, just as a rule that accepts no element does.
        if (!block) return labels;
        // The upper bound is the last id in webPage; an element added there is tested only once
        // this bound is raised too.
        for (uint64_t id = 1; id <= 19; ++id) {
            auto e = element(id);
            if (block(e)) labels.insert(e->label().value_or("<none>"));
        }
        return labels;
    }
};

// The sets are compared whole, so a rule fails both for an element it misses and for one it takes
// in addition. Type 10 takes the toggle and both text entries but not the search field, while type
// 22 takes neither the toggle nor the text entries.
TEST_F(SPTSearchMatchTest, EachRotorTypeFindsItsKindOfElement) {
    start(webPage());
    const struct {
        int32_t type;
        std::set<std::string> labels;
    } cases[] = {
        {8, {"Intro", "Top"}},
        {9, {"News", "Sports"}},
        {10, {"Dark mode", "Choice", "Go", "Menu", "Name", "Note"}},
        {11, {"Row one"}},
        {12, {"Item one"}},
        {13, {"News"}},
        {14, {"Sports"}},
        {15, {"Photo"}},
        // The bullet is no text to stop at; "A." is, and an element without a label is not.
        {16, {"A."}},
        {21, {"Nav"}},
        // A toggle is not a button to press; a radio button is.
        {22, {"Choice", "Go", "Menu"}},
        {23, {"Name"}},
        {24, {"Sports"}},
        {28, {"Find"}},
        // Heading levels: "Intro" has level 3; "Top" has none (read as 0) and no level finds it.
        {32, {}},
        {34, {"Intro"}},
        {35, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(matching(c.type), c.labels) << "rotor type " << c.type;
}

// The block call has a second result: through the traits pointer it hands back the trait to search
// for, and it writes there only for types 8, 9 and 15. Types 10, 22 and 31 do have a block, yet
// the caller's value must survive the call, so the caller has to initialise it.
TEST_F(SPTSearchMatchTest, OnlyHeadingsLinksAndImagesSearchOpaqueProvidersByTrait) {
    start(webPage());
    const struct {
        int32_t type;
        uint64_t traits;
    } cases[] = {{8, ax::kAXTraitHeader}, {9, ax::kAXTraitLink}, {15, ax::kAXTraitImage}, {10, 77}, {22, 77}, {31, 77}};
    // Each type here must yield a block, including those without search traits; having a rule and
    // having a search trait are separate things.
    for (const auto& c : cases) {
        uint64_t traits = 77;  // left alone unless the type has search traits
        ASSERT_TRUE(A::block(*manager_, c.type, &traits)) << c.type;
        EXPECT_EQ(traits, c.traits) << "rotor type " << c.type;
    }
    // Types without a match rule: no search at all.
    for (int32_t type : {1, 3, 17, 27, 38, 45, 46, 99, -1}) {
        // Set afresh for each type, so a write made for one type cannot be mistaken for a write
        // made for the next.
        uint64_t traits = 77;
        // The missing rule is reported as an empty block, which callers must test for before
        // calling it.
        EXPECT_FALSE(A::block(*manager_, type, &traits)) << type;
        EXPECT_EQ(traits, 77u);
    }
}

// The filter reduces a set of traits to the one kind that a same-item search then looks for.
// Header wins over everything it is paired with here and drops the web bit, while link, text
// entry, image and static text keep that bit when it was set. For example web, link and image
// together give web and link: link outranks image, and image is dropped. With no telling trait at
// all the answer is web content alone.
TEST(SPTSearchFilterTraitsTest, TheMostTellingTraitDecidesTheKind) {
    constexpr uint64_t web = ax::kAXTraitWebContent;
    const struct {
        uint64_t traits;
        uint64_t kind;
    } cases[] = {
        {ax::kAXTraitHeader | ax::kAXTraitLink | web, ax::kAXTraitHeader},
        {ax::kAXTraitPickerElement | ax::kAXTraitButton, ax::kAXTraitPickerElement},
        {web | ax::kAXTraitLink | ax::kAXTraitImage, web | ax::kAXTraitLink},
        {web | ax::kAXTraitTextEntry, web | ax::kAXTraitTextEntry},
        {web | ax::kAXTraitImage, web | ax::kAXTraitImage},
        {ax::kAXTraitImage | ax::kAXTraitButton, ax::kAXTraitImage},
        {ax::kAXTraitButton, ax::kAXTraitButton},
        {ax::kAXTraitLink, ax::kAXTraitLink},
        {web | ax::kAXTraitStaticText, web | ax::kAXTraitStaticText},
        {ax::kAXTraitTextEntry, web},  // text entry counts only in web content
        {0, web},
    };
    // The traits are bit masks, so a failing case prints them in hexadecimal.
    for (const auto& c : cases) EXPECT_EQ(SPTSearchTestAccess::filter(c.traits), c.kind) << std::hex << c.traits;
}

// "Email" ends at x 90 and the field with value "me" starts at x 100 on the same row, which makes
// the text the field's title. Elements 4, 5 and 6 are an image with a label, one without, and one
// that is also a link, one for each way the image setting can decide.
constexpr const char* kTitledPage = R"({
  "bundleIdentifier": "com.kestros.titles", "name": "Titles", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Email", "traits": ["staticText", "webContent"], "frame": [10, 100, 80, 30]},
    {"id": 2, "label": "", "value": "me", "traits": ["textEntry", "webContent"], "frame": [100, 100, 150, 30]},
    {"id": 3, "label": "Plain words", "traits": ["staticText", "webContent"], "frame": [10, 200, 80, 30]},
    {"id": 4, "label": "Sunset", "traits": ["image"], "frame": [10, 260, 50, 50]},
    {"id": 5, "traits": ["image"], "frame": [70, 260, 50, 50]},
    {"id": 6, "label": "Home", "traits": ["image", "link"], "frame": [130, 260, 50, 50]}
  ]})";

// Traced for setting 3: id 1 drops out as a title, ids 4 and 5 as plain images, and id 6 stays
// because it is a link as well, which leaves 2, 3 and 6. The title rule holds under all three
// settings.
TEST_F(SPTSearchTest, AllItemsSkipTitleTextAndImagesAsTheSettingAsks) {
    start(kTitledPage);
    const struct {
        int32_t navigateImages;
        std::set<uint64_t> found;
    } cases[] = {
        {0, {2, 3, 4, 5, 6}},
        {2, {2, 3, 4, 6}},  // images without a description are passed over
        {3, {2, 3, 6}},     // images are passed over unless they are links or headings
    };
    for (const auto& c : cases) {
        // The setting is changed before the block is asked for, so the test holds whether the
        // block reads it when made or at each call.
        workspace_->setNavigateImagesOption(c.navigateImages);
        auto block = A::block(*manager_, kSPTRotorTypeAllItems, nullptr);
        ASSERT_TRUE(block);
        std::set<uint64_t> found;
        // "Email" is spoken as the title of the text field beside it, so it is no stop of its own.
        for (uint64_t id = 1; id <= 6; ++id)
            if (block(element(id))) found.insert(id);
        EXPECT_EQ(found, c.found) << "navigate images " << c.navigateImages;
        // The block must answer false for a null element instead of dereferencing it.
        EXPECT_FALSE(block(nullptr));
    }
}

// ---- vertical flicks through the manager ------------------------------------------------------------

constexpr const char* kArticle = R"({
  "bundleIdentifier": "com.kestros.article", "name": "Article", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Intro", "traits": ["header", "webContent"], "frame": [10, 10, 300, 30]},
    {"id": 2, "label": "Body text", "traits": ["staticText", "webContent"], "frame": [10, 50, 300, 30]},
    {"id": 3, "label": "Details", "traits": ["header", "webContent"], "frame": [10, 90, 300, 30]},
    {"id": 4, "label": "The end", "traits": ["staticText", "webContent"], "frame": [10, 130, 300, 30]}
  ]})";

// Going up from element 4, the first search stops at 3, the second passes the body text at 2 and
// stops at 1, and the third finds nothing.
TEST_F(SPTSearchTest, HeadingSearchUpFindsThePreviousHeadingsThenTellsThereAreNoMore) {
    start(kArticle);
    setCurrent(4);
    setRotorType(kSPTRotorTypeHeader);
    // Speech from starting the application and turning the rotor is dropped here, so the counts
    // below cover the searches alone.
    SPTOutputRequest::clearPreviousRequests();
    for (const char* label : {"Details", "Intro"}) {
        rotorSearch(kSPTRotorTypeHeader, SPTEventCommandSearchRotorUp);
        EXPECT_EQ(currentLabel(), label);
        // Requests are not cleared between the two rounds, so a count of one also shows that the
        // second search did not repeat the first heading.
        EXPECT_EQ(countSpoken(label), 1u) << ::testing::PrintToString(spokenRequests());
    }
    // Read after rotorSearch has settled; before that, the search mark could still be set.
    const auto marks = A::marks(*manager_);
    EXPECT_FALSE(marks.search);     // reset once the answer was spoken
    EXPECT_FALSE(marks.rotorText);  // a heading search is no text navigation
    SPTOutputManager::clearPreviousSoundsPlayed();
    rotorSearch(kSPTRotorTypeHeader, SPTEventCommandSearchRotorUp);
    // A search that finds nothing leaves the cursor on the heading it started from.
    EXPECT_EQ(currentLabel(), "Intro");
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    // The requests were last cleared before the first search, so this also shows that the text was
    // not spoken while headings were still being found.
    EXPECT_EQ(countSpoken("no more headings"), 1u);
}

// Unlike a heading search, an all-items search that runs out has no "no more" text; the sound is
// the whole answer.
TEST_F(SPTSearchTest, AnAllItemsSearchPastTheEndPlaysTheBoundaryOnly) {
    start(kArticle);
    setCurrent(4);
    setRotorType(kSPTRotorTypeAllItems);
    SPTOutputRequest::clearPreviousRequests();
    // The wait ends at the first sound or speech and then settles the queues, so text following
    // the sound would have arrived before the check for silence.
    searchAndWait(SPTEventCommandSearchRotorDown);
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_TRUE(spokenRequests().empty()) << ::testing::PrintToString(spokenRequests());
    EXPECT_EQ(currentLabel(), "The end");
}

// For these rotor types the flick must leave no trace: no speech, no sound, no move, no search
// mark, and no recorded press on a media session element.
TEST_F(SPTSearchTest, TextInputModeTypesMakeAVerticalFlickDoNothing) {
    start(kArticle);
    setCurrent(2);
    for (int32_t type : {kSPTRotorTypeHandwriting, kSPTRotorTypeBrailleGesture}) {
        setRotorType(type);
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        // Sent directly and not through searchAndWait, because no answer is expected and that wait
        // would run for its full ten seconds.
        send(SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorDown));
        settleSearch();
        EXPECT_TRUE(spokenRequests().empty());
        EXPECT_TRUE(sounds().empty());
        EXPECT_EQ(currentLabel(), "Body text");
        EXPECT_FALSE(A::marks(*manager_).search);
        EXPECT_EQ(A::lastPressOnMediaSessionElement(*manager_), kSPTTimeNever);
    }
}

// This is the counterpart of the heading search, which leaves the rotor text mark unset.
TEST_F(SPTSearchTest, TextUnitFlicksMarkRotorTextNavigation) {
    start(kArticle);
    setCurrent(2);
    for (int32_t type : {kSPTRotorTypeCharacter, kSPTRotorTypeWord, kSPTRotorTypeLine}) {
        // Cleared for each type, since a mark left by the previous round would let the next one
        // pass without setting it.
        A::setMarks(*manager_, {});
        setRotorType(type);
        send(SPTEvent::touchEventWithCommand(SPTEventCommandSearchRotorDown));
        // Whether the text move says anything does not matter here, so only the queues are waited
        // for.
        settleSearch();
        EXPECT_TRUE(A::marks(*manager_).rotorText) << type;
    }
}

// "Linked heading" is both a header and a link. A search for web links therefore stops on it,
// while its own kind, taken by priority, is header; the two possible second searches then lead to
// different elements.
constexpr const char* kSimilarPage = R"({
  "bundleIdentifier": "com.kestros.similar", "name": "Similar", "frame": [0, 0, 320, 480],
  "elements": [
    {"id": 1, "label": "Start link", "traits": ["link", "webContent"], "frame": [10, 10, 300, 30]},
    {"id": 2, "label": "Linked heading", "traits": ["header", "link", "webContent"], "frame": [10, 50, 300, 30]},
    {"id": 3, "label": "Plain heading", "traits": ["header", "webContent"], "frame": [10, 90, 300, 30]},
    {"id": 4, "label": "Last link", "traits": ["link", "webContent"], "frame": [10, 130, 300, 30]}
  ]})";

// The first flick starts on a web link and reaches element 2, which is a link too. A second flick
// after 1000 ms still looks for links, passes the plain heading and lands on 4. After 2000 ms the
// kind is taken anew from element 2, which gives header, and the search stops at 3. The time limit
// for keeping the kind thus lies between these two pauses.
TEST_F(SPTSearchTest, SameItemSearchesInQuickSuccessionKeepTheKindTheyBeganWith) {
    start(kSimilarPage);
    const struct {
        int pauseMilliseconds;
        const char* second;
    } cases[] = {
        {1000, "Last link"},      // still looking for web links
        {2000, "Plain heading"},  // the kind of the heading now current
    };
    for (const auto& c : cases) {
        setCurrent(1);
        later(5000);  // the previous case's search is long ago
        rotorSearch(kSPTRotorTypeSameItem, SPTEventCommandSearchRotorDown);
        // The second flick starts from here, so its result means nothing unless this holds.
        ASSERT_EQ(currentLabel(), "Linked heading");
        later(c.pauseMilliseconds);
        rotorSearch(kSPTRotorTypeSameItem, SPTEventCommandSearchRotorDown);
        EXPECT_EQ(currentLabel(), c.second) << c.pauseMilliseconds << " ms apart";
    }
}

// The command gives the same sound as a search that found nothing, but the cursor stays and no
// text follows.
TEST_F(SPTSearchTest, ASingleLetterSearchOnlyPlaysTheBoundary) {
    start(kArticle);
    setCurrent(2);
    SPTOutputRequest::clearPreviousRequests();
    command(SPTEventCommandSingleLetterSearch);
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    EXPECT_EQ(currentLabel(), "Body text");
    EXPECT_TRUE(spokenRequests().empty());
}

// ---- the fetcher's answers ------------------------------------------------------------------------------

TEST_F(SPTSearchTest, AFlickThatFindsTheCurrentElementSaysNothingAndKeepsItsMark) {
    // The answer is handed straight to the manager, as the fetcher would do, so the test controls
    // which marks are set when it arrives.
    start(kArticle);
    setCurrent(2);
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    // Marks not named in the initialiser are false and get written too, so exactly one mark is
    // set.
    A::setMarks(*manager_, {.flick = true});
    A::found(*manager_, element(2));
    EXPECT_TRUE(spokenRequests().empty());
    EXPECT_TRUE(sounds().empty());
    // The mark outlives this answer, unlike the selection change mark, which is used up by the
    // answer it silences.
    EXPECT_TRUE(A::marks(*manager_).flick);
}

TEST_F(SPTSearchTest, ASearchAfterASelectionChangeMovesSilently) {
    start(kArticle);
    setCurrent(2);
    SPTOutputRequest::clearPreviousRequests();
    SPTOutputManager::clearPreviousSoundsPlayed();
    // This mark makes the next found element become current without the border sound or speech.
    A::setMarks(*manager_, {.selectionChange = true});
    A::found(*manager_, element(3));
    EXPECT_EQ(currentLabel(), "Details");
    EXPECT_EQ(countSound("Sounds/ElementBorder.aiff"), 0u);
    EXPECT_TRUE(spokenRequests().empty());
    // The mark must be spent by this one answer, or later searches would move silently as well.
    EXPECT_FALSE(A::marks(*manager_).selectionChange);
}

TEST_F(SPTSearchTest, ReadAllThatRunsOutOfElementsStops) {
    start(kArticle);
    setCurrent(4);
    SPTOutputManager::clearPreviousSoundsPlayed();
    A::setMarks(*manager_, {.readingAll = true});
    // A null element is how the fetcher's answer says that nothing was found.
    A::found(*manager_, nullptr);
    EXPECT_EQ(countSound("Sounds/WrapBoundary.aiff"), 1u);
    // Running out of elements ends the reading state as well as playing the sound, and the cursor
    // stays on the last element read.
    EXPECT_FALSE(A::marks(*manager_).readingAll);
    EXPECT_EQ(currentLabel(), "The end");
}

TEST_F(SPTSearchTest, NothingFoundFromAnElementThatIsGoneFindsTheCursorANewPlace) {
    start(kArticle);
    // Still there: the cursor stays.
    setCurrent(4);
    // With every mark cleared, neither the flick nor the read-all handling plays a part, and only
    // the existence of the current element decides what happens.
    A::setMarks(*manager_, {});
    A::found(*manager_, nullptr);
    EXPECT_EQ(currentLabel(), "The end");
    // Gone: the layout pass puts the cursor on an element that exists.
    app_->removeElement(4);
    // The same null answer as before; the one difference is that the element under the cursor has
    // been removed from the application.
    A::found(*manager_, nullptr);
    // The queue is emptied before the cursor is read, so work that the answer left on it is
    // finished.
    manager_->waitUntilIdle();
    // Guards the dereference on the next line. Which element the cursor lands on is left open; it
    // only has to exist.
    ASSERT_TRUE(current());
    EXPECT_TRUE(current()->verifyElementExists(nullptr));
}

TEST_F(SPTSearchTest, ASearchAskedForByAnotherComponentRunsOnTheManagersQueue) {
    start(kArticle);
    // The rotor is not turned to headings here, since the type travels as an argument of the call.
    setCurrent(1);
    SPTOutputRequest::clearPreviousRequests();
    // Queued, not run on the caller's thread (which may be any).
    EXPECT_FALSE(A::searchRotorTypeBegunAtOnce(*manager_, kSPTRotorTypeHeader, kSPTDirectionNext));
    // The request was made from inside a task on the manager's thread, so the queued search can
    // run only after that task returns, and its answer has to be waited for.
    EXPECT_TRUE(waitFor([&] { return countSpoken("Details") > 0; })) << ::testing::PrintToString(spokenRequests());
    EXPECT_EQ(currentLabel(), "Details");
}

// The echo compares the element it is given with the one still current, so it has to be called
// before the cursor moves. From the first element to the last it plays WrapForward, and from the
// last to the first WrapBack.
TEST_F(SPTSearchTest, AFlickEchoTellsWhenTheFoundElementLiesPastTheOtherEnd) {
    start(kArticle);
    const struct {
        uint64_t from, to;
        const char* sound;
    } cases[] = {{1, 4, "Sounds/WrapForward.aiff"}, {4, 1, "Sounds/WrapBack.aiff"}};
    for (const auto& c : cases) {
        setCurrent(c.from);
        SPTOutputManager::clearPreviousSoundsPlayed();
        A::echoFlick(*manager_, element(c.to));
        EXPECT_EQ(countSound(c.sound), 1u) << c.from << " -> " << c.to;
        // The sum rules out that the opposite sound was played as well.
        EXPECT_EQ(countSound("Sounds/WrapForward.aiff") + countSound("Sounds/WrapBack.aiff"), 1u);
    }
    // The same element: no wrap.
    setCurrent(2);
    SPTOutputManager::clearPreviousSoundsPlayed();
    A::echoFlick(*manager_, element(2));
    EXPECT_EQ(countSound("Sounds/WrapForward.aiff") + countSound("Sounds/WrapBack.aiff"), 0u);
}

// Entries are taken in array order and a later one replaces an earlier one of the same category:
// column is first "Price" and then "Total", row is "Tea", and the bare string is skipped without
// spoiling the rest.
TEST_F(SPTSearchTest, ContextDescriptorsKeepTheLastValueOfACategory) {
    start(R"({"bundleIdentifier": "com.kestros.context", "frame": [0, 0, 320, 480], "elements": [
      {"id": 1, "label": "Cell", "traits": ["staticText"], "frame": [10, 10, 100, 30],
       "attributes": {"2125": [{"category": "column", "value": "Price"}, {"category": "row", "value": "Tea"},
                               {"category": "column", "value": "Total"}, "not a descriptor"]}},
      {"id": 2, "label": "Plain", "traits": ["staticText"], "frame": [10, 50, 100, 30]}]})");
    setCurrent(1);
    A::updateContextDescriptors(*manager_);
    auto descriptors = A::contextDescriptors(*manager_);
    ASSERT_TRUE(descriptors);
    EXPECT_EQ(descriptors->getString("column"), "Total");
    EXPECT_EQ(descriptors->getString("row"), "Tea");
    // An element without descriptors must clear the stored ones, or the column and row of the
    // previous cell would still be there for this one.
    setCurrent(2);
    A::updateContextDescriptors(*manager_);
    EXPECT_FALSE(A::contextDescriptors(*manager_));
}

TEST_F(SPTSearchTest, ManyContextDescriptorsKeepTheLastValueOfEachCategory) {
    // The array is the application's: many categories, each given twice.
    constexpr int kCategories = 2000;
    // Builds 4000 entries: c0 to c1999 with value v0, then the same names with v1. Each repeat
    // thus lies 2000 entries after its first use, and looking back through the categories one by
    // one for each entry would cost about four million comparisons.
    std::string descriptors;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kCategories; ++i) {
            // Writes the separator before every entry but the first, since JSON allows no trailing
            // comma.
            if (!descriptors.empty()) descriptors += ", ";
            descriptors += R"({"category": "c)" + std::to_string(i) + R"(", "value": "v)" + std::to_string(round) + R"("})";
        }
    }
    start(R"({"bundleIdentifier": "com.kestros.context", "frame": [0, 0, 320, 480], "elements": [
      {"id": 1, "label": "Cell", "traits": ["staticText"], "frame": [10, 10, 100, 30], "attributes": {"2125": [)" +
          descriptors + "]}}]}");
    setCurrent(1);
    A::updateContextDescriptors(*manager_);
    auto result = A::contextDescriptors(*manager_);
    ASSERT_TRUE(result);
    // Repeats replace and do not add, so 4000 entries leave 2000 categories.
    EXPECT_EQ(result->size(), size_t(kCategories));
    EXPECT_EQ(result->getString("c0"), "v1");
    EXPECT_EQ(result->getString("c1999"), "v1");
}

// ---- counts -------------------------------------------------------------------------------------------------

constexpr const char* kBrowser = "com.quillon.webbrowser";

TEST_F(SPTSearchTest, OnlyTheNewestRotorTypeIsCountedAndWaitsForTheRotorsOwnWords) {
    // The page is the one from the match tests, under a browser's identifier; with the default
    // identifier no count would be taken.
    start(webPage(kBrowser));
    setCurrent(1);
    // The fetcher's window sits where the cursor is, as after any move.
    manager_->fetchManager()->updateCacheWithElement(element(1));
    settleSearch();
    SPTOutputRequest::clearPreviousRequests();
    // The link count is asked for and then overtaken by the turn to headings before anything is
    // settled, so its result must not be spoken.
    setRotorType(kSPTRotorTypeLink);
    A::countRotorType(*manager_);
    setRotorType(kSPTRotorTypeHeader);
    A::countRotorType(*manager_);
    settleSearch();
    // Completions are delivered on the main queue, so the count reaches the manager only once that
    // queue has run.
    drain();
    // Ready at once after the turn: said 1.1 s after it was ready.
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(countSpoken("2 headings"), 0u) << ::testing::PrintToString(spokenRequests());
    // That makes 1200 ms in all, past the 1100 ms delay, while the 1000 ms checked before fell
    // short of it. The two headings are "Intro" and "Top".
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(countSpoken("2 headings"), 1u) << ::testing::PrintToString(spokenRequests());
    EXPECT_EQ(countSpoken("link"), 0u);
    EXPECT_EQ(countSpoken("heading"), 1u);
}

TEST_F(SPTSearchTest, CountsOutsideBrowsersAreNotTakenAndLateCountsAreSaidAtOnce) {
    start(webPage());
    setCurrent(1);
    setRotorType(kSPTRotorTypeLink);
    SPTOutputRequest::clearPreviousRequests();
    A::countRotorType(*manager_);
    settleSearch();
    // Well past the 1.1 s delay, so silence here means that no count was taken, not that one is
    // still waiting.
    advance(std::chrono::milliseconds(2000));
    EXPECT_TRUE(spokenRequests().empty());
    // A count ready 2 s after the turn is said at once, in the form its number asks for.
    const struct {
        // The timed-out constant arrives through the same parameter as a real count, so it has to
        // be recognised before a number is put into words. Only 1 takes the singular; 0 is spoken
        // with the plural.
        int32_t count;
        const char* text;
    } cases[] = {{1, "1 link"}, {0, "0 links"}, {7, "7 links"}, {kSPTElementCountTimedOut, "many links"}};
    for (const auto& c : cases) {
        SPTOutputRequest::clearPreviousRequests();
        // The browser condition applies when a count is asked for, not when one is reported, so
        // this count is spoken although the application is no browser.
        manager_->elementsCounted(c.count);  // as the fetcher reports it
        drain();
        EXPECT_EQ(spokenRequests(), std::vector<std::string>{c.text}) << c.count;
    }
    // A type without counts says nothing.
    setRotorType(kSPTRotorTypeStaticText);
    // Cleared after the rotor has turned, so words spoken for the turn itself are not taken for a
    // count.
    SPTOutputRequest::clearPreviousRequests();
    manager_->elementsCounted(3);
    drain();
    EXPECT_TRUE(spokenRequests().empty());
}

}  // namespace
}  // namespace spokeltouch
