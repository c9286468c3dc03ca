#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Sink.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

RouteDescription defaultRoute(const std::string& interfaceName) {
    RouteDescription d;
    d.family = AddressFamily::IPv4;
    d.destination = {0, 0, 0, 0};
    d.mask = std::vector<uint8_t>{0, 0, 0, 0};
    d.flags = kRouteUp | kRouteGateway;
    d.interfaceName = interfaceName;
    return d;
}

const char* const kDeliveryFile = "/tmp/net/system-information.plist";
const char* const kJournal = "/tmp/net/system-information.d";

// The journal's names as the folder holds them, numbered entries in order first.
std::vector<std::string> journalListing() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(root::path(kJournal), ec))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::make_pair(a.size(), a) < std::make_pair(b.size(), b);
    });
    return names;
}

class NetworkStatisticsTest : public testing::DeviceTest {
protected:
    ~NetworkStatisticsTest() override { setSystemInformationJournalListingForTesting({}); }

    // Every delivery this process hears, through a manager.
    std::vector<SystemInformation>& hearDeliveries() {
        manager_ = watch();
        manager_->setSystemInformationHandler([this](const SystemInformation& c) { heard_.push_back(c); });
        return heard_;
    }

    struct Seen {
        std::vector<RouteDescription> descriptions;
        std::vector<RouteCounts> counts;
        bool removed = false;
    };

    NetworkStatisticsManagerPtr watch() {
        auto m = NetworkStatisticsManager::create(queue_, [this](const RouteSourcePtr& s) {
            EXPECT_TRUE(queue_->isCurrent());
            sources_[s->routeId()] = s;
            Seen* seen = &seen_[s->routeId()];
            s->setDescriptionHandler([seen](const RouteDescription& d) { seen->descriptions.push_back(d); });
            s->setCountsHandler([seen](const RouteCounts& c) { seen->counts.push_back(c); });
            s->setRemovedHandler([seen] { seen->removed = true; });
            s->queryDescription();
        });
        EXPECT_TRUE(m.ok());
        return m ? *m : nullptr;
    }

    SimulatedNetwork& net() { return SimulatedNetwork::shared(); }
    dispatch::QueuePtr queue_ = dispatch::Queue::createSerial("netstat");
    std::map<uint64_t, RouteSourcePtr> sources_;
    std::map<uint64_t, Seen> seen_;
    NetworkStatisticsManagerPtr manager_;
    std::vector<SystemInformation> heard_;
};

TEST_F(NetworkStatisticsTest, RouteSourcesDescribeCountAndGoAway) {
    uint64_t cellular = net().addRoute(defaultRoute("pdp_ip0"));
    auto manager = watch();
    manager->addAllRoutes();
    uint64_t wifi = net().addRoute(defaultRoute("en0"));
    drain();
    ASSERT_EQ(sources_.size(), 2u);
    ASSERT_EQ(seen_[wifi].descriptions.size(), 1u);
    const auto& d = seen_[wifi].descriptions[0];
    EXPECT_EQ(d.interfaceName, "en0");
    EXPECT_EQ(d.interfaceIndex, interfaceIndex("en0"));
    EXPECT_EQ(d.flags, kRouteUp | kRouteGateway);
    ASSERT_TRUE(d.mask);
    EXPECT_TRUE(d.isUsableDefaultRoute());

    ASSERT_TRUE(net().addRouteTraffic(cellular, 2047, 300, 12, 0.010, 0.025, 0.002).ok());
    ASSERT_TRUE(net().addRouteTraffic(cellular, 1, 0).ok());
    sources_[cellular]->queryCounts();
    drain();
    ASSERT_EQ(seen_[cellular].counts.size(), 1u);
    const auto& c = seen_[cellular].counts[0];
    EXPECT_EQ(c.rxBytes, 2048u);
    EXPECT_EQ(c.txBytes, 300u);
    EXPECT_EQ(c.retransmittedBytes, 12u);
    EXPECT_DOUBLE_EQ(c.rttMinimum, 0.010);
    EXPECT_DOUBLE_EQ(c.rttAverage, 0.025);
    EXPECT_DOUBLE_EQ(c.rttVariance, 0.002);
    // Route traffic is also link traffic of its interface.
    auto interfaces = copyInterfaces();
    ASSERT_TRUE(interfaces.ok());
    for (auto& i : *interfaces) {
        if (i.name == "pdp_ip0") {
            EXPECT_EQ(i.rxBytes, 2048u);
        }
    }

    net().removeRoute(cellular);
    sources_[cellular]->queryCounts();
    drain();
    EXPECT_TRUE(seen_[cellular].removed);
    EXPECT_EQ(seen_[cellular].counts.size(), 1u);
    EXPECT_FALSE(seen_[wifi].removed);
}

