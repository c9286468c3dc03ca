// The advertiser and scanner of two devices over the real radio-medium program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>

#include <gtest/gtest.h>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/testing/DeviceTest.h"

// Passed to posix_spawn, so the medium program inherits the test's environment.
extern char** environ;

using namespace kestros;
using namespace kestros::activity;
using namespace std::chrono_literals;

namespace {

// Device A advertises and serves payloads in the test; device B scans and fetches them.
const bt::DeviceRecord kA{"3F7A2C91-5E0B-4D68-A1C4-9B2E7D05F836", "Oriel", "Watch2,4", "Watch", "14V753"};
const bt::DeviceRecord kB{"C8E41B06-92D3-4A7F-8E15-60B3F9A2D4C7", "Tamsin", "Phone9,1", "Phone", "15A402"};

// What the delegates heard, from the advertiser's and scanner's own threads.
struct Heard : KRActivityScannerDelegate, KRActivityAdvertiserDelegate {
    // Guards the three lists below, which the delegate callbacks fill while the test thread reads
    // them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<KRAdvertisement> ads;
    std::vector<KRDevice> requestedBy;
    std::vector<std::pair<UUID, KRDevice>> sent;
    // Atomic because the test thread sets it while a callback reads it without holding m.
    std::atomic<bool> tooLarge{false};
    UUID identifier = *UUID::parse("6B0D4E2A-19C7-4F58-B3A6-D27E05C91F84");

    void receivedAdvertisement(KRActivityScanner&, const KRAdvertisement& ad) override {
        std::lock_guard l(m);
        ads.push_back(ad);
        cv.notify_all();
    }
    void activityPayloadForAdvertisementPayload(KRActivityAdvertiser&, const Bytes& payload, const KRDevice& by,
                                                KRActivityPayloadCompletion completion) override {
        {
            std::lock_guard l(m);
            // The lock ends with this block, before the completion runs.
            // didSendPayloadForActivityIdentifier takes m too and would deadlock if it were called
            // on the same thread with m held.
            requestedBy.push_back(by);
        }
        if (tooLarge) {
            Error e = continuationError(KRActivityContinuationErrorPayloadTooLarge);
            e.set(KREncodedPayloadSizeKey, int64_t(12000));
            completion(std::nullopt, std::nullopt, e);
            return;
        }
        // The answer is "for" followed by the requested payload, so one comparison in the test
        // shows that both the request and the reply arrived unchanged.
        Bytes answer{'f', 'o', 'r'};
        answer.insert(answer.end(), payload.begin(), payload.end());
        completion(identifier, answer, std::nullopt);
    }
    void didSendPayloadForActivityIdentifier(KRActivityAdvertiser&, const UUID& id, const KRDevice& to,
                                             const std::optional<Error>&) override {
        std::lock_guard l(m);
        sent.emplace_back(id, to);
        cv.notify_all();
    }
    // The predicate runs with m held, so it must not lock m itself. The result is false if it
    // still doesn't hold after 20 seconds.
    template <class P>
    bool waitUntil(P p) {
        std::unique_lock l(m);
        return cv.wait_for(l, 20s, p);
    }
};

class ActivityBrokerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        // Comes first because the socket path is built under root().
        ThreadedDeviceTest::SetUp();
        path = (root() / "radio.sock").string();
        int out[2];
        // With O_CLOEXEC both pipe ends close in the child when the program starts. The copy that
        // adddup2 places on descriptor 1 lacks the flag, so the child's standard output stays
        // connected.
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = KESTROS_RADIO_MEDIUM_PROGRAM;
        std::vector<char*> argv{program.data(), const_cast<char*>("--socket"), path.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Bounded wait for the program's ready line.
        std::string text;
        // The ready line may come in pieces, so the text is gathered until the word appears. The
        // parent has closed its own write end by now, so a program that exits early makes read
        // return 0 and fails the assertion, instead of leaving the loop waiting.
        while (text.find("serving") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 20000), 0) << "the medium did not start";
            char buf[256];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << text;
            text.append(buf, size_t(n));
        }
        ::close(out[0]);
    }
    void TearDown() override {
        // The scanner and advertiser go before the stations they were created on, and the stations
        // before the program that carries them.
        scanner.reset();
        advertiser.reset();
        stationA.reset();
        stationB.reset();
        // The pid stays -1 until a spawn succeeds, and kill with -1 would signal every process the
        // user may reach.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            // The program has to handle SIGTERM and exit with status 0; being killed by the signal
            // counts as a failure.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        ThreadedDeviceTest::TearDown();
    }
    std::string path;
    pid_t pid = -1;
    std::shared_ptr<bt::Station> stationA, stationB;
    std::shared_ptr<KRActivityAdvertiser> advertiser;
    std::shared_ptr<KRActivityScanner> scanner;
};

