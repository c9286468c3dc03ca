// kestrosctl bulletin against a board served in this process: what reaches the board, what the
// list prints, and how a wrong bulletin or a missing board is named.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

namespace {

using kestros::plist::Value;

// Runs the bulletin commands against a board server in the same process and judges them by a later
// list, the shared section mapper or the composed image read back from disk. Setup clears the
// mapper and entitles this process, but does not start the board. A test calls serve() itself,
// after it has prepared observer_ or after it has tried a command with no board to answer.
// Posting, listing and withdrawing then all work on the state of that one server.
class BulletinCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The mapper is shared by the whole process, so it is emptied before and after each test;
        // otherwise a mapping made by one test would still be found by the next.
        kestros::postrel::TidrelSectionIdentifierMapper::shared().removeAllMappings();
        // The command runs in this process, so it is the test itself that needs the entitlement.
        // The last test replaces it with an empty one to be refused.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::postrel::kPSTBoardServiceName, Value(true)}})));
    }
    void TearDown() override {
        // The server is dropped before the mapper is emptied and the base fixture takes the device
        // down, as it works on both.
        server_.reset();
        kestros::postrel::TidrelSectionIdentifierMapper::shared().removeAllMappings();
        ThreadedDeviceTest::TearDown();
    }
    // Kept out of SetUp so that a test can choose the moment. A failed ASSERT returns from this
    // helper only, so the calling test would go on without a board.
    void serve() {
        server_ = kestros::postrel::PSTBoardServer::start(observer_);
        ASSERT_TRUE(server_);
    }
    struct Run {
        int status;
        std::string out, err;
    };
    // Captures both streams around the command and returns them with the status, so results of
    // several runs can be held side by side.
    Run run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runBulletin(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {status, out, ::testing::internal::GetCapturedStderr()};
    }
    // Made with the fixture, before a server exists, so that a delegate and a feed can be set on
    // it ahead of serve().
    std::shared_ptr<kestros::postrel::PSTObserver> observer_ = std::make_shared<kestros::postrel::PSTObserver>();
    std::shared_ptr<kestros::postrel::PSTBoardServer> server_;
};

TEST_F(BulletinCommandTest, PostsMapsListsAndWithdraws) {
    serve();
    const std::string chat = R"({"bulletinID":"b-555","sectionID":"com.example.chat","publisherMatchID":"m-1","title":"Juno"})";
    EXPECT_EQ(run({"post", chat}).status, 0);
    EXPECT_EQ(run({"post", R"({"bulletinID":"a-555","sectionID":"com.example.chat"})", "--feed", "1"}).status, 0);
    auto listed = run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // "b-555" was posted first and is printed second, so the list does not follow the order of
    // posting.
    EXPECT_EQ(listed.out, "a-555\nb-555\n");
    EXPECT_EQ(run({"map", "com.example.chat", "com.example.mirror.chat", "chat"}).status, 0);
    // The command wrote to the mapper of this process, so the test can look it up directly: the
    // mirrored identifier leads back to the local one.
    auto m = kestros::postrel::TidrelSectionIdentifierMapper::shared().mappingWithMirroredSectionID("com.example.mirror.chat");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->localSectionID, "com.example.chat");
    // Withdrawing takes the same JSON text as posting; the list below shows that only this
    // bulletin went and its neighbour in the same section stayed.
    EXPECT_EQ(run({"withdraw", chat}).status, 0);
    EXPECT_EQ(run({"list"}).out, "a-555\n");
}