TEST_F(NetworkStatisticsTest, NoSourcesBeforeAddAllRoutesOrAfterInvalidate) {
    auto manager = watch();
    net().addRoute(defaultRoute("en0"));
    drain();
    EXPECT_TRUE(sources_.empty());
    manager->addAllRoutes();
    drain();
    ASSERT_EQ(sources_.size(), 1u);
    auto source = sources_.begin()->second;
    source->queryDescription();
    manager->invalidate();
    net().addRoute(defaultRoute("pdp_ip0"));
    drain();
    EXPECT_EQ(sources_.size(), 1u);
    EXPECT_EQ(seen_.begin()->second.descriptions.size(), 1u);  // the answer after invalidate is dropped
}

TEST_F(NetworkStatisticsTest, SystemInformationReachesManagersWithAHandlerOnTheirQueue) {
    auto wanting = watch();
    auto other = watch();
    std::vector<SystemInformation> seen;
    wanting->setSystemInformationHandler([&](const SystemInformation& c) {
        EXPECT_TRUE(queue_->isCurrent());
        seen.push_back(c);
    });
    net().deliverSystemInformation({{1, 10}, {29, 1}});
    EXPECT_TRUE(seen.empty()) << "delivered later, on the manager's queue";
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (SystemInformation{{1, 10}, {29, 1}}));
    net().deliverSystemInformation({{2, 5}});
    wanting->invalidate();
    drain();
    EXPECT_EQ(seen.size(), 1u) << "nothing after invalidate";
}

// Another program delivers by writing the device's file and posting; this process only listens.
TEST_F(NetworkStatisticsTest, SystemInformationPostedByAnotherProgramReachesTheManagers) {
    auto manager = watch();
    std::vector<SystemInformation> seen;
    manager->setSystemInformationHandler([&](const SystemInformation& c) { seen.push_back(c); });
    const auto file = root::path("/tmp/net/system-information.plist");
    std::filesystem::create_directories(file.parent_path());
    auto write = [&](const std::string& text) {
        std::ofstream(file, std::ios::trunc) << text;
        notify::notify_post(kSystemInformationNotifyKey);
        drain();
    };
    write("<plist><dict><key>2686985</key><integer>1</integer><key>3</key><true/></dict></plist>");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (SystemInformation{{0x290009, 1}, {3, 1}}));
    write("<plist><array/></plist>");
    EXPECT_EQ(seen.size(), 1u) << "a file that is not a dictionary is dropped";
    ASSERT_TRUE(postSystemInformation({{7, 42}}));
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (SystemInformation{{7, 42}}));
}

// Deliveries posted before a listener reads any of them each reach it, in order, once.
TEST_F(NetworkStatisticsTest, SystemInformationPostedFasterThanItIsReadIsDeliveredWhole) {
    auto manager = watch();
    std::vector<SystemInformation> seen;
    manager->setSystemInformationHandler([&](const SystemInformation& c) { seen.push_back(c); });
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    EXPECT_EQ(seen, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}, {{34, 30}}}));
}

