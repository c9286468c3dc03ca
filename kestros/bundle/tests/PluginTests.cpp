#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
        if (c.bytes) {
            ASSERT_TRUE(root::writeFileAtomically(dir / "Plugin", *c.bytes, 0755).ok());
        }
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

// The callbacks stay for the life of the process: they write into one log that each test clears.
struct ImageEvents {
    std::mutex m;
    std::vector<std::pair<char, Image>> events;  // '+' added, '-' removed
    void record(char what, const Image& image) {
        std::lock_guard l(m);
        events.emplace_back(what, image);
    }
    std::vector<std::pair<char, Image>> take() {
        std::lock_guard l(m);
        return std::exchange(events, {});
    }
};
ImageEvents& imageEvents() {
    static ImageEvents* e = [] {
        auto* made = new ImageEvents;
        registerImageAddedCallback([made](const Image& image) { made->record('+', image); });
        registerImageRemovedCallback([made](const Image& image) { made->record('-', image); });
        return made;
    }();
    return *e;
}

std::vector<char> eventsFor(const std::vector<std::pair<char, Image>>& events, const fs::path& path) {
    std::vector<char> out;
    for (const auto& [what, image] : events)
        if (fs::path(image.path).lexically_normal() == path.lexically_normal()) out.push_back(what);
    return out;
}

TEST_F(PluginTest, ImageCallbacksHearOfTheLoadedImagesThenOfEachLoadAndUnload) {
    imageEvents().take();
    // Registering told of what was loaded before: re-registering shows the list again.
    auto seen = std::make_shared<ImageEvents>();  // kept alive by its callback
    registerImageAddedCallback([seen](const Image& image) { seen->record('+', image); });
    auto already = seen->take();
    ASSERT_FALSE(already.empty());
    EXPECT_EQ(already.front().second.path, "") << "the program comes first";
    EXPECT_TRUE(std::any_of(already.begin(), already.end(),
                            [](const auto& e) { return e.second.path.find("libc.so") != std::string::npos; }));
    imageEvents().take();

    const fs::path copy = root() / "libs" / "unregistered-copy.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(KESTROS_TEST_UNREGISTERED_PLUGIN, copy);
    auto lib = loadLibrary(copy);
    ASSERT_TRUE(lib.ok()) << lib.error().description();
    auto loaded = imageEvents().take();
    EXPECT_EQ(eventsFor(loaded, copy), std::vector<char>{'+'});
    auto later = seen->take();
    ASSERT_EQ(eventsFor(later, copy), std::vector<char>{'+'}) << "a later callback hears of new images too";
    EXPECT_NE(later.back().second.base, 0u);
    EXPECT_TRUE(lookupFunction(*lib, "kestros_test_unregistered").ok());

    // A second load of the same library maps nothing new.
    auto again = loadLibrary(copy);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(eventsFor(imageEvents().take(), copy).empty());
    ASSERT_TRUE(unloadLibrary(*again).ok());
    EXPECT_TRUE(eventsFor(imageEvents().take(), copy).empty()) << "still held by the first load";

    ASSERT_TRUE(unloadLibrary(*lib).ok());
    EXPECT_EQ(eventsFor(imageEvents().take(), copy), std::vector<char>{'-'});
    EXPECT_TRUE(unloadLibrary(*lib).error().is(kErrorDomain, int64_t(ErrorCode::LoadFailed)));
    EXPECT_TRUE(lookupFunction(*lib, "kestros_test_unregistered").error().is(kErrorDomain, int64_t(ErrorCode::LoadFailed)));

    // A bundle whose executable is refused is mapped and taken out again.
    auto bundle = Bundle::open(makeBundle("Refused", info("Plugin", "X"), KESTROS_TEST_UNREGISTERED_PLUGIN));
    ASSERT_TRUE(bundle.ok());
    EXPECT_FALSE((*bundle)->load().ok());
    EXPECT_EQ(eventsFor(imageEvents().take(), root() / "Bundles" / "Refused.bundle" / "Plugin"),
              (std::vector<char>{'+', '-'}));
}

TEST_F(PluginTest, ALibraryWhoseStartUpLoadsAnotherLoadsWhileImagesAreWatched) {
    imageEvents().take();  // callbacks registered: every load is watched
    const fs::path inner = root() / "libs" / "inner.so";
    fs::create_directories(inner.parent_path());
    fs::copy_file(KESTROS_TEST_UNREGISTERED_PLUGIN, inner);
    ::setenv("KESTROS_TEST_NESTED_LIBRARY", inner.c_str(), 1);
    auto outer = loadLibrary(KESTROS_TEST_NESTING_PLUGIN);
    ::unsetenv("KESTROS_TEST_NESTED_LIBRARY");
    ASSERT_TRUE(outer.ok()) << outer.error().description();
    auto loaded = lookupFunction(*outer, "kestros_test_nested_loaded");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(reinterpret_cast<int (*)()>(*loaded)(), 1) << "the nested load ran to its end";
    EXPECT_FALSE(eventsFor(imageEvents().take(), inner).empty());
    // Unloaded, so that a repeated run loads it afresh and its start-up code runs again.
    EXPECT_TRUE(unloadLibrary(*outer).ok());
}

}  // namespace
}  // namespace kestros::bundle
