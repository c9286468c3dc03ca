// The current element's setter, the descriptions' headers and the wearer's labels written into
// photo and video metadata.

#include <any>
#include <filesystem>
#include <fstream>

#include <kestros/media/MetadataWriter.h>

#include "SpokelTouch/ElementManager/tests/SPTCurrentTestSupport.h"

namespace spokeltouch::currenttest {
namespace {

namespace fs = std::filesystem;

// The elements differ in just the traits the setter reacts to: plain buttons, two that update
// often, of which only Level is adjustable as well, and one in the status bar. The frames do not
// overlap, so each element has a place of its own.
constexpr const char* kTwoButtons = R"({"bundleIdentifier": "com.kestros.current", "name": "Current",
  "elements": [
    {"id": 1, "label": "Alpha", "traits": ["button"], "frame": [0, 40, 100, 40]},
    {"id": 2, "label": "Beta", "traits": ["button"], "frame": [0, 80, 100, 40]},
    {"id": 3, "label": "Progress", "value": "10%", "traits": ["updatesFrequently"], "frame": [0, 120, 100, 40]},
    {"id": 4, "label": "Level", "value": "5", "traits": ["updatesFrequently", "adjustable"], "frame": [0, 160, 100, 40]},
    {"id": 5, "label": "Clock", "traits": ["statusBarElement"], "frame": [0, 0, 100, 20]}
  ]})";

class SPTCurrentElementTest : public SPTCurrentTest {};

// The setter decides by the element an object stands for, not by the object. A second wrapper of
// element 1 replaces the stored pointer but leaves line frame and line position in place, whereas
// element 2 clears both.
TEST_F(SPTCurrentElementTest, SettingTheSameElementAgainLeavesThePerElementStateAlone) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] {
        // Values that differ from the defaults, so that a reset can be recognised afterwards.
        A::lineFrame(m()) = SPTRect{1, 2, 3, 4};
        A::lastSeenLineAndColumn(m()) = kestros::plist::Dictionary().set("lineNumber", kestros::plist::Value::integer(int64_t(2))).freeze();
    });
    // A new wrapper of the same element.
    auto again = element(app, 1);
    setCurrent(again);
    onThread([&] {
        // Compares the pointers themselves: equal elements in different wrappers would not pass,
        // which is how the test sees that the newer object was stored.
        EXPECT_EQ(A::current(m()), again);  // the new object is kept
        EXPECT_EQ(A::lineFrame(m()), (SPTRect{1, 2, 3, 4}));
        EXPECT_TRUE(A::lastSeenLineAndColumn(m()).has_value());
    });
    // Another element starts the per-element state afresh.
    setCurrent(element(app, 2));
    onThread([&] {
        EXPECT_EQ(A::lineFrame(m()), SPTRect{});
        EXPECT_FALSE(A::lastSeenLineAndColumn(m()).has_value());
    });
}

// The timer object outlives the change of element and is only cancelled. The second check
// therefore asks whether it is pending, and the first check for null protects the use of the
// pointer after it.
TEST_F(SPTCurrentElementTest, FrequentlyUpdatingElementsArmTheirTimerAndOthersCancelIt) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 3));
    onThread([&] {
        ASSERT_NE(A::frequentTimer(m()), nullptr);
        EXPECT_TRUE(A::frequentTimer(m())->isPending());
    });
    setCurrent(element(app, 1));
    onThread([&] { EXPECT_FALSE(A::frequentTimer(m())->isPending()); });
}

// Time is moved by hand in steps around the two delays. After 600 ms a half-second timer has fired
// but a three-second one has not; a further 2500 ms makes 3100 ms, just past three seconds.
// Waiting for the manager after each step lets the timer's work finish before the text is read.
TEST_F(SPTCurrentElementTest, AnAdjustableUpdatingElementIsLookedAtAfterHalfASecondOthersAfterThree) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 3));
    advance(std::chrono::milliseconds(600));
    manager_->waitUntilIdle();
    // Not yet looked at: the first look stores the text.
    onThread([&] { EXPECT_FALSE(A::cachedFrequentUpdateText(m()).has_value()); });
    advance(std::chrono::milliseconds(2500));
    manager_->waitUntilIdle();
    // The stored text is label and value joined without a separator, so "Progress" and "10%"
    // become "Progress10%".
    onThread([&] { EXPECT_EQ(A::cachedFrequentUpdateText(m()), std::optional<std::string>("Progress10%")); });

    setCurrent(element(app, 4));
    // Changing the element drops the text of the previous one. Otherwise Level's first look would
    // be compared with what Progress had said.
    onThread([&] { EXPECT_FALSE(A::cachedFrequentUpdateText(m()).has_value()); });
    advance(std::chrono::milliseconds(600));
    manager_->waitUntilIdle();
    onThread([&] { EXPECT_EQ(A::cachedFrequentUpdateText(m()), std::optional<std::string>("Level5")); });
}

