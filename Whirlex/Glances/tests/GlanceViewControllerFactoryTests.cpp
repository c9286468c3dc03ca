// The glance factory: bundles loaded once from the glance folders, principal classes that make the
// glance themselves or are factories answering later, the 10 s cut-off and the error codes.

#include <filesystem>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace fs = std::filesystem;
namespace ui = kestros::ui;
using namespace std::chrono_literals;

// The principal class that makes the glance itself: the controller is the return value, with no
// completion involved.
class DirectGlance : public WLXGlanceBundlePrincipal {
public:
    WUISGlanceServiceViewControllerPtr makeGlanceViewController(const WUISGlanceContext&) override {
        return whirlex::testing::makeTestVC();
    }
};
// Answers at once, on the calling queue.
class PromptFactory : public WUISGlanceServiceViewControllerFactory {
public:
    void viewControllerWithGlanceContext(const WUISGlanceContext&, std::function<void(ui::ViewControllerPtr)> c) override {
        c(whirlex::testing::makeTestVC());
    }
};
// Answers with an ordinary view controller that is not a glance controller, which must come back
// as the nonconformance error and no controller.
class PlainFactory : public WUISGlanceServiceViewControllerFactory {
public:
    void viewControllerWithGlanceContext(const WUISGlanceContext&, std::function<void(ui::ViewControllerPtr)> c) override {
        c(ui::ViewController::create());
    }
};
// Answers with null. That is passed on as a null controller without an error, so a caller cannot
// take a missing error to mean that it has a controller.
class NilFactory : public WUISGlanceServiceViewControllerFactory {
public:
    void viewControllerWithGlanceContext(const WUISGlanceContext&, std::function<void(ui::ViewControllerPtr)> c) override {
        c(nullptr);
    }
};
// Keeps its completion for the test to call.
std::function<void(ui::ViewControllerPtr)>& lateCompletion() {
    // Static because the factory objects are made from a class name, out of the test's reach; this
    // is how the completion gets from LateFactory to the test.
    static std::function<void(ui::ViewControllerPtr)> c;
    return c;
}
// Returns without answering, so the request stays open until the cut-off or until the test calls
// the stored completion.
class LateFactory : public WUISGlanceServiceViewControllerFactory {
public:
    void viewControllerWithGlanceContext(const WUISGlanceContext&, std::function<void(ui::ViewControllerPtr)> c) override {
        lateCompletion() = std::move(c);
    }
};
// Registered under a name like the others but of neither principal kind, so its bundle is left out
// when bundles are loaded.
class NotAGlance : public kestros::Object {};