// A listing need not hold a name made while it runs: one that holds entry 3 but not 2 must not
// make the listener pass over 2.
TEST_F(NetworkStatisticsTest, SystemInformationMissingFromAListingIsStillDelivered) {
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    setSystemInformationJournalListingForTesting([] {
        auto names = journalListing();
        std::vector<std::string> entries;
        for (const auto& n : names)
            if (n.ends_with(".plist") && n.find_first_not_of("0123456789") == n.size() - 6) entries.push_back(n);
        if (entries.size() >= 2) names.erase(std::find(names.begin(), names.end(), entries[entries.size() - 2]));
        return names;
    });
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    setSystemInformationJournalListingForTesting({});
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}, {{34, 30}}}));
}

// A notice for a delivery already heard, with a post finishing right after the listener looked at
// the journal: the new delivery is heard once, when its own notice comes.
TEST_F(NetworkStatisticsTest, ALateNoticeNeitherRepeatsNorReordersDeliveries) {
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    bool armed = true;
    setSystemInformationJournalListingForTesting([&armed] {
        auto names = journalListing();
        if (armed) {
            armed = false;
            EXPECT_TRUE(postSystemInformation({{6, 20}}));
        }
        return names;
    });
    notify::notify_post(kSystemInformationNotifyKey);
    drain();
    EXPECT_FALSE(armed);
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}}));
}

// Any program may put names in the journal: a link, a file too big to be a delivery and a number
// at the wrap are dropped, and later posts still number on and are heard.
TEST_F(NetworkStatisticsTest, PlantedJournalEntriesAreDroppedAndPostsGoOn) {
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    const auto journal = root::path(kJournal);
    const auto elsewhere = root::path("/tmp/elsewhere.plist");
    std::ofstream(elsewhere) << "<plist><dict><key>99</key><integer>1</integer></dict></plist>";
    std::filesystem::create_symlink(elsewhere, journal / "2.plist");
    {
        std::ofstream big(journal / "3.plist");
        big << "<plist><dict>";
        for (int i = 0; i < 60000; ++i) big << "<key>" << i << "</key><integer>1</integer>";
        big << "</dict></plist>";
    }
    std::ofstream(journal / "18446744073709551615.plist")
        << "<plist><dict><key>98</key><integer>1</integer></dict></plist>";
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}, {{34, 30}}}));
    EXPECT_FALSE(std::filesystem::exists(journal / "0.plist"));
}

// A FIFO in the journal neither stalls the listener nor hides the posts after it.
TEST_F(NetworkStatisticsTest, AFifoInTheJournalDoesNotStallTheListener) {
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    ASSERT_EQ(::mkfifo((root::path(kJournal) / "2.plist").c_str(), 0644), 0);
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}}));
}

// A link planted as the journal's lock: the post fails and the file it names keeps its mode.
TEST_F(NetworkStatisticsTest, ALinkInPlaceOfTheJournalLockIsNotFollowed) {
    const auto journal = root::path(kJournal);
    std::filesystem::create_directories(journal);
    const auto privateFile = root::path("/tmp/private.conf");
    std::ofstream(privateFile) << "secret";
    ASSERT_EQ(::chmod(privateFile.c_str(), 0600), 0);
    std::filesystem::create_symlink(privateFile, journal / ".lock");
    EXPECT_FALSE(postSystemInformation({{1, 10}}));
    struct stat st {};
    ASSERT_EQ(::stat(privateFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A post that answers false is never heard; the one after it is heard once.
TEST_F(NetworkStatisticsTest, APostThatFailsIsNotHeard) {
    auto& heard = hearDeliveries();
    const auto file = root::path(kDeliveryFile);
    std::filesystem::create_directories(file);  // a folder where the file goes: it cannot be written
    EXPECT_FALSE(postSystemInformation({{1, 10}}));
    drain();
    std::filesystem::remove(file);
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{6, 20}}}));
}

// Listeners refuse a file too big to be a delivery, so a poster answers false for one.
TEST_F(NetworkStatisticsTest, ADeliveryTooBigForListenersIsNotPosted) {
    auto& heard = hearDeliveries();
    SystemInformation huge;
    for (int64_t i = 0; i < 40000; ++i) huge[i] = UINT64_MAX;
    EXPECT_FALSE(postSystemInformation(huge));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{6, 20}}}));
}

