// Followers of one download hear its progress, install state and significant changes.
#include <gtest/gtest.h>

#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class PlaceholderObserverTest : public testing::DeviceTest {};

// Turns each callback into a short text in one shared list, so a single comparison checks the
// content and the order of what was heard.
struct Follower : ApplicationPlaceholderObserver {
    std::vector<std::string> heard;
    void placeholderPercentCompleteDidChange(const ApplicationPlaceholder& p) override {
        // The fraction is scaled and cut to a whole number: 0.5 is heard as "percent 50".
        heard.push_back("percent " + std::to_string(int(p.progress * 100)));
    }
    void placeholderDidChangeSignificantly(const ApplicationPlaceholder& p) override { heard.push_back("significant " + p.displayName); }
    void placeholderInstallStateDidChange(const ApplicationPlaceholder& p) override {
        heard.push_back("state " + std::to_string(p.installState));
    }
    void placeholderInstallPhaseDidChange(const ApplicationPlaceholder& p) override {
        heard.push_back("phase " + std::to_string(p.installPhase));
    }
    void placeholderCancellabilityDidChange(const ApplicationPlaceholder& p) override {
        heard.push_back(p.cancellable ? "cancellable" : "not cancellable");
    }
    void placeholderPausabilityDidChange(const ApplicationPlaceholder& p) override {
        heard.push_back(p.pausable ? "pausable" : "not pausable");
    }
};

TEST_F(PlaceholderObserverTest, FollowersOfADownloadHearWhatChangedUntilTheyLeave) {
    auto& library = ApplicationLibrary::sharedInstance();
    library.reset_();
    library.addPlaceholder({"com.example.dl", "Download", 0, 0});
    auto follower = std::make_shared<Follower>();
    auto other = std::make_shared<Follower>();
    library.addPlaceholderObserver("com.example.dl", follower);
    library.addPlaceholderObserver("com.example.other", other);
    library.updatePlaceholder({"com.example.dl", "Download", 0.5, 0});
    // Progress stays at 0.5 while the name and the install state change, so no second "percent 50"
    // may appear, and the name is heard before the state.
    library.updatePlaceholder({"com.example.dl", "Renamed", 0.5, 4});
    library.updatePlaceholder({"com.example.unknown", "X", 0.5, 0});
    EXPECT_EQ(follower->heard, (std::vector<std::string>{"percent 50", "significant Renamed", "state 4"}));
    EXPECT_TRUE(other->heard.empty());
    // The last three values are install phase 2, not cancellable and not pausable; name, progress
    // and state repeat the last update, so exactly three new lines follow.
    ApplicationPlaceholder locked{"com.example.dl", "Renamed", 0.5, 4, 2, false, false};
    library.updatePlaceholder(locked);
    EXPECT_EQ(std::vector<std::string>(follower->heard.begin() + 3, follower->heard.end()),
              (std::vector<std::string>{"phase 2", "not cancellable", "not pausable"}));
    EXPECT_EQ(library.allPlaceholders().front().progress, 0.5);
    // The observer is taken off by its raw pointer; the test's own shared pointer keeps the list
    // readable afterwards.
    library.removePlaceholderObserver("com.example.dl", follower.get());
    // Progress moves to 0.75, which a follower would hear as "percent 75"; the count staying at 3
    // + 3 = 6 shows it has left.
    library.updatePlaceholder({"com.example.dl", "Renamed", 0.75, 4, 2, false, false});
    EXPECT_EQ(follower->heard.size(), 6u);
    library.reset_();
}

}  // namespace
}  // namespace kestros::scene
