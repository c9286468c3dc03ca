// The daemon's bag follows its file: the identity server writes the bag after the daemon started,
// replaces it when it starts again, and a hand may edit it in place; every lookup sees the file as
// it is now, without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "keyvard/Daemon/KeyvardURLBag.h"

namespace keyvard {
namespace {

namespace acct = kestros::account;
namespace fs = std::filesystem;
using kestros::plist::Value;

using KeyvardURLBagTest = kestros::testing::DeviceTest;

std::string bagText(const std::string& url) {
    auto xml = kestros::plist::encodeXml(Value::dictionary({{acct::VRLURLBagKeyBasicAuthURL, Value(url)}}));
    return xml ? std::string(xml->begin(), xml->end()) : std::string();
}

TEST_F(KeyvardURLBagTest, EachLookupSeesTheBagFileAsItIsNow) {
    const fs::path file = kestros::root::path(acct::kVRLURLBagPath);
    fs::create_directories(file.parent_path());
    enum class Write { Remove, Replace, InPlace };
    struct Step {
        const char* name;
        Write write;
        std::string url;  // the bag's basicAuthURL; empty: none expected
    };
    // Written behind the framework's back, as another process writes it (never through
    // VRLURLBag::writeBag, which reloads this process's bag by itself).
    const Step steps[] = {
        {"no bag at the first lookup", Write::Remove, ""},
        {"the bag appears", Write::Replace, "https://localhost:4431/auth"},
        {"a new bag replaces it", Write::Replace, "https://localhost:4432/auth"},
        {"edited in place", Write::InPlace, "https://localhost:44333/signin"},
        {"the bag goes", Write::Remove, ""},
        {"a bag again", Write::Replace, "https://localhost:4434/auth"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.write == Write::Remove) {
            fs::remove(file);
        } else if (s.write == Write::Replace) {
            ASSERT_TRUE(kestros::root::writeFileAtomically(file, bagText(s.url)));
        } else {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bagText(s.url);
        }
        const auto url = currentURLBag()._urlAtKey(acct::VRLURLBagKeyBasicAuthURL);
        EXPECT_EQ(url.value_or(""), s.url);
        // A second lookup of an unchanged file answers the same.
        EXPECT_EQ(currentURLBag()._urlAtKey(acct::VRLURLBagKeyBasicAuthURL), url);
    }
}

}  // namespace
}  // namespace keyvard