class GlanceViewControllerFactoryTest : public kestros::testing::DeviceTest {
protected:
    // Bundles name their principal class as a string in Info.plist, so the classes must be in the
    // shared registry before a factory is made. WLXFactoryTestUnregistered is left out on purpose,
    // as one of the table's cases.
    static void SetUpTestSuite() {
        auto& r = kestros::ClassRegistry::shared();
        r.registerClass<DirectGlance>("WLXFactoryTestDirectGlance");
        r.registerClass<PromptFactory>("WLXFactoryTestPromptFactory");
        r.registerClass<PlainFactory>("WLXFactoryTestPlainFactory");
        r.registerClass<NilFactory>("WLXFactoryTestNilFactory");
        r.registerClass<LateFactory>("WLXFactoryTestLateFactory");
        r.registerClass<NotAGlance>("WLXFactoryTestNotAGlance");
    }
    void TearDown() override {
        // The stored completion is static and would outlive the test together with whatever it
        // captured, so it is dropped before the device is torn down.
        lateCompletion() = nullptr;
        DeviceTest::TearDown();
    }
    // A glance bundle in a folder; principal empty: none.
    static void writeBundle(const char* root, const std::string& folder, const std::string& id, const std::string& principal,
                            bool executable = true) {
        auto dir = kestros::root::path(root) / (folder + ".bundle");
        fs::create_directories(dir);
        kestros::plist::Dictionary info;
        info.set("CFBundleIdentifier", kestros::plist::Value(id));
        // With executable false both the key and the library file are missing, which gives a
        // bundle that cannot be loaded.
        if (executable) {
            info.set("CFBundleExecutable", kestros::plist::Value("Glance.so"));
            fs::copy_file(WLX_TEST_GLANCE_PLUGIN, dir / "Glance.so", fs::copy_options::overwrite_existing);
        }
        // For an empty name the key is absent altogether, not present with an empty value.
        if (!principal.empty()) info.set("NSPrincipalClass", kestros::plist::Value(principal));
        ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist", info.freeze(), kestros::plist::Format::Xml));
        // Replaces the mode of the glance folder with 0755, whatever umask the test runs under.
        fs::permissions(kestros::root::path(root), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
    }
    // The folders are read while the factory is being made, so a test has to write its bundles
    // before calling this.
    std::unique_ptr<WLXGlanceViewControllerFactory> makeFactory() {
        return std::make_unique<WLXGlanceViewControllerFactory>(
            std::vector<fs::path>{kestros::root::path(kWLXGlanceBundleRoot), kestros::root::path(kWLXInternalGlanceBundleRoot)});
    }
    // What one request got back. calls is a count and not a flag, so that a second answer to the
    // same request would show.
    struct Answer {
        int calls = 0;
        bool onMain = false;
        WUISGlanceServiceViewControllerPtr vc;
        std::optional<kestros::Error> error;
    };
    // Asks, and checks that nothing is answered before the main queue runs.
    std::shared_ptr<Answer> ask(WLXGlanceViewControllerFactory& f, const std::string& id) {
        // Shared with the completion, which may run long after ask() has returned, as it does for
        // LateFactory at the cut-off.
        auto a = std::make_shared<Answer>();
        f.glanceViewControllerWithBundleID(id, std::nullopt, [a](WUISGlanceServiceViewControllerPtr vc, std::optional<kestros::Error> e) {
            ++a->calls;
            a->onMain = kestros::dispatch::Queue::main()->isCurrent();
            a->vc = vc;
            a->error = e;
        });
        // Holds even for PromptFactory, which answers inside the call, and for a bundle that is
        // not found: the answer waits for the main queue.
        EXPECT_EQ(a->calls, 0) << id << ": answered asynchronously";
        drain();
        return a;
    }
};

TEST_F(GlanceViewControllerFactoryTest, EachKindOfPrincipalClassAnswersAsItShould) {
    struct Row {
        std::string principal;
        bool vc;
        int64_t code;  // -1: no error
    };
    const std::vector<Row> rows = {
        {"WLXFactoryTestDirectGlance", true, -1},
        {"WLXFactoryTestPromptFactory", true, -1},
        {"WLXFactoryTestPlainFactory", false, kWLXGlanceFactoryErrorProtocolNonconformance},
        {"WLXFactoryTestNilFactory", false, -1},
        // Left out at load time: asking for them finds no bundle.
        {"WLXFactoryTestNotAGlance", false, kWLXGlanceFactoryErrorBundleNotFound},
        {"", false, kWLXGlanceFactoryErrorBundleNotFound},
        {"WLXFactoryTestUnregistered", false, kWLXGlanceFactoryErrorBundleNotFound},
    };
    // The row number becomes part of the identifier, so row 4, NotAGlance, is com.example.glance4,
    // the one looked for in the log below.
    for (size_t i = 0; i < rows.size(); ++i)
        writeBundle(kWLXGlanceBundleRoot, "g" + std::to_string(i), "com.example.glance" + std::to_string(i), rows[i].principal);
    auto f = makeFactory();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].principal);
        auto a = ask(*f, "com.example.glance" + std::to_string(i));
        // Success, null and error rows alike give exactly one answer, on the main queue.
        EXPECT_EQ(a->calls, 1);
        EXPECT_TRUE(a->onMain);
        EXPECT_EQ(a->vc != nullptr, rows[i].vc);
        // Error codes are compared with -1 standing for no error, so a row expecting none fails if
        // an error does arrive.
        EXPECT_EQ(a->error ? a->error->code() : -1, rows[i].code);
        if (a->error) {
            EXPECT_EQ(a->error->domain(), "com.quillon.Whirlex.GlanceViewControllerFactoryError");
        }
    }
    EXPECT_TRUE(logs().contains("Non-conformant principal class in glance bundle"));
    EXPECT_TRUE(logs().contains("No principal class in glance bundle"));
    EXPECT_TRUE(logs().contains("No bundle available to provide view controller for bundle ID com.example.glance4"));
    EXPECT_TRUE(logs().contains("Calling glance factory for WLXFactoryTestPromptFactory"));
}