// More unread deliveries than the journal keeps: the newest kept are heard and the rest are
// dropped with a log line.
TEST_F(NetworkStatisticsTest, DeliveriesBeyondThoseKeptAreDroppedWithALogLine) {
    auto logs = log::CaptureSink::install();
    auto& heard = hearDeliveries();
    for (uint64_t i = 1; i <= 70; ++i) ASSERT_TRUE(postSystemInformation({{1, i}}));
    drain();
    logs->uninstall();
    ASSERT_EQ(heard.size(), 64u);
    EXPECT_EQ(heard.front(), (SystemInformation{{1, 7}}));
    EXPECT_EQ(heard.back(), (SystemInformation{{1, 70}}));
    EXPECT_TRUE(logs->contains("6 system information deliveries were removed before this process read them"));
}

// A name another program puts far above the journal, or at its last number, is ignored: posts
// number on from the journal's own entries, and listeners neither jump to it nor count drops.
TEST_F(NetworkStatisticsTest, ANameFarAboveTheJournalNeitherStallsPostsNorMovesListeners) {
    auto logs = log::CaptureSink::install();
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    const auto journal = root::path(kJournal);
    for (const char* name : {"999999999999999.plist", "5000.plist"})
        std::ofstream(journal / name) << "<plist><dict><key>98</key><integer>1</integer></dict></plist>";
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    logs->uninstall();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}, {{34, 30}}}));
    EXPECT_TRUE(std::filesystem::exists(journal / "3.plist"));
    EXPECT_TRUE(logs->contains("journal entry 5000.plist lies far from the others: ignored"));
    EXPECT_FALSE(logs->contains("removed before this process read them"));
}

// Numbers passed over because a poster numbered on from a name another program put near the
// journal were never posted: they are not counted as deliveries lost.
TEST_F(NetworkStatisticsTest, NumbersNeverPostedAreNotCountedAsDropped) {
    auto logs = log::CaptureSink::install();
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    std::ofstream(root::path(kJournal) / "40.plist") << "<plist><dict><key>98</key><integer>1</integer></dict></plist>";
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    logs->uninstall();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{98, 1}}, {{6, 20}}}));
    EXPECT_TRUE(std::filesystem::exists(root::path(kJournal) / "41.plist"));
    EXPECT_FALSE(logs->contains("removed before this process read them"));
}

// The journal emptied while this process listens: posters start again at 1, and the listener
// reads the new entries instead of waiting for the old numbers to come back.
TEST_F(NetworkStatisticsTest, AJournalThatStartsAgainIsReadAnew) {
    auto logs = log::CaptureSink::install();
    auto& heard = hearDeliveries();
    for (uint64_t i = 1; i <= 3; ++i) ASSERT_TRUE(postSystemInformation({{1, i}}));
    drain();
    std::filesystem::remove_all(root::path(kJournal));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    logs->uninstall();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 1}}, {{1, 2}}, {{1, 3}}, {{6, 20}}}));
    EXPECT_TRUE(logs->contains("the system information journal started again at 1 after 3"));
}

// A journal folder that cannot be listed (out of descriptors, a read error) is not an empty one:
// the post fails with a log line and writes no entry, instead of answering true for an entry
// numbered 1 that nobody reads.
TEST_F(NetworkStatisticsTest, AJournalThatCannotBeListedFailsThePost) {
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    setSystemInformationJournalListingForTesting([]() -> std::optional<std::vector<std::string>> { return std::nullopt; });
    auto logs = log::CaptureSink::install();
    EXPECT_FALSE(postSystemInformation({{34, 30}}));
    logs->uninstall();
    setSystemInformationJournalListingForTesting({});
    EXPECT_TRUE(logs->contains("cannot list the system information journal"));
    EXPECT_EQ(journalListing(), (std::vector<std::string>{".lock", "1.plist", "2.plist"}));
}