TEST_F(SPTCurrentElementTest, MovingOntoTheStatusBarClearsTheAdditionalLanguageItem) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    workspace_->setAdditionalLanguageRotorItem(std::string("fr-FR"));
    setCurrent(element(app, 5));
    EXPECT_EQ(workspace_->additionalLanguageRotorItem(), std::nullopt);
}

// The selected language equals the additional item and is not among the configured rotor
// languages, so the change of element clears the selection. An empty value stands for the default
// language.
TEST_F(SPTCurrentElementTest, ALanguageChosenOnlyForThePreviousApplicationGoesBackToTheDefault) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    workspace_->setAdditionalLanguageRotorItem(std::string("fr-FR"));
    workspace_->setSelectedLanguage(std::string("fr-FR"));
    setCurrent(element(app, 2));
    EXPECT_EQ(workspace_->selectedLanguage(), std::nullopt);
}

// The counterpart of the test before: the same language is selected, but it is an enabled rotor
// item, so the selection survives the change of element.
TEST_F(SPTCurrentElementTest, ALanguageChosenOnTheRotorStaysWhenItIsARotorItem) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(ax::AXPreferences::setLanguageRotorItems(kestros::plist::Value::array(
        {kestros::plist::Value::dictionary({{"RotorItem", kestros::plist::Value("fr-FR")}, {"Enabled", kestros::plist::Value(true)}})})));
    // The preference was written behind the workspace's back, so it is told to take in the new
    // list before the setter relies on it.
    workspace_->preferencesLanguageRotorItemsChanged();
    // With no additional item set, the configured list is the only thing that can justify keeping
    // the language.
    workspace_->setAdditionalLanguageRotorItem(std::nullopt);
    workspace_->setSelectedLanguage(std::string("fr-FR"));
    setCurrent(element(app, 2));
    EXPECT_EQ(workspace_->selectedLanguage(), std::optional<std::string>("fr-FR"));
}

// The protected case has to come first, while the cache is still empty; after an ordinary change
// there would be an entry and its absence could not be checked.
TEST_F(SPTCurrentElementTest, TheSetterRemembersTheFocusedElementOutsideProtectedApplications) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 2), /*protectedApp*/ true);
    onThread([&] { EXPECT_TRUE(A::focusCache(m()).empty()); });
    setCurrent(element(app, 1));
    onThread([&] {
        auto it = A::focusCache(m()).find("com.kestros.current");
        ASSERT_NE(it, A::focusCache(m()).end());
        ASSERT_NE(it->second, nullptr);
        // Entries are stored by bundle identifier. The comparison uses isEqual because element()
        // is called anew here, and the element matters rather than the wrapper object.
        EXPECT_TRUE(it->second->isEqual(element(app, 1)));
    });
}

// Both elements get the identical action list from one string, so the lists cannot serve to tell
// them apart. Index 0 would still be valid for the second element, yet the position has to go back
// to 0x7FFFFFFF, since it belonged to the first.
TEST_F(SPTCurrentElementTest, MovingBetweenElementsWithTheSameCustomActionsPutsThePositionBack) {
    const std::string actions = R"([{"CustomActionIdentifier": "archive", "CustomActionName": "Archive"}])";
    auto app = serve(R"({"bundleIdentifier": "com.kestros.inbox", "elements": [
      {"id": 1, "label": "First", "traits": ["button"], "frame": [0, 40, 100, 40], "attributes": {"2036": )" + actions + R"(}},
      {"id": 2, "label": "Second", "traits": ["button"], "frame": [0, 80, 100, 40], "attributes": {"2036": )" + actions + R"(}}]})");
    ASSERT_NE(app, nullptr);
    setCurrent(element(app, 1));
    onThread([&] { A::customRotorItemIndex(m()) = 0; });
    setCurrent(element(app, 2));
    onThread([&] { EXPECT_EQ(A::customRotorItemIndex(m()), 0x7FFFFFFF); });
}