// Follows one advertisement from start to end: B hears it, fetches its payload, gets an error for
// a second fetch, and finally hears the withdrawal.
TEST_F(ActivityBrokerTest, TwoDevicesOnTheMediumProgramAdvertiseAndServePayloads) {
    auto a = bt::Station::joinBroker(path, kA);
    auto b = bt::Station::joinBroker(path, kB);
    ASSERT_TRUE(a.ok() && b.ok());
    stationA = *a;
    stationB = *b;
    auto heard = std::make_shared<Heard>();
    advertiser = KRActivityAdvertiser::createOnStation(stationA);
    advertiser->setDelegate(heard);
    scanner = KRActivityScanner::createOnStation(stationB, heard);

    Bytes nine = *advertisementHash(1, advertisementString("Q7TEAM", "com.example.notes.editing"));
    // Two more bytes follow the hash, and the comparisons below cover the whole payload, so they
    // must come through unchanged as well.
    nine.insert(nine.end(), {0x00, 0x85});
    advertiser->advertiseAdvertisementPayload(nine, plist::Value::dictionary({{"test key", "test val"}}));
    ASSERT_TRUE(heard->waitUntil([&] { return !heard->ads.empty(); }));
    {
        std::lock_guard l(heard->m);
        EXPECT_EQ(heard->ads[0].advertisementPayload, nine);
        EXPECT_EQ(heard->ads[0].device, KRDevice::fromRecord(kA));
        EXPECT_EQ(heard->ads[0].options.getString("test key"), "test val");
    }

    std::mutex m;
    std::condition_variable cv;
    std::optional<Bytes> fetched;
    std::optional<Error> error;
    bool done = false;
    // The callback writes to locals of this test by reference, which is why the test waits for
    // done before it goes on.
    scanner->activityPayloadFromDevice(KRDevice::fromRecord(kA), nine, [&](std::optional<Bytes> p, std::optional<Error> e) {
        std::lock_guard l(m);
        fetched = std::move(p);
        error = std::move(e);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return done; }));
    }
    // The streamed message is evaluated just when the assertion fails, and then error holds a
    // value.
    ASSERT_FALSE(error) << error->description();
    Bytes expected{'f', 'o', 'r'};
    expected.insert(expected.end(), nine.begin(), nine.end());
    EXPECT_EQ(fetched, expected);
    // Word that the payload was sent reaches the advertiser's delegate separately from the
    // scanner's result, so it needs a wait of its own. requestedBy is filled before the completion
    // is called and needs none.
    ASSERT_TRUE(heard->waitUntil([&] { return !heard->sent.empty(); }));
    {
        std::lock_guard l(heard->m);
        EXPECT_EQ(heard->requestedBy.at(0), KRDevice::fromRecord(kB));
        EXPECT_EQ(heard->sent[0].first, heard->identifier);
        EXPECT_EQ(heard->sent[0].second.uniqueID, kB.uniqueID);
    }

    // An error keeps its user information across the medium.
    heard->tooLarge = true;
    // Without this reset the second wait would end at once on the first request's result.
    done = false;
    scanner->activityPayloadFromDevice(KRDevice::fromRecord(kA), nine, [&](std::optional<Bytes> p, std::optional<Error> e) {
        std::lock_guard l(m);
        fetched = std::move(p);
        error = std::move(e);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return done; }));
    }
    ASSERT_TRUE(error);
    // The literal pins the numeric code that the payload-too-large error has on the receiving
    // side.
    EXPECT_TRUE(error->is(KRActivityContinuationErrorDomain, -110)) << error->description();
    EXPECT_EQ(error->integerInfo(KREncodedPayloadSizeKey), 12000);

    // Advertising nothing withdraws the advertisement, which the scanner hears as a second one
    // with an empty payload.
    advertiser->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
    ASSERT_TRUE(heard->waitUntil([&] { return heard->ads.size() == 2; }));
    std::lock_guard l(heard->m);
    EXPECT_TRUE(heard->ads[1].advertisementPayload.empty());
}

}  // namespace
