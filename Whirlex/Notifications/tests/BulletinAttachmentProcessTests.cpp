// A program posting a bulletin with an image to the running shell's board: the board composes the
// attachment with the shell's bulletin manager before the shell hears of the bulletin, and the
// poster reads back what was composed: the manager's size (its width, one point more in height)
// and the thumbnail drawn at the fixed width with the aspect ratio held between 2:3 and 3:2.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Notifications/tests/BoardProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

namespace {

using namespace kestros;

class BulletinAttachmentProcessTest : public whirlextest::BoardProcessTest {
protected:
    // The board's answer for a bulletin's composed attachment; null when it did not answer.
    plist::Value composed(const std::string& id) {
        return ask<&I::copyComposedAttachment, plist::Value>(id).value_or(plist::Value());
    }
};

TEST_F(BulletinAttachmentProcessTest, TheShellsBoardComposesAPostedImageWithTheBulletinManager) {
    startShell();
    connect();
    auto wide = ui::encodePNG(ui::Surface::make(300, 100, 0xFF2266AA));
    ASSERT_TRUE(wide);
    auto bulletin = [](const char* id, plist::Bytes image) {
        return plist::Value::dictionary({{"bulletinID", plist::Value(id)},
                                         {"sectionID", plist::Value("com.example.photos")},
                                         {"title", plist::Value("Juno Park")},
                                         {"attachment", plist::Value::data(std::move(image))}});
    };
    board_->remoteObjectProxy<I>().call<&I::publishBulletin>(bulletin("photo-555", *wide), uint64_t(13));
    board_->remoteObjectProxy<I>().call<&I::publishBulletin>(bulletin("junk-555", plist::Bytes{'j', 'u', 'n', 'k'}),
                                                             uint64_t(13));
    plist::Value a;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        a = composed("photo-555");
        if (a.getData("image")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(a.getData("image")) << output();
    const double width = a.getDouble("thumbnailWidth").value_or(0), height = a.getDouble("thumbnailHeight").value_or(0);
    EXPECT_GT(width, 0);
    EXPECT_NEAR(height, width / 1.5, 1e-6) << "3:1 held at 3:2";
    EXPECT_EQ(a.getDouble("width"), width);
    EXPECT_EQ(a.getDouble("height"), height + 1);
    EXPECT_EQ(a.getInt("type"), 1);
    auto image = ui::decodePNG(*a.getData("image"));
    ASSERT_TRUE(image);
    EXPECT_GE(image->width, int(width)) << "drawn at the screen's scale";
    EXPECT_EQ(image->at(image->width / 2, image->height / 2), 0xFF2266AAu);
    // What is no image is dropped; its bulletin came all the same.
    EXPECT_EQ(composed("junk-555"), plist::Value::dictionary({})) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