TEST_F(BulletinCommandTest, NamesWhatIsWrongAndSendsNothing) {
    serve();
    struct Case {
        kestrosctl::Args args;
        // The rows go from wrong words to wrong content. "{}" with the feed "many" gives the usage
        // and not "no bulletinID", so the options are judged before the bulletin's keys.
        const char* err;
    } cases[] = {
        {{}, "usage: kestrosctl bulletin"},
        {{"shout"}, "usage: kestrosctl bulletin"},
        {{"post"}, "usage: kestrosctl bulletin"},
        {{"post", "{}", "--feed", "many"}, "usage: kestrosctl bulletin"},
        {{"map", "", "com.example.mirror.chat", "chat"}, "usage: kestrosctl bulletin"},
        {{"post", "not json"}, "kestrosctl: bulletin: the bulletin is no JSON"},
        {{"post", R"({"sectionID":"com.example.chat"})"}, "kestrosctl: bulletin: no bulletinID"},
        {{"post", R"({"bulletinID":"c-1","sectionID":"com.example.chat","clearable":"yes"})"},
         "kestrosctl: bulletin: \"clearable\" is no boolean"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The last row had both identifiers and only a wrong type for "clearable"; an empty list shows
    // that such a bulletin is refused whole and not posted without the bad key.
    EXPECT_EQ(run({"list"}).out, "");
}

// The board composes with its observer; this one asks for a 40-point thumbnail at scale 2.
struct Composing : kestros::postrel::PSTObserverDelegate {
    using O = kestros::postrel::PSTObserver;
    void observerAddBulletin(O&, const kestros::postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerModifyBulletin(O&, const kestros::postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(O&, const kestros::postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletin(O&, const kestros::postrel::PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(O&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(O&, const std::string&) override {}
    void observerNoteSectionParametersChanged(O&, const kestros::postrel::PSTSectionParameters&, const std::string&) override {}
    bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(O&) override { return true; }
    std::optional<kestros::postrel::PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(O&, int64_t) override {
        kestros::postrel::PSTThumbnailSizeConstraints c;
        // The test image is 80 by 40, a ratio of 2, above the maximum of 1.5 set here. The ratio
        // is therefore held at 1.5, and a width of 40 gives a height of 40 / 1.5 = 26.6667 points.
        c.fixedWidth = 40;
        // The float literals matter: 2 / 3 in whole numbers would be 0 and leave no lower bound.
        c.minAspectRatio = 2.0f / 3.0f;
        c.maxAspectRatio = 1.5f;
        c.thumbnailScale = 2;
        return c;
    }
    kestros::postrel::PSTSize observerComposedAttachmentSize(O&, int64_t, double w, double h, const std::string&) override {
        // The extra point makes the composed size differ from the thumbnail size, so the printed
        // line shows which number came from the observer: 26.6667 becomes 27.6667.
        return {w, h + 1};
    }
};

TEST_F(BulletinCommandTest, PostsAnImageAttachmentAndReadsBackWhatTheBoardComposed) {
    auto delegate = std::make_shared<Composing>();
    // Delegate and feed are set before serve(), so the board finds them in place when the first
    // bulletin arrives.
    observer_->setDelegate(delegate);
    observer_->setObserverFeed(15);
    serve();
    const auto image = root() / "photo.png";
    // A real PNG is written because the command reads the attachment from a path. Its 2:1 shape is
    // chosen to exceed the allowed ratio.
    ASSERT_TRUE(kestros::ui::writePNG(kestros::ui::Surface::make(80, 40, 0xFF336699), image).ok());
    auto posted = run({"post", R"({"bulletinID":"p-555","sectionID":"com.example.chat"})", "--attachment", image.string(),
                       "--feed", "13"});
    EXPECT_EQ(posted.status, 0) << posted.err;
    drain();  // the board composes on its main queue
    const auto out = root() / "composed.png";
    auto shown = run({"attachment", "p-555", "--out", out.string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // 40 points wide, 2:1 held at 3:2, one point more in height as the observer sizes it.
    EXPECT_EQ(shown.out, "type 1 size 40x27.6667 thumbnail 40x26.6667 key p-555\n");
    auto composed = kestros::ui::readPNG(out);
    ASSERT_TRUE(composed) << composed.error().description();
    EXPECT_EQ(composed->width, 80);
    // At scale 2 the thumbnail's 26.6667 points are 53.33 pixels, stored as 53. The observer's
    // extra point is not in the image, which would then be 55 pixels high.
    EXPECT_EQ(composed->height, 53);

    // The rows cover an option without its value, an identifier that was never posted, a file that
    // was never written and an attachment given twice. "[1]" is valid JSON, so it gets past the
    // parser and is refused for its shape.
    struct Case {
        kestrosctl::Args args;
        const char* err;
    } cases[] = {
        {{"attachment"}, "usage: kestrosctl bulletin"},
        {{"attachment", "p-555", "--out"}, "usage: kestrosctl bulletin"},
        {{"attachment", "nothing-555"}, "kestrosctl: bulletin: no composed attachment for nothing-555"},
        {{"post", R"({"bulletinID":"q-1","sectionID":"com.example.chat"})", "--attachment", (root() / "none.png").string()},
         "kestrosctl: bulletin: cannot read the attachment"},
        {{"post", R"({"bulletinID":"q-1","sectionID":"com.example.chat"})", "--attachment", image.string(), "--attachment",
          image.string()},
         "usage: kestrosctl bulletin"},
        {{"post", "[1]", "--attachment", image.string()}, "kestrosctl: bulletin: a bulletin is a dictionary"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(BulletinCommandTest, WithoutTheBoardOrItsEntitlementItSaysSo) {
    // No server has been started yet, so this is the answer to a missing board, even though the
    // entitlement is still in place.
    auto r = run({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the board did not answer"), std::string::npos) << r.err;
    serve();
    // The entitlement is taken away only once the board is served, so the refusal below can come
    // from the entitlement alone and not from a missing board.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({})));
    r = run({"post", R"({"bulletinID":"b-1","sectionID":"com.example.chat"})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("com.quillon.postrel.board entitlement"), std::string::npos) << r.err;
}

}  // namespace