// A run without a flick supplies the full wording, and each row is compared with it by number of
// strings. Only the flick with hints off may be one string shorter; the other rows show that
// neither condition is enough by itself.
TEST_F(SPTCurrentElementTest, AfterAFlickWithHintsOffTheStatusBarWordIsLeftOut) {
    auto app = serve(kTwoButtons);
    ASSERT_NE(app, nullptr);
    auto clock = element(app, 5);
    // Braille actions and empty strings are skipped, so the count covers only what would be said.
    auto texts = [](const SPTOutputRequest& r) {
        std::vector<std::string> out;
        for (const auto& action : r.outputActions())
            if (action->component() != SPTOutputComponentBraille && !action->string().empty()) out.push_back(action->string());
        return out;
    };
    const struct {
        bool flick;
        bool hints;
        bool wordLeftOut;
    } rows[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    auto plain = SPTOutputRequest::createRequest();
    onThread([&] { A::describe(m(), clock, *plain, 0); });
    const auto full = texts(*plain);
    // With at least two strings, leaving one out still leaves something to say, and the
    // subtraction below cannot fall under zero.
    ASSERT_GE(full.size(), 2u);  // "Clock" and the status bar word
    for (const auto& row : rows) {
        workspace_->setHintsEnabled(row.hints);
        auto request = SPTOutputRequest::createRequest();
        onThread([&] {
            // The flag is set and taken back within the same call as the description, so nothing
            // else that runs on that thread sees it raised.
            A::performedFlickNavigation(m()) = row.flick;
            A::describe(m(), clock, *request, 0);
            A::performedFlickNavigation(m()) = false;
        });
        EXPECT_EQ(texts(*request).size(), row.wordLeftOut ? full.size() - 1 : full.size()) << row.flick << row.hints;
    }
    workspace_->setHintsEnabled(false);
}

// Both text areas have the same value, traits and caret, so only the remembered start of read-all
// separates them. With the caret at 4, the first four characters, "One ", are left out for the
// body and kept for the other.
TEST_F(SPTCurrentElementTest, ReadingAllFromAnEditedTextAreaStartsAtItsCursor) {
    // 2005 is the caret, after "One ".
    auto app = serve(R"({"bundleIdentifier": "com.kestros.editor", "elements": [
      {"id": 1, "label": "Body", "value": "One two three", "traits": ["textArea", "textEntry", "isEditing"], "frame": [0, 40, 200, 80],
       "attributes": {"2005": {"AXValueType": 4, "location": 4, "length": 0}}},
      {"id": 2, "label": "Other", "value": "One two three", "traits": ["textArea", "textEntry", "isEditing"], "frame": [0, 120, 200, 80],
       "attributes": {"2005": {"AXValueType": 4, "location": 4, "length": 0}}}]})");
    ASSERT_NE(app, nullptr);
    auto body = element(app, 1);
    auto said = [&](const SPTElementPtr& e) {
        auto request = SPTOutputRequest::createRequest();
        onThread([&] { A::describe(m(), e, *request, SPTElement::kDescribeValueFromCursor); });
        std::vector<std::string> out;
        for (const auto& action : request->outputActions())
            if (action->component() != SPTOutputComponentBraille) out.push_back(action->string());
        // PrintToString puts quotes around each string. The search for "two three" with its quotes
        // thus matches only a string that begins at the cursor, not the end of "One two three".
        return ::testing::PrintToString(out);
    };
    onThread([&] { A::initialReadAllElement(m()) = body; });
    // The element read-all started from: from the cursor on; any other: the whole value.
    EXPECT_NE(said(body).find("\"two three\""), std::string::npos) << said(body);
    EXPECT_NE(said(element(app, 2)).find("One two three"), std::string::npos) << said(element(app, 2));
    onThread([&] { A::initialReadAllElement(m()) = nullptr; });
}

