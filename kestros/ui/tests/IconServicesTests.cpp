// The icon service's masks and sizes, and the address book with its monogram renderer.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ContactMonogram.h"
#include "kestros/ui/IconServices.h"

namespace kestros::ui {
namespace {

// The image has scale 2, so w and h are pixels and its size in points is half of them.
ImagePtr solid(int w, int h, uint32_t color) { return Image::fromSurface(Surface::make(w, h, color), 2); }

TEST(IconServicesTest, IconsTakeTheVariantsSizeAndShape) {
    struct Case {
        uint32_t variant;
        int side;  // pixels at scale 2
        bool round;
    } cases[] = {{38, 48, true}, {41, 55, false}, {44, 196, true}, {51, 80, false}};
    for (const auto& c : cases) {
        // The source is 10 by 20, neither square nor of the expected size, so the side of the icon
        // can only come from the variant.
        auto icon = IconServices::createIconForImage(solid(10, 20, 0xFF00FF00), c.variant, 0, 2);
        ASSERT_TRUE(icon) << c.variant;
        EXPECT_EQ(icon->surface().width, c.side) << c.variant;
        EXPECT_EQ(icon->surface().height, c.side) << c.variant;
        // The centre is the picture; a round icon's corner is empty, a square one's just inside
        // the corner rounding too, but its edge midpoints are filled.
        EXPECT_EQ(icon->surface().at(c.side / 2, c.side / 2), 0xFF00FF00u);
        EXPECT_EQ(icon->surface().at(0, 0), 0u) << c.variant;
        // The outline may be blended at the edge, so this asks only that something was painted.
        const uint32_t mid = icon->surface().at(c.side / 2, 0);
        EXPECT_NE(mid, 0u) << c.variant;
        // On the diagonal a circle starts about 14.6 percent in from the corner. A point 12
        // percent in is therefore outside a round icon, yet already past the corner rounding of a
        // square one.
        const int diag = int(c.side * 0.12);
        EXPECT_EQ(icon->surface().at(diag, diag) == 0, c.round) << c.variant;
    }
}

TEST(IconServicesTest, AnUnknownVariantKeepsThePictureAndNoPictureGivesNone) {
    auto picture = solid(7, 9, 0xFF123456);
    // Pointers are compared here: the very same image comes back, not a copy of it.
    EXPECT_EQ(IconServices::createIconForImage(picture, 42, 0, 2), picture);
    EXPECT_EQ(IconServices::createIconForImage(nullptr, 38, 0, 2), nullptr);
    // Three bytes are no bitmap, and that is reported as an error result.
    EXPECT_FALSE(IconServices::imageForCachedBitmap({1, 2, 3}, 2).ok());
}

class AddressBookTest : public kestros::testing::DeviceTest {};

TEST_F(AddressBookTest, PeopleAreFoundByRecordAndOpeningCanFail) {
    // The people are set on the class, not on a book, so this comes before the book is opened.
    AddressBook::setPeople({{7, "Ada", "Quill"}});
    auto book = AddressBook::create();
    ASSERT_TRUE(book.ok());
    EXPECT_EQ((*book)->personWithRecordID(7)->firstName, "Ada");
    // An unknown record gives an empty result, which must be tested before it is dereferenced.
    EXPECT_FALSE((*book)->personWithRecordID(8));
    // This makes later openings fail, so it comes last in the test.
    AddressBook::setOpenError(Error(kAddressBookErrorDomain, 1, "no database"));
    EXPECT_FALSE(AddressBook::create().ok());
}

TEST_F(AddressBookTest, MonogramsHaveTheDiameterAndTellAPersonFromTheSilhouette) {
    // The diameter of 27.5 points at the 2x screen gives images 55 pixels wide.
    ContactMonogrammer m(4, 27.5);
    auto person = m.monogramForPerson({7, "Ada", "Quill"});
    auto none = m.silhouetteMonogram();
    EXPECT_EQ(person->surface().width, 55);
    EXPECT_EQ(none->surface().width, 55);
    // Column 27 is the middle of 55, and row 10 is high enough to hit the disc's fill, whose
    // colour tells the two kinds apart.
    EXPECT_EQ(none->surface().at(27, 10), ContactMonogrammer::kSilhouetteColor);
    EXPECT_EQ(person->surface().at(27, 10), ContactMonogrammer::kPersonColor);
}

}  // namespace
}  // namespace kestros::ui