TEST_F(GlanceViewControllerFactoryTest, BundlesAreLoadedOnceAndALaterOneWithTheSameIdentifierWins) {
    // The first of the two bundles has a principal that ends in an error and the second one that
    // gives a controller. Getting a controller for the shared identifier therefore shows that the
    // second replaced the first.
    writeBundle(kWLXGlanceBundleRoot, "a", "com.example.same", "WLXFactoryTestPlainFactory");
    writeBundle(kWLXGlanceBundleRoot, "b", "com.example.same", "WLXFactoryTestDirectGlance");
    writeBundle(kWLXGlanceBundleRoot, "broken", "com.example.broken", "WLXFactoryTestDirectGlance", false);
    auto f = makeFactory();
    EXPECT_TRUE(ask(*f, "com.example.same")->vc);
    EXPECT_TRUE(logs().contains("Could not load glance bundle"));
    // A bundle that failed to load is answered like one that does not exist; the cause is found in
    // the log alone.
    EXPECT_EQ(ask(*f, "com.example.broken")->error->code(), kWLXGlanceFactoryErrorBundleNotFound);
    // A bundle added afterwards is not seen by this factory.
    writeBundle(kWLXGlanceBundleRoot, "c", "com.example.later", "WLXFactoryTestDirectGlance");
    EXPECT_EQ(ask(*f, "com.example.later")->error->code(), kWLXGlanceFactoryErrorBundleNotFound);
    // A new factory reads the folders again and does find the bundle, so the miss above came from
    // the first factory's list and not from the bundle.
    EXPECT_TRUE(ask(*makeFactory(), "com.example.later")->vc);
}

TEST_F(GlanceViewControllerFactoryTest, ABundleWhoseLibraryWasSpoiledSinceItLoadedIsLeftOut) {
    writeBundle(kWLXGlanceBundleRoot, "spoiled", "com.example.spoiled", "WLXFactoryTestDirectGlance");
    // Loads the bundle once while its library is still good, which also shows that the later
    // refusal is due to the changed file.
    EXPECT_TRUE(ask(*makeFactory(), "com.example.spoiled")->vc);
    // The bundle stays loaded in this process, so only the preflight sees the new file.
    auto exe = kestros::root::path(kWLXGlanceBundleRoot) / "spoiled.bundle" / "Glance.so";
    // The file keeps its name and stays executable but is now a shell script, not a shared
    // library.
    ASSERT_TRUE(kestros::root::writeFileAtomically(exe, "#!/bin/sh\n", 0755).ok());
    auto f = makeFactory();
    // The message is expected as soon as the factory is made, before anything is asked of it. The
    // reason after the colon is not checked.
    EXPECT_TRUE(logs().contains("Could not preflight glance bundle " + exe.parent_path().string() + ": "));
    EXPECT_EQ(ask(*f, "com.example.spoiled")->error->code(), kWLXGlanceFactoryErrorBundleNotFound);
}

TEST_F(GlanceViewControllerFactoryTest, AFactoryIsCutOffAfterTenSecondsAndItsLateAnswerIsDropped) {
    writeBundle(kWLXGlanceBundleRoot, "late", "com.example.late", "WLXFactoryTestLateFactory");
    writeBundle(kWLXGlanceBundleRoot, "prompt", "com.example.prompt", "WLXFactoryTestPromptFactory");
    auto f = makeFactory();
    // ask() drains the queue, yet this answer stays empty: LateFactory has stored the completion
    // and not called it.
    auto late = ask(*f, "com.example.late");
    auto prompt = ask(*f, "com.example.prompt");
    EXPECT_EQ(late->calls, 0);
    EXPECT_EQ(prompt->calls, 1);
    // The two steps bracket the limit: nothing after 9 s, and the timeout error once 9 + 1 = 10 s
    // have passed.
    advance(9s);
    EXPECT_EQ(late->calls, 0);
    advance(1s);
    ASSERT_EQ(late->calls, 1);
    EXPECT_EQ(late->error->code(), kWLXGlanceFactoryErrorTimeout);
    EXPECT_EQ(prompt->calls, 1) << "nothing more at the time-out of an answered factory";
    EXPECT_TRUE(logs().contains("(Failure) Glance factory timeout reached for WLXFactoryTestLateFactory"));
    // The timer runs out for the answered request as well; it logs a success and does not answer
    // again.
    EXPECT_TRUE(logs().contains("(Success) Glance factory timeout reached for WLXFactoryTestPromptFactory"));
    ASSERT_TRUE(lateCompletion());
    // Answers after the cut-off with a valid controller. The count must stay at 1, since the
    // caller has already been given the timeout error.
    lateCompletion()(whirlex::testing::makeTestVC());
    drain();
    EXPECT_EQ(late->calls, 1) << "the late answer is dropped";
    EXPECT_EQ(std::string(WLXGlanceViewControllerFactoryErrorName(6)), "timeout");
    // A code without a name of its own reads "unknown".
    EXPECT_EQ(std::string(WLXGlanceViewControllerFactoryErrorName(9)), "unknown");
}

}  // namespace
}  // namespace whirlex
