/*
 * Checks how display layouts travel from a publisher to monitors, both inside a notification and
 * through a file under the device root. A monitor queues each change, so tests call drain() before
 * looking at what was seen, while currentLayout() reads without waiting. A layout counts only if
 * it parses, comes from an entitled poster and, when read from the file, has the vouched bytes and
 * a mode that keeps others from writing. Refused posts are counted through the log, and those
 * counts add up over a test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/scene/Publication.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class DisplayLayoutMonitorTest : public testing::DeviceTest {};

// Writes the layout file 0644 in a 0755 folder, vouched for as the entitled publisher does
// (vouched false: as any other process of its user can write it).
void writeLayoutFile(std::span<const uint8_t> bytes, bool vouched = true) {
    auto path = root::path(kDisplayLayoutFile);
    std::filesystem::create_directories(path.parent_path());
    // Modes are set explicitly because those of newly created folders and files depend on the
    // umask, and the reader rejects a file that others may write.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0755));
    auto write = [&] {
        // The write is a closure so that vouchForFile can run it as part of vouching, while the
        // unvouched path calls it directly. Either way the file gets the same contents and mode.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        return Status();
    };
    // A failed ASSERT_TRUE returns from this helper only; the calling test carries on with the
    // failure recorded.
    if (vouched) ASSERT_TRUE(vouchForFile(kDisplayLayoutVouchingName, bytes, write));
    else write();
}

DisplayLayout layoutOf(std::string id, int64_t role) {
    DisplayElement e;
    e.identifier = id;
    e.bundleIdentifier = id;
    e.isApplication = true;
    e.layoutRole = role;
    return DisplayLayout{{e}};
}

TEST_F(DisplayLayoutMonitorTest, DeliversEachChangeInOrderUntilInvalidated) {
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    // Before anything is published there is no layout at all, which is not the same as an empty
    // layout.
    EXPECT_FALSE(monitor->currentLayout());
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Notes", kDisplayLayoutRoleFullScreen));
    drain();
    // Both changes were made before the drain, so two deliveries show that pending changes are not
    // merged into the latest.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].elements[0].identifier, "com.quillon.Maps");
    EXPECT_EQ(seen[1].elements[0].identifier, "com.quillon.Notes");
    EXPECT_EQ(monitor->currentLayout(), seen[1]);

    monitor->invalidate();
    DisplayLayoutTable::setLayout(Display::Main, DisplayLayout{});
    drain();
    EXPECT_EQ(seen.size(), 2u);
    // Invalidating stops deliveries but not reading. The result is a present layout with no
    // elements, not a missing one.
    EXPECT_EQ(monitor->currentLayout(), DisplayLayout{});
}

TEST_F(DisplayLayoutMonitorTest, AChangeQueuedBeforeTheMonitorIsGoneIsDropped) {
    int calls = 0;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout&) { ++calls; });
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
    // The change is already queued when the monitor goes, so the delivery must find out at run
    // time that its monitor no longer exists.
    monitor.reset();
    drain();
    EXPECT_EQ(calls, 0);
}

TEST_F(DisplayLayoutMonitorTest, ThePublishedLayoutIsAFileUnderTheDeviceRoot) {
    DisplayLayout two = layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary);
    DisplayElement overlay;
    // This element has no bundleIdentifier, so the round trip also covers an absent optional field
    // and the non-default level and focus.
    overlay.identifier = "shell.control-centre";
    overlay.layoutRole = kDisplayLayoutRoleOverlay;
    overlay.level = 7;
    overlay.hasKeyboardFocus = true;
    two.elements.push_back(overlay);
    ASSERT_TRUE(DisplayLayoutTable::publish(Display::Main, two));
    auto path = root::path(kDisplayLayoutFile);
    ASSERT_TRUE(path.string().starts_with(root().string()));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Reads the file's bytes with the parser directly, so the check does not depend on a monitor.
    auto read = displayLayoutFromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, two);
    // Must come back as absent rather than as empty text.
    EXPECT_FALSE(read->elements[1].bundleIdentifier);
}

TEST_F(DisplayLayoutMonitorTest, ALayoutThatCannotBeReadIsRefusedWithItsReason) {
    using plist::Value;
    // Builds a layout with one valid element and adds the given fields, so a refusal can come only
    // from the added field.
    auto element = [](std::vector<std::pair<std::string, Value>> extra) {
        plist::Dictionary d;
        d.set("identifier", "com.quillon.Maps");
        for (auto& [k, v] : extra) d.set(k, v);
        return Value::dictionary({{"elements", Value::array({std::move(d).freeze()})}});
    };
    // One more than the limit: 64 + 1 = 65 elements, each valid by itself, so the count is the
    // sole reason to refuse.
    std::vector<Value> tooMany(kDisplayLayoutMaxElements + 1,
                               Value::dictionary({{"identifier", Value("com.quillon.Maps")}}));
    struct Case {
        const char* name;
        Value value;
        const char* reason;
    } cases[] = {
        {"not a dictionary", Value::array({}), "not a dictionary"},
        {"no elements", Value::dictionary({}), "no array of elements"},
        {"element of another kind", Value::dictionary({{"elements", Value::array({Value("x")})}}), "is not a dictionary"},
        {"no identifier", Value::dictionary({{"elements", Value::array({Value::dictionary({})})}}), "has no identifier"},
        {"role as text", element({{"layoutRole", Value("primary")}}), "layoutRole is not an integer"},
        {"level as text", element({{"level", Value("high")}}), "level is not an integer"},
        {"focus as integer", element({{"hasKeyboardFocus", Value(int64_t(1))}}), "hasKeyboardFocus is not a boolean"},
        {"bundle as integer", element({{"bundleIdentifier", Value(int64_t(3))}}), "bundleIdentifier is not text"},
        {"too many", Value::dictionary({{"elements", Value::array(tooMany)}}), "more than 64 elements"},
    };
    for (const auto& c : cases) {
        auto r = displayLayoutFromValue(c.value);
        ASSERT_FALSE(r) << c.name;
        // The reason need only be part of the description, which leaves room for it to say which
        // element was at fault.
        EXPECT_NE(r.error().description().find(c.reason), std::string::npos) << c.name << ": " << r.error().description();
    }
    // Publishing applies the same rules as reading: 65 elements are refused, and so is an empty
    // identifier on the next line.
    EXPECT_FALSE(DisplayLayoutTable::publish(Display::Main, DisplayLayout{std::vector<DisplayElement>(kDisplayLayoutMaxElements + 1, layoutOf("a", 1).elements[0])}));
    EXPECT_FALSE(DisplayLayoutTable::publish(Display::Main, layoutOf("", 1)));
    // Neither refused layout was stored, not even in part.
    EXPECT_FALSE(DisplayLayoutTable::layout(Display::Main));
}

TEST_F(DisplayLayoutMonitorTest, AMalformedPostIsALoggedDropAndLaterChangesStillArrive) {
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    auto& center = notify::DistributedCenter::defaultCenter();
    // Another program posts the name with a layout that is no layout, then with none before any
    // layout was published.
    ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification, std::nullopt,
                            plist::Value::dictionary({{"layout", plist::Value("garbage")}})));
    // With no layout in the post the monitor turns to the file, and none has been written yet, so
    // this is dropped as well.
    ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification));
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(logs().count("dropped"), 2u);

    // A file that is no property list reads as no layout, even vouched for.
    const std::string truncated = "bplist00 truncated";
    writeLayoutFile(std::span(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size()));
    EXPECT_FALSE(monitor->currentLayout());
    ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification));
    drain();
    EXPECT_TRUE(seen.empty());
    // Two earlier drops plus this one. The direct currentLayout() call above adds none.
    EXPECT_EQ(logs().count("dropped"), 3u);

    // A valid change after three bad posts shows that the monitor stays subscribed.
    DisplayLayoutTable::setLayout(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));
}

TEST_F(DisplayLayoutMonitorTest, APostWithoutItsLayoutIsReadFromTheFile) {
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    auto layout = layoutOf("com.quillon.Weather", kDisplayLayoutRolePrimary);
    auto bytes = plist::encodeBinary(displayLayoutToValue(layout));
    ASSERT_TRUE(bytes);
    // Writes the file without announcing it, so the bare post that follows is what makes the
    // monitor read it.
    writeLayoutFile(*bytes);
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kDisplayLayoutChangedNotification));
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], layout);
}

// Any app runs as the publisher's user and may write the file with its owner and mode: only the
// bytes the publisher vouched for are a layout, read or announced.
TEST_F(DisplayLayoutMonitorTest, AFileThePublisherDidNotVouchForIsNoLayout) {
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    const auto maps = layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary);
    ASSERT_TRUE(DisplayLayoutTable::publish(Display::Main, maps));
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(monitor->currentLayout(), maps);
    // Keeps the publisher's real bytes so they can be put back later, after a newer layout has
    // replaced them.
    const auto earlier = root::readFile(root::path(kDisplayLayoutFile));
    ASSERT_TRUE(earlier);

    auto forged = plist::encodeBinary(displayLayoutToValue(layoutOf("com.example.forged", kDisplayLayoutRolePrimary)));
    ASSERT_TRUE(forged);
    // The forged bytes are a well-formed layout with the same owner and mode as a real one, so the
    // vouching is the only thing that tells them apart.
    writeLayoutFile(*forged, /*vouched=*/false);
    EXPECT_FALSE(monitor->currentLayout());
    // One refusal so far, from the direct read; the announced read below makes it two.
    EXPECT_EQ(logs().count("not the ones the publisher vouched for"), 1u);
    // Announced by the publisher without the layout in the post: the forged file is not it.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kDisplayLayoutChangedNotification));
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(logs().count("not the ones the publisher vouched for"), 2u);

    // The publisher's next layout is taken; its earlier one put back is not.
    const auto weather = layoutOf("com.quillon.Weather", kDisplayLayoutRolePrimary);
    ASSERT_TRUE(DisplayLayoutTable::publish(Display::Main, weather));
    EXPECT_EQ(monitor->currentLayout(), weather);
    // These bytes were vouched for once, but publishing the weather layout replaced that.
    // Accepting them would let an old layout be replayed.
    writeLayoutFile(std::span(reinterpret_cast<const uint8_t*>(earlier->data()), earlier->size()), /*vouched=*/false);
    EXPECT_FALSE(monitor->currentLayout());
    monitor->invalidate();
}