// A listener that cannot list the journal skips that pass without reading the file alone or
// moving on, and reads the journal at the next notice: each delivery is heard once.
TEST_F(NetworkStatisticsTest, AListingThatFailsIsReadAgainAtTheNextNotice) {
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    // Only the listener's listing fails, not the poster's.
    std::atomic<bool> posting = false;
    std::atomic<int> failures = 1;
    setSystemInformationJournalListingForTesting([&]() -> std::optional<std::vector<std::string>> {
        if (!posting && failures.fetch_sub(1) > 0) return std::nullopt;
        return journalListing();
    });
    auto logs = log::CaptureSink::install();
    posting = true;
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    posting = false;
    drain();
    logs->uninstall();
    EXPECT_LE(failures.load(), 0);
    EXPECT_TRUE(logs->contains("cannot list the system information journal"));
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}}));
    notify::notify_post(kSystemInformationNotifyKey);
    drain();
    setSystemInformationJournalListingForTesting({});
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}}));
}

// The journal cannot be listed as listening starts: the deliveries already journalled are still
// not heard, and the next one is.
TEST_F(NetworkStatisticsTest, AListingThatFailsAsListeningStartsHearsOnlyLaterDeliveries) {
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    std::atomic<int> failures = 1;
    setSystemInformationJournalListingForTesting([&]() -> std::optional<std::vector<std::string>> {
        if (failures.fetch_sub(1) > 0) return std::nullopt;
        return journalListing();
    });
    auto& heard = hearDeliveries();
    drain();
    EXPECT_LE(failures.load(), 0);
    setSystemInformationJournalListingForTesting({});
    ASSERT_TRUE(postSystemInformation({{34, 30}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{34, 30}}}));
}

// Nobody removes a planted name, so it is reported once, not at every listing.
TEST_F(NetworkStatisticsTest, APlantedNameIsReportedOnce) {
    auto logs = log::CaptureSink::install();
    auto& heard = hearDeliveries();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    const auto journal = root::path(kJournal);
    for (const char* name : {"5000.plist", "0.plist"})
        std::ofstream(journal / name) << "<plist><dict><key>98</key><integer>1</integer></dict></plist>";
    for (uint64_t i = 2; i <= 4; ++i) {
        ASSERT_TRUE(postSystemInformation({{1, i}}));
        drain();
    }
    logs->uninstall();
    EXPECT_EQ(heard.size(), 4u);
    EXPECT_EQ(logs->count("journal entry 5000.plist lies far from the others"), 1u);
    EXPECT_EQ(logs->count("journal entry 0.plist has no number in range"), 1u);
}

// A folder holding more names than a listing reads: the listing stops there, once logged, and
// the journal's entries listed before it are still read.
TEST_F(NetworkStatisticsTest, AListingStopsAtItsBound) {
    auto& heard = hearDeliveries();
    std::atomic<size_t> longest = 0;
    setSystemInformationJournalListingForTesting([&]() -> std::optional<std::vector<std::string>> {
        auto names = journalListing();
        for (int i = 0; i < 5000; ++i) names.push_back("planted-" + std::to_string(i));
        longest = std::max(longest.load(), names.size());
        return names;
    });
    auto logs = log::CaptureSink::install();
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    drain();
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    logs->uninstall();
    setSystemInformationJournalListingForTesting({});
    EXPECT_GT(longest.load(), 4096u);
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{1, 10}}, {{6, 20}}}));
    EXPECT_EQ(logs->count("holds more than 4096 names: the rest are not read"), 1u);
}

// Another program holding the journal's lock fails a post with a log line instead of holding it.
TEST_F(NetworkStatisticsTest, ALockHeldByAnotherProgramFailsThePost) {
    ASSERT_TRUE(postSystemInformation({{1, 10}}));
    const int held = ::open((root::path(kJournal) / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto logs = log::CaptureSink::install();
    EXPECT_FALSE(postSystemInformation({{6, 20}}));
    logs->uninstall();
    ::close(held);
    EXPECT_TRUE(logs->contains("another program holds it"));
    EXPECT_TRUE(postSystemInformation({{34, 30}}));
}

// A delivery posted while this process starts listening, after its starting number was taken,
// comes with a notice this process hears.
TEST_F(NetworkStatisticsTest, ADeliveryPostedAsListeningStartsIsHeardByItsNotice) {
    bool armed = true;
    setSystemInformationJournalListingForTesting([&armed] {
        auto names = journalListing();
        if (armed) {
            armed = false;
            EXPECT_TRUE(postSystemInformation({{6, 20}}));
        }
        return names;
    });
    auto& heard = hearDeliveries();
    drain();
    EXPECT_FALSE(armed);
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{6, 20}}}));
}

