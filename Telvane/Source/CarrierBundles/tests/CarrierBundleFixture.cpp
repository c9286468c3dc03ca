/*
 * Makes and signs the carrier bundles that tests match against, and wraps the device root's file
 * operations in a recorder that can fail chosen calls. SetUp() puts the recorder in place and
 * trusts signer() before a test makes its first bundle. TearDown() takes the recorder out again
 * before the base class cleans up.
 */
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"

#include <filesystem>

#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/FolderSignature.h"

namespace fs = std::filesystem;
namespace plist = kestros::plist;
using kestros::security::Key;

namespace cbtest {

int RecordingFileOps::linkBundle(const std::string& target, const std::string& linkPath, const std::string& domain) {
    // The call is recorded before fail is asked, so a refused operation is listed too and the
    // predicate sees the same text as the test. On refusal EIO is returned and the real operation
    // is not run.
    calls.push_back("link " + linkPath + " -> " + target + " [" + domain + "]");
    if (fail && fail(calls.back())) return EIO;
    return real_->linkBundle(target, linkPath, domain);
}
int RecordingFileOps::removePath(const std::string& path, const std::string& domain) {
    calls.push_back("remove " + path);
    if (fail && fail(calls.back())) return EIO;
    return real_->removePath(path, domain);
}
int RecordingFileOps::copyFile(const std::string& from, const std::string& to, const std::string& name) {
    // The text holds the name alone, so a predicate cannot tell copies apart by their folders.
    calls.push_back("copy " + name);
    if (fail && fail(calls.back())) return EIO;
    return real_->copyFile(from, to, name);
}

void CarrierBundleTest::SetUp() {
    DeviceTest::SetUp();
    ops_ = std::make_shared<RecordingFileOps>();
    setMobileFileOpsForTesting(ops_);
    ASSERT_TRUE(kestros::security::folder::trustKey(kCarrierBundleTrustSet, "test", signer()));
    fs::create_directories(systemLocation());
    fs::create_directories(userLocation());
}

void CarrierBundleTest::TearDown() {
    setMobileFileOpsForTesting(nullptr);
    DeviceTest::TearDown();
}

const Key& CarrierBundleTest::signer() {
    // Made once per process because generating an RSA key is slow, and never deleted, so no
    // destructor runs at exit.
    static const Key* key = new Key(*Key::generateRsa(2048));
    return *key;
}
// SetUp() does not add this key to the trust set, so a bundle signed with it has a signature but
// no trusted signer.
const Key& CarrierBundleTest::stranger() {
    static const Key* key = new Key(*Key::generateEcP256());
    return *key;
}

std::string CarrierBundleTest::systemLocation() const { return CarrierBundleManager::systemLocationPath(); }
std::string CarrierBundleTest::userLocation() const { return CarrierBundleManager::userLocationPath(); }

void CarrierBundleTest::writePlist(const std::string& path, const plist::Value& value) {
    fs::create_directories(fs::path(path).parent_path());
    // A failed assertion leaves this method alone; makeBundle() still carries on to its next step.
    ASSERT_TRUE(plist::writeFile(path, value, plist::Format::Xml).ok()) << path;
}

std::string CarrierBundleTest::makeBundle(const std::string& location, const std::string& name,
                                          const std::string& identifier, const std::string& version,
                                          const plist::Value& carrier, const Key* key) {
    const std::string dir = (fs::path(location) / name).string();
    fs::create_directories(dir);
    writePlist(dir + "/Info.plist", plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(identifier)},
                                                              {"CFBundleVersion", plist::Value(version)}}));
    writePlist(dir + "/carrier.plist", carrier);
    // Signing comes last because the signature covers the folder as it is now. A test that adds or
    // changes a file afterwards must sign the folder again. A null key leaves the bundle unsigned.
    if (key) {
        EXPECT_TRUE(kestros::security::folder::sign(dir, *key));
    }
    return dir;
}

}  // namespace cbtest
