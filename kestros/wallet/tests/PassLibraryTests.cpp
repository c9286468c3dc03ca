/*
 * Feeds a table of inputs through the shared library in order, then looks at the stored files once
 * at the end. The rows build on each other: what earlier rows wrote is still there for later ones
 * and for the final count.
 */
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/wallet/PassLibrary.h"

namespace kestros::wallet {
namespace {

class PassLibraryTest : public kestros::testing::DeviceTest {};

TEST_F(PassLibraryTest, PassPackagesAreKeptOnceAndOtherDataIsRefused) {
    struct Case {
        std::vector<uint8_t> data;
        bool added;
        std::optional<int64_t> error;
    } cases[] = {
        {{'P', 'K', 3, 4, 'a'}, true, std::nullopt},
        {{'P', 'K', 3, 4, 'a'}, true, std::nullopt},  // the same pass again
        {{'P', 'K', 3, 4, 'b'}, true, std::nullopt},
        {{'P', 'K', 3}, false, kPassLibraryErrorInvalidData},
        {{'{', '}'}, false, kPassLibraryErrorInvalidData},
        {{}, false, kPassLibraryErrorInvalidData},
    };
    for (const auto& c : cases) {
        std::optional<Error> error;
        bool added = false, called = false;
        PassLibrary::sharedInstance().addPassData(c.data, [&](const std::optional<Error>& e, bool a) {
            error = e;
            added = a;
            called = true;
        });
        // Checked before the other expectations, so that a completion that never ran is not judged
        // by the initial values of added and error.
        ASSERT_TRUE(called);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(error ? std::optional<int64_t>(error->code()) : std::nullopt, c.error);
    }
    // Three accepted rows leave two files, because the two rows ending in 'a' hash to the same
    // name.
    const auto passes = PassLibrary::sharedInstance().passes();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].parent_path(), root() / "var/mobile/Library/Passes/Cards");
}

}  // namespace
}  // namespace kestros::wallet
