#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"
#include "plugins/Greeter.h"

namespace kestros::bundle {
namespace {

namespace fs = std::filesystem;

class PluginTest : public testing::DeviceTest {
protected:
    // A bundle folder with the given Info.plist and, when given, a copy of a built library as
    // its executable.
    fs::path makeBundle(const std::string& name, const Value& info, const char* library = nullptr,
                        const char* executableName = "Plugin") {
        fs::path dir = root() / "Bundles" / (name + ".bundle");
        fs::create_directories(dir);
        EXPECT_TRUE(plist::writeFile(dir / "Info.plist", info, plist::Format::Xml).ok());
        if (library) fs::copy_file(library, dir / executableName, fs::copy_options::overwrite_existing);
        return dir;
    }
    static Value info(std::string executable, std::string principal) {
        plist::Dictionary d;
        d.set("CFBundleIdentifier", "com.example.plugin");
        if (!executable.empty()) d.set("CFBundleExecutable", executable);
        if (!principal.empty()) d.set("NSPrincipalClass", principal);
        return d.freeze();
    }
};

TEST_F(PluginTest, LoadsThePluginAndCreatesItsPrincipalClass) {
    auto bundle = Bundle::open(makeBundle("Greeter", info("Plugin", "TestGreeter"), KESTROS_TEST_GREETER_PLUGIN));
    ASSERT_TRUE(bundle.ok()) << bundle.error().description();
    EXPECT_FALSE((*bundle)->isLoaded());
    auto object = (*bundle)->principalClass();
    ASSERT_TRUE(object.ok()) << object.error().description();
    EXPECT_TRUE((*bundle)->isLoaded());
    auto greeter = std::dynamic_pointer_cast<Greeter>(*object);
    ASSERT_NE(greeter, nullptr);
    EXPECT_EQ(greeter->greet("wrist"), "Hello, wrist");
    EXPECT_EQ(greeter->className(), "TestGreeter");
    EXPECT_TRUE(ClassRegistry::shared().contains("TestGreeter"));
    EXPECT_TRUE((*bundle)->load().ok()) << "loading again is a no-op";
}

TEST_F(PluginTest, LoadFailuresSayWhatWentWrong) {
    struct Case {
        const char* what;
        Value info;
        const char* library;  // copied as "Plugin"; nullptr: none
        const char* garbage;  // written as "Plugin" instead
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {"no executable key", info("", "TestGreeter"), nullptr, nullptr, ErrorCode::NoExecutable, "no CFBundleExecutable"},
        {"climbing name", info("../Plugin", "TestGreeter"), nullptr, nullptr, ErrorCode::InvalidName, "refused"},
        {"name with a folder", info("sub/Plugin", "TestGreeter"), nullptr, nullptr, ErrorCode::InvalidName, "refused"},
        {"missing file", info("Plugin", "TestGreeter"), nullptr, nullptr, ErrorCode::NoExecutable, "missing executable"},
        {"not a library", info("Plugin", "TestGreeter"), nullptr, "#!/bin/sh\n", ErrorCode::LoadFailed, "cannot load"},
        {"no factory", info("Plugin", "X"), KESTROS_TEST_UNREGISTERED_PLUGIN, nullptr, ErrorCode::MissingSymbol,
         "kestros_bundle_register"},
        {"unknown class", info("Plugin", "NoSuchClass"), KESTROS_TEST_GREETER_PLUGIN, nullptr, ErrorCode::UnknownClass,
         "NoSuchClass"},
        {"no principal class", info("Plugin", ""), KESTROS_TEST_GREETER_PLUGIN, nullptr, ErrorCode::NoPrincipalClass,
         "NSPrincipalClass"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = makeBundle("Case" + std::to_string(n++), c.info, c.library);
        if (c.garbage) {
            ASSERT_TRUE(root::writeFileAtomically(dir / "Plugin", c.garbage, 0755).ok());
        }
        auto bundle = Bundle::open(dir);
        ASSERT_TRUE(bundle.ok());
        auto object = (*bundle)->principalClass();
        ASSERT_FALSE(object.ok());
        EXPECT_TRUE(object.error().is(kErrorDomain, int64_t(c.code))) << object.error().description();
        EXPECT_NE(object.error().localizedDescription().find(c.text), std::string::npos)
            << object.error().localizedDescription();
    }
}

TEST_F(PluginTest, PreflightChecksTheExecutableWithoutLoadingIt) {
    // The greeter library with its processor field (bytes 18-19 of the header) changed.
    std::string foreign;
    {
        std::ifstream in(KESTROS_TEST_GREETER_PLUGIN, std::ios::binary);
        foreign.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(foreign.size(), 64u);
        foreign[18] = char(foreign[18] ^ 0x5a);
    }
    struct Case {
        const char* what;
        Value info;
        const char* library;       // copied as "Plugin"; nullptr: none
        const std::string* bytes;  // written as "Plugin" instead
        int64_t code;              // -1: passes
    };
    const std::string script = "#!/bin/sh\n";
    const std::string stub = "\x7f" "ELF";
    const Case cases[] = {
        {"a library of this machine", info("Plugin", "TestGreeter"), KESTROS_TEST_GREETER_PLUGIN, nullptr, -1},
        {"no executable key", info("", "TestGreeter"), nullptr, nullptr, int64_t(ErrorCode::NoExecutable)},
        {"climbing name", info("../Plugin", "TestGreeter"), nullptr, nullptr, int64_t(ErrorCode::InvalidName)},
        {"missing file", info("Plugin", "TestGreeter"), nullptr, nullptr, int64_t(ErrorCode::NoExecutable)},
        {"a script", info("Plugin", "TestGreeter"), nullptr, &script, int64_t(ErrorCode::NotLoadable)},
        {"a cut-off header", info("Plugin", "TestGreeter"), nullptr, &stub, int64_t(ErrorCode::NotLoadable)},
        {"another processor", info("Plugin", "TestGreeter"), nullptr, &foreign, int64_t(ErrorCode::NotLoadable)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = makeBundle("Preflight" + std::to_string(n++), c.info, c.library);
        if (c.bytes) ASSERT_TRUE(root::writeFileAtomically(dir / "Plugin", *c.bytes, 0755).ok());
        auto bundle = Bundle::open(dir);
        ASSERT_TRUE(bundle.ok());
        auto checked = (*bundle)->preflight();
        if (c.code < 0)
            EXPECT_TRUE(checked.ok()) << checked.error().description();
        else
            EXPECT_TRUE(!checked.ok() && checked.error().is(kErrorDomain, c.code))
                << (checked.ok() ? std::string("passed") : checked.error().description());
        EXPECT_FALSE((*bundle)->isLoaded()) << "nothing is loaded";
    }
}

TEST_F(PluginTest, PreflightReadsTheFileAgainAfterTheBundleWasLoaded) {
    fs::path dir = makeBundle("Reloaded", info("Plugin", "TestGreeter"), KESTROS_TEST_GREETER_PLUGIN);
    auto bundle = Bundle::open(dir);
    ASSERT_TRUE(bundle.ok());
    ASSERT_TRUE((*bundle)->load().ok());
    ASSERT_TRUE(root::writeFileAtomically(dir / "Plugin", "#!/bin/sh\n", 0755).ok());
    EXPECT_TRUE((*bundle)->load().ok()) << "already loaded";
    auto checked = (*bundle)->preflight();
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(checked.error().is(kErrorDomain, int64_t(ErrorCode::NotLoadable))) << checked.error().description();
}

TEST_F(PluginTest, LoadsALibraryByPathAndLooksUpFunctions) {
    auto lib = loadLibrary(KESTROS_TEST_GREETER_PLUGIN);
    ASSERT_TRUE(lib.ok()) << lib.error().description();
    auto answer = lookupFunction<int()>(*lib, "kestros_test_answer");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)(), 42);
    EXPECT_TRUE(lookupFunction(*lib, "no_such_function").error().is(kErrorDomain, int64_t(ErrorCode::MissingSymbol)));
    EXPECT_TRUE(loadLibrary(root() / "missing.so").error().is(kErrorDomain, int64_t(ErrorCode::NoExecutable)));
}

}  // namespace
}  // namespace kestros::bundle
