// Folder signatures: a signed folder verifies against its trust set, and a foreign signer, a
// changed, added or removed file, or a missing or broken signature does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "kestros/security/FolderSignature.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::security;
namespace fs = std::filesystem;

namespace {

class FolderSignatureTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        bundle_ = root() / "Example.bundle";
        fs::create_directories(bundle_ / "sub");
        std::ofstream(bundle_ / "Info.plist") << "info";
        std::ofstream(bundle_ / "carrier.plist") << "carrier";
        std::ofstream(bundle_ / "sub" / "x.txt") << "x";
    }
    static const Key& signer() {
        static const Key* k = new Key(*Key::generateRsa(2048));
        return *k;
    }
    static const Key& stranger() {
        static const Key* k = new Key(*Key::generateEcP256());
        return *k;
    }
    fs::path bundle_;
};

TEST_F(FolderSignatureTest, SignedFolderVerifiesOnlyAgainstItsSigner) {
    ASSERT_TRUE(folder::trustKey("CarrierBundleSigners", "root", signer()));
    EXPECT_EQ(folder::verify(bundle_, "CarrierBundleSigners"), folder::Verdict::NotSigned);
    ASSERT_TRUE(folder::sign(bundle_, signer()));
    EXPECT_EQ(folder::verify(bundle_, "CarrierBundleSigners"), folder::Verdict::Valid);
    EXPECT_EQ(folder::verify(bundle_, "OtherSet"), folder::Verdict::Untrusted);

    ASSERT_TRUE(folder::sign(bundle_, stranger()));
    EXPECT_EQ(folder::verify(bundle_, "CarrierBundleSigners"), folder::Verdict::Untrusted);
    ASSERT_TRUE(folder::trustKey("CarrierBundleSigners", "second", stranger()));
    EXPECT_EQ(folder::verify(bundle_, "CarrierBundleSigners"), folder::Verdict::Valid);
}

TEST_F(FolderSignatureTest, AnyChangeAfterSigningIsRefused) {
    const Key keys[] = {signer()};
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        folder::Verdict expected;
    };
    const Case cases[] = {
        {"changed file", [](const fs::path& b) { std::ofstream(b / "carrier.plist") << "other"; }, folder::Verdict::Modified},
        {"added file", [](const fs::path& b) { std::ofstream(b / "new.plist") << "n"; }, folder::Verdict::Modified},
        {"removed file", [](const fs::path& b) { fs::remove(b / "sub" / "x.txt"); }, folder::Verdict::Modified},
        {"added link", [](const fs::path& b) { fs::create_symlink("/etc", b / "l"); }, folder::Verdict::Modified},
        {"broken signature",
         [](const fs::path& b) { std::ofstream(b / folder::kSignatureFile) << "garbage"; }, folder::Verdict::Malformed},
        {"signature removed", [](const fs::path& b) { fs::remove(b / folder::kSignatureFile); }, folder::Verdict::NotSigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder::sign(bundle_, signer()));
        ASSERT_EQ(folder::verify(bundle_, keys), folder::Verdict::Valid);
        c.change(bundle_);
        EXPECT_EQ(folder::verify(bundle_, keys), c.expected);
        fs::remove(bundle_ / "new.plist");
        fs::remove(bundle_ / "l");
        std::ofstream(bundle_ / "carrier.plist") << "carrier";
        std::ofstream(bundle_ / "sub" / "x.txt") << "x";
    }
    EXPECT_EQ(folder::verify(root() / "missing.bundle", keys), folder::Verdict::Unreadable);
}

}  // namespace