// The traits are sums of the bits named below: 131136 is web content and static text, 393216 web
// content and text entry, 131138 web content, static text and link. Email ends at x = 80 and Help
// starts at 300, each 10 away from the field, which spans 90 to 290; Footer is far below.
TEST_F(SPTCurrentElementTest, AWebTextBesideAFormControlServesAsItsTitle) {
    // Web content is trait 1 << 17, static text 1 << 6, link 1 << 1, text entry 1 << 18.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.form", "elements": [
      {"id": 1, "label": "Email", "traits": 131136, "frame": [0, 40, 80, 30]},
      {"id": 2, "traits": 393216, "frame": [90, 40, 200, 30]},
      {"id": 3, "label": "Help", "traits": 131138, "frame": [300, 40, 60, 30]},
      {"id": 4, "label": "Footer", "traits": 131136, "frame": [0, 400, 80, 30]}]})");
    ASSERT_NE(app, nullptr);
    auto field = element(app, 2);
    bool title = false, link = false, linkAllowed = false, farAway = false, notEligible = true;
    // Email and Help are equally near, so distance cannot explain their different results; the
    // last argument decides whether a link may serve. The final call puts a static text in the
    // place of the control, which makes the pair ineligible.
    onThread([&] {
        title = A::combined(m(), field, element(app, 1), false);
        link = A::combined(m(), field, element(app, 3), false);
        linkAllowed = A::combined(m(), field, element(app, 3), true);
        farAway = A::combined(m(), field, element(app, 4), false);
        notEligible = A::combined(m(), element(app, 1), element(app, 4), false);
    });
    EXPECT_TRUE(title);
    EXPECT_FALSE(link);
    EXPECT_TRUE(linkAllowed);
    EXPECT_FALSE(farAway);
    EXPECT_FALSE(notEligible);
}

// Two moves are described: from Ana down to Rui, both under Name, and from Rui across to 41, under
// Age. Only the second brings a new header, so only its request receives one. The references
// repeat the application's pid, 4201, to name its own elements.
TEST_F(SPTCurrentElementTest, ATableHeaderIsHandedToTheRequestOnlyWhenItChanges) {
    // Cells are contained by a table (trait 1 << 34); 2026 lists each cell's header elements.
    auto app = serve(R"({"bundleIdentifier": "com.kestros.table", "pid": 4201, "elements": [
      {"id": 10, "label": "Name", "traits": ["header"], "frame": [0, 40, 100, 30]},
      {"id": 11, "label": "Age", "traits": ["header"], "frame": [100, 40, 100, 30]},
      {"id": 1, "label": "Ana", "traits": 17179869184, "frame": [0, 70, 100, 30],
       "attributes": {"2026": [{"AXElementToken": true, "AXElementPid": 4201, "AXElementID": 10}]}},
      {"id": 2, "label": "Rui", "traits": 17179869184, "frame": [0, 100, 100, 30],
       "attributes": {"2026": [{"AXElementToken": true, "AXElementPid": 4201, "AXElementID": 10}]}},
      {"id": 3, "label": "41", "traits": 17179869184, "frame": [100, 100, 100, 30],
       "attributes": {"2026": [{"AXElementToken": true, "AXElementPid": 4201, "AXElementID": 11}]}}]})");
    ASSERT_NE(app, nullptr);
    auto sameColumn = SPTOutputRequest::createRequest();
    auto otherColumn = SPTOutputRequest::createRequest();
    // Both start with the opposite of the expected result, so a call that did not take place
    // cannot pass unnoticed.
    bool same = true, other = false;
    onThread([&] {
        same = A::headers(m(), element(app, 2), element(app, 1), *sameColumn);
        other = A::headers(m(), element(app, 3), element(app, 2), *otherColumn);
    });
    EXPECT_FALSE(same);
    EXPECT_TRUE(sameColumn->elementHeadersForOutput().empty());
    EXPECT_TRUE(other);
    auto headers = otherColumn->elementHeadersForOutput();
    ASSERT_EQ(headers.size(), 1u);
    // The request holds its headers as std::any, so the exact pointer type has to be named;
    // any_cast throws if something else was stored.
    auto header = std::any_cast<SPTElementPtr>(headers[0]);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->label(), std::optional<std::string>("Age"));
}

// ---- labels into photo and video metadata -----------------------------------------------------------

class SPTCurrentLabelTest : public SPTCurrentTest {
protected:
    // Creates a real file under the test's media folder, as fs::canonical, used on the returned
    // path, fails for one that does not exist. The stream is a temporary and closes at the end of
    // its statement, so the content is on disk when the path is returned.
    fs::path mediaFile(const std::string& name) {
        const fs::path file = kestros::media::mediaFolder() / "DCIM" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "media";
        return file;
    }
    // Serves an application with one image whose attribute 2020 holds the URL. The text is pasted
    // into the JSON unescaped, so it must not contain quotes or backslashes. Null is returned if
    // the application could not be served, which the tests check before going on.
    SPTElementPtr mediaElement(const std::string& url) {
        const std::string json = R"({"bundleIdentifier": "com.kestros.photos", "elements": [
          {"id": 1, "label": "Photo", "traits": ["image"], "frame": [0, 40, 100, 100],
           "attributes": {"2020": ")" + url + R"("}}]})";
        auto app = serve(json);
        return app ? element(app, 1) : nullptr;
    }
    // Labelling has two steps that depend on order: the first takes note of the current element,
    // the second delivers the text for it. The photo must already be current, since no element is
    // passed in.
    void label(const std::string& text) {
        onThread([&] {
            A::labelElement(m());
            A::labelAccepted(m(), kestros::plist::Value(text));
        });
    }
};

