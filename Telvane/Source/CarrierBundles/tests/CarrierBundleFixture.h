#pragma once
// A device root with carrier bundles the test makes and signs itself, and the mobile file
// operations acting directly in that root (or a recorder that can fail them).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "kestros/plist/Value.h"
#include "kestros/security/Key.h"
#include "kestros/testing/DeviceTest.h"

namespace cbtest {

// Records every operation and fails those the test names.
class RecordingFileOps : public MobileFileOps {
public:
    int linkBundle(const std::string& target, const std::string& linkPath, const std::string& domain) override;
    int removePath(const std::string& path, const std::string& domain) override;
    int copyFile(const std::string& sourceDirectory, const std::string& destinationDirectory,
                 const std::string& name) override;
    std::vector<std::string> calls;  // "link <link> -> <target> [domain]", "remove <path>", "copy <name>"
    std::function<bool(const std::string& call)> fail;

private:
    std::shared_ptr<MobileFileOps> real_ = makeDeviceRootFileOps();
};

class CarrierBundleTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static const kestros::security::Key& signer();
    static const kestros::security::Key& stranger();

    std::string systemLocation() const;
    std::string userLocation() const;
    // Makes <location>/<name> with Info.plist and carrier.plist; signed by signer() unless told.
    std::string makeBundle(const std::string& location, const std::string& name, const std::string& identifier,
                           const std::string& version, const kestros::plist::Value& carrier,
                           const kestros::security::Key* key = &signer());
    void writePlist(const std::string& path, const kestros::plist::Value& value);

    std::shared_ptr<RecordingFileOps> ops_;
};

}  // namespace cbtest