// Any process may post the name or write the file: only the publisher's layouts count.
TEST_F(DisplayLayoutMonitorTest, OnlyThePublishersLayoutsAreTaken) {
    namespace fs = std::filesystem;
    // A living process of a program the entitlement table does not entitle (this test program).
    int hold[2];
    // The pipe keeps the child alive: it blocks in read() until the parent closes the write end,
    // so its process id stays valid while posts are made in its name.
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t forger = ::fork();
    if (forger == 0) {
        ::close(hold[1]);
        // The child has closed its own copy of the write end; with that copy open, read() would
        // never report end of file. It then leaves through _exit, so it does not run the test
        // program's exit handlers.
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    std::vector<DisplayLayout> seen;
    auto monitor = DisplayLayoutMonitor::create(Display::Main, [&](const DisplayLayout& l) { seen.push_back(l); });
    ASSERT_TRUE(DisplayLayoutTable::publish(Display::Main, layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary)));
    drain();
    ASSERT_EQ(seen.size(), 1u);

    auto& center = notify::DistributedCenter::defaultCenter();
    {
        // Posts made while this object lives carry the child's process id as their poster. The
        // scope ends before the drain, so the poster must be recorded when posting, not when
        // delivering.
        notify::detail::PostPosterScope posting{int32_t(forger)};
        ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification, std::nullopt,
                                plist::Value::dictionary({{"layout", displayLayoutToValue(layoutOf("com.example.forged", 1))}})));
        // The file still holds the publisher's real layout, yet this post is dropped too: the
        // poster is judged even when the layout would come from the file.
        ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification));
    }
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(logs().count("dropped"), 2u);

    // A file others may write is no layout, read or announced.
    const auto path = root::path(kDisplayLayoutFile);
    // Only the mode changes. The bytes are still the vouched ones, so the refusal comes from the
    // write permission for others.
    fs::permissions(path, fs::perms(0666));
    EXPECT_FALSE(monitor->currentLayout());
    ASSERT_TRUE(center.post(kDisplayLayoutChangedNotification));
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(logs().count("dropped"), 3u);
    fs::permissions(path, fs::perms(0644));
    // With the mode back at 0644 the same file is accepted again, so an earlier refusal is not
    // remembered.
    EXPECT_EQ(monitor->currentLayout(), layoutOf("com.quillon.Maps", kDisplayLayoutRolePrimary));

    monitor->invalidate();
    ::close(hold[1]);
    // Closing the last write end lets the child's read() return 0 and the child exit; waitpid then
    // collects it so that no zombie process remains.
    int status = 0;
    ::waitpid(forger, &status, 0);
}

}  // namespace
}  // namespace kestros::scene