// The extension is compared without regard to case, so "MOV" is treated as video. The description
// is read back through the canonical path, with symbolic links resolved, and the single record
// shows that one label leads to one write.
TEST_F(SPTCurrentLabelTest, AnUpperCaseMovExtensionWritesTheVideoDescription) {
    kestros::media::clearRecordedWrites();
    const fs::path file = mediaFile("clip.MOV");
    auto photo = mediaElement("file:///var/mobile/Media/DCIM/clip.MOV");
    ASSERT_NE(photo, nullptr);
    setCurrent(photo);
    label("The harbour at dusk");
    EXPECT_EQ(kestros::media::readDescription(fs::canonical(file)), std::optional<std::string>("The harbour at dusk"));
    auto writes = kestros::media::recordedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, kestros::media::MediaKind::kVideo);
    EXPECT_TRUE(writes[0].written);
}

// The same path as for the video, but the extension selects the image kind, so the kind in the
// record is the point of this test.
TEST_F(SPTCurrentLabelTest, AJpegGetsTheImageDescription) {
    kestros::media::clearRecordedWrites();
    const fs::path file = mediaFile("IMG_0001.jpeg");
    auto photo = mediaElement("file:///var/mobile/Media/DCIM/IMG_0001.jpeg");
    ASSERT_NE(photo, nullptr);
    setCurrent(photo);
    label("Two gulls");
    EXPECT_EQ(kestros::media::readDescription(fs::canonical(file)), std::optional<std::string>("Two gulls"));
    auto writes = kestros::media::recordedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, kestros::media::MediaKind::kImage);
}

// The two ".." steps undo DCIM and then Media, so the URL ends up at
// /var/mobile/Library/Preferences/x.mov. The attempt is still recorded, with written left false,
// and no metadata file appears beside the target. The ordinary clip exists only to have the media
// folder in place.
TEST_F(SPTCurrentLabelTest, AURLLeadingOutOfTheMediaFolderIsNotWritten) {
    kestros::media::clearRecordedWrites();
    mediaFile("clip.mov");
    auto photo = mediaElement("file:///var/mobile/Media/DCIM/../../Library/Preferences/x.mov");
    ASSERT_NE(photo, nullptr);
    setCurrent(photo);
    label("Not here");
    auto writes = kestros::media::recordedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_FALSE(writes[0].written);
    EXPECT_FALSE(fs::exists(root() / "var/mobile/Library/Preferences/x.mov.metadata.plist"));
}

// The reset comes between the two steps of labelling. The text that follows then finds no element,
// and unlike a refused write it leaves no record at all.
TEST_F(SPTCurrentLabelTest, TheScreenLockForgetsTheElementBeingLabelled) {
    kestros::media::clearRecordedWrites();
    mediaFile("clip.mov");
    auto photo = mediaElement("file:///var/mobile/Media/DCIM/clip.mov");
    ASSERT_NE(photo, nullptr);
    setCurrent(photo);
    onThread([&] {
        A::labelElement(m());
        A::resetLabel(m());
        // The text entered after the lock has no element to go to.
        A::labelAccepted(m(), kestros::plist::Value(std::string("Too late")));
    });
    EXPECT_TRUE(kestros::media::recordedWrites().empty());
}

// A text file is neither image nor video, so its label never becomes a write: the record stays
// empty, without even a failed attempt.
TEST_F(SPTCurrentLabelTest, OtherExtensionsAreNotWrittenAsMetadata) {
    kestros::media::clearRecordedWrites();
    auto photo = mediaElement("file:///var/mobile/Media/DCIM/notes.txt");
    ASSERT_NE(photo, nullptr);
    setCurrent(photo);
    label("Notes");
    EXPECT_TRUE(kestros::media::recordedWrites().empty());
}

}  // namespace
}  // namespace spokeltouch::currenttest
