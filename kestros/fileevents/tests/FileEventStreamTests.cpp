#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/fileevents/FileEventStream.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class FileEventStreamTest : public kestros::testing::DeviceTest {
protected:
    void write(const std::string& devicePath, const std::string& text) {
        auto p = root::path(devicePath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void settle(fileevents::FileEventStream& s) {
        s.pollForTests();
        drain();
        advance(100ms);
    }
};

TEST_F(FileEventStreamTest, ChangesOfOneWindowArriveTogether) {
    std::filesystem::create_directories(root::path("/Library/Preferences"));
    std::vector<std::vector<std::string>> batches;
    auto stream = fileevents::FileEventStream::create(
        {"/Library/Preferences/a.plist", "/Library/Managed Preferences/mobile/a.plist"},
        fileevents::kEventIdSinceNow, 100ms, fileevents::kCreateFlagWatchRoot | fileevents::kCreateFlagFileEvents,
        [&](const std::vector<std::string>& paths) { batches.push_back(paths); });
    ASSERT_TRUE(stream->start());
    write("/Library/Preferences/a.plist", "one");
    write("/Library/Preferences/other.plist", "not watched");
    stream->pollForTests();
    drain();
    EXPECT_TRUE(batches.empty());  // the latency window is still open
    advance(100ms);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], std::vector<std::string>{"/Library/Preferences/a.plist"});

    // A folder that did not exist at start is followed once made.
    write("/Library/Managed Preferences/mobile/a.plist", "two");
    settle(*stream);
    stream->pollForTests();  // the watch moved to the new folder; its file may show now
    write("/Library/Managed Preferences/mobile/a.plist", "three");
    settle(*stream);
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches.back(), std::vector<std::string>{"/Library/Managed Preferences/mobile/a.plist"});

    stream->stop();
    size_t seen = batches.size();
    write("/Library/Preferences/a.plist", "four");
    settle(*stream);
    EXPECT_EQ(batches.size(), seen);
}

}  // namespace
