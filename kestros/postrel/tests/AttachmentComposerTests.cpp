// The board's composing of an attachment: the thumbnail's size under the observer's constraints,
// what the thumbnail shows, and what the observer is asked and answers.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/postrel/AttachmentComposer.h"
#include "kestros/ui/Surface.h"

namespace kestros::postrel {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// An image whose left half is one colour and its right half another.
std::vector<uint8_t> halves(int w, int h, uint32_t left = kRed, uint32_t right = kBlue) {
    auto s = ui::Surface::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.pixels[size_t(y) * size_t(w) + size_t(x)] = x < w / 2 ? left : right;
    auto png = ui::encodePNG(s);
    // A failed encoding gives an empty vector, which then shows up as a failure in the test that
    // uses it.
    return png ? *png : std::vector<uint8_t>{};
}

// A width of 152 points at scale 2 makes 304 pixels, and the height may run from 152 / 1.5 to 152
// * 1.5 points.
PSTThumbnailSizeConstraints watchConstraints() {
    PSTThumbnailSizeConstraints c;
    c.fixedWidth = 152;
    c.minAspectRatio = 2.0f / 3.0f;
    c.maxAspectRatio = 1.5f;
    c.thumbnailScale = 2;
    return c;
}

TEST(AttachmentComposerTest, TheThumbnailTakesTheFixedWidthAndABoundedAspectRatio) {
    // Starts from the usual constraints and alters one thing, so each case shows the effect of
    // that change alone.
    auto with = [](auto change) {
        auto c = watchConstraints();
        change(c);
        return std::optional<PSTThumbnailSizeConstraints>(c);
    };
    // Sizes are in points, pw and ph in pixels. For 120 by 100 the ratio 1.2 is within the bounds:
    // 152 / 1.2 is about 126.67 points, doubled and rounded to 253 pixels. For 200 by 100 the
    // ratio 2 is held at 1.5: about 101.33 points, or 203 pixels. Without a fixed width, 100
    // pixels at scale 2 make 50 points.
    struct Case {
        const char* name;
        int w, h;
        std::optional<PSTThumbnailSizeConstraints> constraints;
        PSTSize size;
        int pw, ph;
    } cases[] = {
        {"no constraints: the image as it is", 100, 50, std::nullopt, {100, 50}, 100, 50},
        {"square", 100, 100, watchConstraints(), {152, 152}, 304, 304},
        {"wide, held at 3:2", 200, 100, watchConstraints(), {152, 152 / 1.5}, 304, 203},
        {"tall, held at 2:3", 50, 200, watchConstraints(), {152, 152 * 1.5}, 304, 456},
        {"within the bounds", 120, 100, watchConstraints(), {152, 152 / 1.2}, 304, 253},
        {"no fixed width: the image's own at the scale", 100, 50, with([](auto& c) { c.fixedWidth = 0; }), {50, 50 / 1.5}, 100, 67},
        {"bounds the wrong way round are ignored", 200, 100,
         with([](auto& c) { std::swap(c.minAspectRatio, c.maxAspectRatio); }), {152, 76}, 304, 152},
        {"no usable scale counts as 1", 100, 100, with([](auto& c) { c.thumbnailScale = NAN; }), {152, 152}, 152, 152},
        {"a huge width keeps its points with fewer pixels", 100, 100, with([](auto& c) { c.fixedWidth = 5000; }),
         {5000, 5000}, kPSTMaxThumbnailPixels, kPSTMaxThumbnailPixels},
        {"an image without pixels", 0, 10, watchConstraints(), {0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        // Puts the case's name into any failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        auto g = thumbnailGeometryForImage(c.w, c.h, c.constraints);
        EXPECT_DOUBLE_EQ(g.size.width, c.size.width);
        EXPECT_NEAR(g.size.height, c.size.height, 1e-4);  // the bounds are single-precision
        EXPECT_EQ(g.pixelWidth, c.pw);
        EXPECT_EQ(g.pixelHeight, c.ph);
    }
}

// An observer that answers like the shell's bulletin manager unless told otherwise, and notes
// what it was asked.
struct Composing : PSTObserverDelegate {
    void observerAddBulletin(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerModifyBulletin(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(PSTObserver&, const PSTSectionParameters&, const std::string&) override {}
    bool observerShouldFetchAttachmentImageBeforeBulletinDelivery(PSTObserver&) override { return wantsImage; }
    bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(PSTObserver&) override { return wantsSize; }
    // Type 0 stands for an attachment without constraints; the other types get the watch's. The
    // question is logged either way.
    std::optional<PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(PSTObserver&,
                                                                                                  int64_t type) override {
        asked.push_back("constraints " + std::to_string(type));
        if (type == 0) return std::nullopt;
        return watchConstraints();
    }
    PSTSize observerComposedAttachmentSize(PSTObserver&, int64_t type, double w, double h, const std::string& key) override {
        asked.push_back("size " + std::to_string(type) + " " + key);
        if (w <= 0 || h <= 0) return {0, 0};
        // One point taller than asked, so a test can tell the observer's size from the thumbnail's
        // own.
        return {w, h + 1};
    }
    PSTAttachmentData observerComposedAttachmentImage(PSTObserver&, int64_t type, const PSTAttachmentData& thumbnail,
                                                      const std::string& key) override {
        asked.push_back("image " + std::to_string(type) + " " + key);
        thumbnailSeen = thumbnail;
        // Hands back the very thumbnail it was given, so a test can compare the two directly; null
        // plays an observer that fails to make an image.
        return makesImage ? thumbnail : nullptr;
    }
    bool wantsImage = true, wantsSize = true, makesImage = true;
    // Questions in the order they came, with type and key, so tests check the sequence as well as
    // the content.
    std::vector<std::string> asked;
    PSTAttachmentData thumbnailSeen;
};

// Each test gets a fresh observer and delegate. The fixture holds the delegate for the whole test,
// and SetUp connects the two before the test body runs.
class ComposeTest : public ::testing::Test {
protected:
    void SetUp() override { observer_->setDelegate(delegate_); }
    std::shared_ptr<PSTObserver> observer_ = std::make_shared<PSTObserver>();
    std::shared_ptr<Composing> delegate_ = std::make_shared<Composing>();
};

TEST_F(ComposeTest, AWideImageIsCutToTheThumbnailAndTheObserverGivesImageAndSize) {
    auto composed = composeAttachment(*observer_, 1, halves(300, 100), "b-555");
    ASSERT_TRUE(composed) << composed.error().description();
    // The constraints come first because the thumbnail depends on them; the image is asked for
    // before the size.
    EXPECT_EQ(delegate_->asked, (std::vector<std::string>{"constraints 1", "image 1 b-555", "size 1 b-555"}));
    EXPECT_EQ(composed->type, 1);
    EXPECT_EQ(composed->key, "b-555");
    // The image's ratio of 3 is held at 1.5, which gives 152 by about 101.33 points and, at scale
    // 2, the 304 by 203 pixels checked below.
    EXPECT_EQ(composed->thumbnailSize, (PSTSize{152, 152 / 1.5}));
    // The extra point shows that this size came from the observer.
    EXPECT_EQ(composed->size, (PSTSize{152, 152 / 1.5 + 1}));
    ASSERT_TRUE(composed->image);
    EXPECT_EQ(composed->image, delegate_->thumbnailSeen);
    auto drawn = ui::decodePNG(*composed->image);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 304);
    EXPECT_EQ(drawn->height, 203);
    // Cut at both sides, not squeezed: the two halves still meet in the middle.
    EXPECT_EQ(drawn->at(2, 100), kRed);
    // The middle is at column 152. Columns 140 and 164 lie 12 pixels to either side, clear of any
    // blending where the colours meet.
    EXPECT_EQ(drawn->at(140, 100), kRed);
    EXPECT_EQ(drawn->at(164, 100), kBlue);
    EXPECT_EQ(drawn->at(301, 100), kBlue);
}

TEST_F(ComposeTest, AnObserverThatWantsNothingBeforeDeliveryGetsTheThumbnailAsItIs) {
    delegate_->wantsImage = delegate_->wantsSize = false;
    auto composed = composeAttachment(*observer_, 0, halves(40, 20), "k");
    ASSERT_TRUE(composed);
    // The constraints are still asked for, as the thumbnail is needed even when the observer wants
    // neither image nor size.
    EXPECT_EQ(delegate_->asked, (std::vector<std::string>{"constraints 0"}));
    // With no constraints for type 0 the thumbnail keeps the image's 40 by 20, and that also
    // serves as the composed size.
    EXPECT_EQ(composed->size, (PSTSize{40, 20}));
    auto drawn = ui::decodePNG(*composed->image);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 40);
}

// Each failure is told apart by its code within one error domain. The observer case uses a good
// image, so only the missing result can cause the error.
TEST_F(ComposeTest, WhatCannotBeComposedIsNamed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool makesImage;
        int code;
    } cases[] = {
        {"no image at all", {'h', 'e', 'l', 'l', 'o'}, true, kPSTAttachmentNotAnImage},
        {"a cut-off image", [] {
             auto p = halves(40, 20);
             // Half the bytes keep the start of a real PNG but lose its end, so recognising the
             // beginning of the format is not enough to pass.
             p.resize(p.size() / 2);
             return p;
         }(), true, kPSTAttachmentNotAnImage},
        {"the observer makes no image", halves(40, 20), false, kPSTAttachmentNoComposedImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->makesImage = c.makesImage;
        auto composed = composeAttachment(*observer_, 1, c.image, "k");
        ASSERT_FALSE(composed);
        EXPECT_EQ(composed.error().domain(), kPSTAttachmentErrorDomain);
        EXPECT_EQ(composed.error().code(), c.code);
    }
    // This observer has no delegate. The image is a good one, so the error can only come from
    // having nobody to ask.
    PSTObserver alone;
    auto composed = composeAttachment(alone, 1, halves(40, 20), "k");
    ASSERT_FALSE(composed);
    EXPECT_EQ(composed.error().code(), kPSTAttachmentNoObserver);
}

}  // namespace
}  // namespace kestros::postrel