// A second first listener while the first is starting waits for it, instead of registering
// again and replacing its queue.
TEST_F(NetworkStatisticsTest, TwoFirstListenersRegisterOnce) {
    std::atomic<bool> armed = true;
    std::atomic<bool> secondDoneMeanwhile = false;
    std::thread second;
    setSystemInformationJournalListingForTesting([&] {
        if (armed.exchange(false)) {
            std::promise<void> done;
            auto finished = done.get_future();
            second = std::thread([done = std::move(done)]() mutable {
                listenForSystemInformation();
                done.set_value();
            });
            // Once it waits for the first, it cannot end before the first does.
            secondDoneMeanwhile = finished.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        }
        return journalListing();
    });
    auto& heard = hearDeliveries();
    second.join();
    EXPECT_FALSE(armed);
    EXPECT_FALSE(secondDoneMeanwhile);
    ASSERT_TRUE(postSystemInformation({{6, 20}}));
    drain();
    EXPECT_EQ(heard, (std::vector<SystemInformation>{{{6, 20}}}));
}

TEST(SystemInformationFile, EntriesWithoutACountAreSkipped) {
    const struct {
        const char* text;
        std::optional<SystemInformation> counters;
    } cases[] = {
        {"<plist><dict><key>5</key><integer>18446744073709551615</integer></dict></plist>",
         SystemInformation{{5, UINT64_MAX}}},
        {"<plist><dict><key>-4</key><false/><key>x</key><integer>1</integer><key>1 </key><integer>1</integer>"
         "<key>6</key><integer>-3</integer><key>8</key><real>1.5</real><key>9</key><string>1</string></dict></plist>",
         SystemInformation{{-4, 0}}},
        {"{\"1\": 2}", SystemInformation{{1, 2}}},
        {"<plist><array/></plist>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(parseSystemInformation(std::vector<uint8_t>(text.begin(), text.end())), c.counters) << text;
    }
}

TEST_F(NetworkStatisticsTest, CreationFailsWhileTheServiceIsUnavailable) {
    net().setStatisticsAvailable(false);
    auto m = NetworkStatisticsManager::create(queue_, [](const RouteSourcePtr&) {});
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().code(), kNetErrorUnavailable);
    EXPECT_FALSE(NetworkStatisticsManager::create(nullptr, [](const RouteSourcePtr&) {}).ok());
}

TEST_F(NetworkStatisticsTest, OnlyUpNetworkRoutesWithAZeroMaskAreDefaultRoutes) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::optional<std::vector<uint8_t>> mask;
        bool expected;
    };
    const Case cases[] = {
        {"up, zero mask", kRouteUp, std::vector<uint8_t>{0, 0, 0, 0}, true},
        {"up, no mask", kRouteUp, std::nullopt, true},
        {"down", 0, std::vector<uint8_t>{0, 0, 0, 0}, false},
        {"host route", kRouteUp | kRouteHost, std::nullopt, false},
        {"condemned", kRouteUp | kRouteCondemned, std::nullopt, false},
        {"network mask", kRouteUp, std::vector<uint8_t>{255, 255, 255, 0}, false},
        {"IPv6 zero mask", kRouteUp, std::vector<uint8_t>(16, 0), true},
    };
    for (const auto& c : cases) {
        RouteDescription d;
        d.flags = c.flags;
        d.mask = c.mask;
        EXPECT_EQ(d.isUsableDefaultRoute(), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kestros::net
