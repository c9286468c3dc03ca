// An attachment image a publisher posts: any bytes either compose into a thumbnail of the size
// the observer's constraints give, or are refused with an error.
#include "FuzzSupport.h"
#include "kestros/postrel/AttachmentComposer.h"
#include "kestros/ui/Surface.h"

using namespace kestros;

namespace {

// Asks for a small thumbnail, so that every input is cheap to draw.
struct Observing : postrel::PSTObserverDelegate {
    // The change callbacks stay empty because the harness calls composeAttachment directly and
    // posts no bulletin.
    void observerAddBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerModifyBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletinForFeed(postrel::PSTObserver&, const postrel::PSTBulletinPtr&, uint64_t) override {}
    void observerRemoveBulletin(postrel::PSTObserver&, const postrel::PSTBulletinPtr&) override {}
    void observerNoteInvalidatedBulletinIDs(postrel::PSTObserver&, const std::set<std::string>&) override {}
    void observerPurgeReferencesToBulletinID(postrel::PSTObserver&, const std::string&) override {}
    void observerNoteSectionParametersChanged(postrel::PSTObserver&, const postrel::PSTSectionParameters&,
                                              const std::string&) override {}
    // Answering true here and below makes the composer ask for the image and its size, which gives
    // the checks on the composed image something to examine.
    bool observerShouldFetchAttachmentImageBeforeBulletinDelivery(postrel::PSTObserver&) override { return true; }
    bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(postrel::PSTObserver&) override { return true; }
    std::optional<postrel::PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(
        postrel::PSTObserver&, int64_t) override {
        // 20 points at scale 2 make every thumbnail 40 pixels wide; only the height depends on the
        // input. A square image gives 40 x 40.
        postrel::PSTThumbnailSizeConstraints c;
        c.fixedWidth = 20;
        c.minAspectRatio = 2.0f / 3.0f;
        c.maxAspectRatio = 1.5f;
        c.thumbnailScale = 2;
        return c;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    // Both statics are built on the first run and reused. Holding the delegate here keeps it alive
    // for the whole process, and the lambda below can name it without a capture.
    static auto delegate = std::make_shared<Observing>();
    static auto observer = [] {
        auto o = std::make_shared<postrel::PSTObserver>();
        o->setDelegate(delegate);
        return o;
    }();
    auto composed = postrel::composeAttachment(*observer, 1, std::vector<uint8_t>(data, data + size), "k");
    if (!composed) {
        // A refusal is a normal outcome, but it must come as the composer's own error, not as one
        // passed up from a decoder.
        if (composed.error().domain() != postrel::kPSTAttachmentErrorDomain) fuzz::fail("an error of another domain");
        return 0;
    }
    if (!composed->image) fuzz::fail("composed without an image");
    auto drawn = ui::decodePNG(*composed->image);
    if (!drawn) fuzz::fail("the thumbnail does not decode");
    // Checks the decoded pixels against the reported geometry, so a wrong report and a wrong
    // drawing both show.
    if (drawn->width != 40 || drawn->width != composed->thumbnailPixelWidth || drawn->height != composed->thumbnailPixelHeight)
        fuzz::fail("the thumbnail has another size than its geometry");
    // Height is width over aspect ratio: 40 / 1.5 is 26.67, which may round down to 26, and 40 /
    // (2/3) is 60. A 1000 x 10 image is held to the first bound, a 10 x 1000 one to the second.
    if (drawn->height < 26 || drawn->height > 60) fuzz::fail("the thumbnail's aspect ratio is out of its bounds");
    return 0;
}
