/*
 * Runs the asset manager against a scripted transport on a manual clock, so that retries,
 * time-outs and digest checks need no network. A test queues replies, asks for an asset by name,
 * then checks the returned path or error, the recorded requests, the captured log and the files
 * under the test root. Replies are used up in order, one per request, and a request that finds
 * none left fails like a lost connection.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

namespace fs = std::filesystem;

// md5 of "pattern-bytes"
constexpr const char* kGoodMD5 = "cbf7d76a363bace916c1ce892e276a5a";

// A server double behind the transport seam: each request gets the scripted reply on a queue of
// its own (as the HTTP session's delegate queue would), and every request is recorded with the
// clock reading.
class ScriptedServer {
public:
    // An empty header map is a reply without a digest. A silent reply reports nothing, whatever
    // its body holds.
    struct Reply {
        std::optional<std::string> body;  // none: the transfer fails
        std::map<std::string, std::string> headers;
        bool silent = false;             // never reports
    };
    struct Seen {
        DAAssetDownloadRequest request;
        double at;
    };

    explicit ScriptedServer(fs::path scratch) : scratch_(std::move(scratch)) { fs::create_directories(scratch_); }

    DAAssetTransport transport() {
        return [this](const DAAssetDownloadRequest& request, std::shared_ptr<DAAssetDownloadEvents> events) {
            // Recorded before the reply is chosen, so that failed and silent requests are counted
            // too.
            seen.push_back({request, kestros::time::absoluteTime()});
            Reply reply = replies.empty() ? Reply{} : replies.front();
            if (!replies.empty()) replies.erase(replies.begin());
            if (reply.silent) return;
            // The request was just added to seen, so each one writes to a file of its own:
            // download-1, download-2 and so on.
            fs::path file = scratch_ / ("download-" + std::to_string(seen.size()));
            // The block copies the reply, the events and the path, as it may run after this call
            // has returned.
            queue_->async([reply, events, file] {
                if (!reply.body) {
                    events->didCompleteWithError(DAError::withDescription("NSURLErrorDomain", -1005, "The network connection was lost."));
                    return;
                }
                // The temporary stream closes at the end of this statement, so the file is
                // complete before its path is reported.
                std::ofstream(file, std::ios::binary) << *reply.body;
                events->didFinishDownloadingToFile(file, reply.headers);
                // A successful transfer reports twice, in this order: the file, then a completion
                // without an error. A failed one reports the completion alone.
                events->didCompleteWithError(std::nullopt);
            });
        };
    }

    std::vector<Reply> replies;
    std::vector<Seen> seen;

private:
    fs::path scratch_;
    kestros::dispatch::QueuePtr queue_ = kestros::dispatch::Queue::createSerial("test.asset.server");
};

class AssetManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The base class set-up has to come first, since the scratch folder lies under its root().
        server = std::make_unique<ScriptedServer>(root() / "scratch");
        manager = std::make_shared<DAAssetManager>();
        manager->setTransport(server->transport());
        manager->setServerURLForTesting("https://127.0.0.1:8443/handros/v1.2/");
        DASetPreference(kDACurrentSessionIDKey, kestros::plist::Value("SESSION-77"));
        capture = DALogCapture::install();
    }
    fs::path asset(const std::string& name) { return root() / "tmp/diagnostics/assets" / name; }

    // Declared ahead of the manager and so destroyed after it: the transport handed to the manager
    // keeps a bare pointer to this object.
    std::unique_ptr<ScriptedServer> server;
    std::shared_ptr<DAAssetManager> manager;
    std::shared_ptr<DALogCapture> capture;
};

TEST_F(AssetManagerTest, WrongDigestIsTriedTwiceThreeSecondsApartAndLeavesNoFile) {
    // A well-formed digest, but not the one of these bytes. It is sent in upper case and comes
    // back in lower case in the error's server_MD5.
    ScriptedServer::Reply wrong{"pattern-bytes", {{"VQT-file-MD5", "00112233445566778899AABBCCDDEEFF"}}};
    server->replies = {wrong, wrong};
    std::optional<DAError> error;
    auto file = manager->fileURLForAssetName("button_01.png", &error);

    EXPECT_FALSE(file);
    ASSERT_EQ(server->seen.size(), 2u);
    // The pause is measured on the manual clock, which is why the tolerance can be this tight.
    EXPECT_NEAR(server->seen[1].at - server->seen[0].at, 3.0, 1e-6);
    EXPECT_EQ(server->seen[0].request.url, "https://127.0.0.1:8443/handros/v1.2/assets/button_01.png");
    EXPECT_EQ(server->seen[0].request.sessionID, "SESSION-77");
    EXPECT_EQ(server->seen[0].request.timeoutSeconds, 10);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kDAAssetErrorDomain, kDAAssetErrorMD5Mismatch));
    EXPECT_EQ(error->userInfo().getString("server_MD5"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(error->userInfo().getString("downloaded_MD5"), kGoodMD5);
    EXPECT_EQ(error->localizedDescription(), "Asset Manager MD5 comparison failed");
    EXPECT_FALSE(fs::exists(asset("button_01.png")));
    // The line is logged after the last failure as well, so two attempts give two lines and not
    // one.
    EXPECT_EQ(capture->count("[ERROR RETRY] Asset manager is reattempting download"), 2u);
    EXPECT_TRUE(capture->contains("[ERROR] Asset download MD5 failed for file: button_01.png", kDALogError));
}

TEST_F(AssetManagerTest, GoodAssetIsServedFromDiskTheSecondTime) {
    // The header name is in lower case here and in mixed case in the other tests; the digest has
    // to be found either way.
    server->replies = {{"pattern-bytes", {{"vqt-file-md5", std::string(kGoodMD5)}}}};
    std::optional<DAError> error;
    auto file = manager->fileURLForAssetName("button_01.png", &error);
    ASSERT_TRUE(file);
    EXPECT_FALSE(error);
    EXPECT_EQ(*file, asset("button_01.png"));
    EXPECT_TRUE(capture->contains("[ASSET] Download complete for asset button_01.png"));

    auto again = manager->fileURLForAssetName("button_01.png", &error);
    EXPECT_EQ(again, file);
    EXPECT_EQ(server->seen.size(), 1u);
    EXPECT_TRUE(capture->contains("[ASSET] Retrieving button_01.png from disk", kDALogInfo));
    // The folder is private to the app.
    EXPECT_EQ(fs::status(root() / "tmp/diagnostics/assets").permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_TRUE(manager->deleteAllFilesWithError(&error));
    EXPECT_FALSE(fs::exists(root() / "tmp/diagnostics/assets"));
}

TEST_F(AssetManagerTest, MissingDigestThenNetworkLossFailsWithTheLastError) {
    // The first attempt fails for want of a digest, the second for a lost connection. The caller
    // sees the error of the second, hence -1005 below.
    server->replies = {{"pattern-bytes", {}}, {std::nullopt, {}}};
    std::optional<DAError> error;
    EXPECT_FALSE(manager->fileURLForAssetName("tone.wav", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1005);
    EXPECT_TRUE(capture->contains("[ERROR] Asset download MD5 key not found", kDALogError));
    EXPECT_TRUE(capture->contains("[ERROR] Asset download failed: The network connection was lost.", kDALogError));
    EXPECT_FALSE(fs::exists(asset("tone.wav")));

    server->replies = {{"pattern-bytes", {}}, {"pattern-bytes", {}}};
    // Cleared so that the error of the first call cannot stand in for that of the second.
    error.reset();
    EXPECT_FALSE(manager->fileURLForAssetName("tone.wav", &error));
    EXPECT_TRUE(error && error->is(kDAAssetErrorDomain, kDAAssetErrorMD5Missing));
}

TEST_F(AssetManagerTest, SilentTransportEndsEachAttemptByTheTimeOut) {
    // Neither request ever gets an event, so the attempts can end only by the manager's own
    // time-out, reported as -1001.
    server->replies = {{"x", {}, true}, {"x", {}, true}};
    std::optional<DAError> error;
    EXPECT_FALSE(manager->fileURLForAssetName("tone.wav", &error));
    EXPECT_EQ(server->seen.size(), 2u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1001);
}

TEST_F(AssetManagerTest, UnsafeNamesAreRefusedBeforeAnyRequestOrFileOperation) {
    fs::create_directories(root() / "tmp/diagnostics");
    // Seen from the assets folder, "../victim" is this file; that it survives shows that the
    // refused delete did not reach it.
    std::ofstream(root() / "tmp/diagnostics/victim") << "keep";
    // A step to the parent, a subfolder, a leading dot, an empty name and a space are each refused
    // with the same error.
    for (const char* name : {"../victim", "a/b.png", ".hidden", "", "..", "x y"}) {
        std::optional<DAError> error;
        EXPECT_FALSE(manager->fileURLForAssetName(name, &error)) << name;
        EXPECT_TRUE(error && error->is(kDAAssetErrorDomain, kDAAssetErrorUnsafeName)) << name;
        EXPECT_FALSE(manager->deleteFile(name, nullptr)) << name;
    }
    EXPECT_TRUE(server->seen.empty());
    EXPECT_TRUE(fs::exists(root() / "tmp/diagnostics/victim"));
}

TEST_F(AssetManagerTest, AnAssetFolderThatIsALinkIsNeitherServedNorDownloadedInto) {
    // Planted files reached through a link in place of the private folder would be served unchecked.
    fs::create_directories(root() / "elsewhere");
    // The file has the very name asked for below, so a lookup that followed the link would find
    // it.
    std::ofstream(root() / "elsewhere/a.png") << "planted";
    fs::create_directories(root() / "tmp/diagnostics");
    fs::create_symlink(root() / "elsewhere", root() / "tmp/diagnostics/assets");
    // A good reply is ready, so a download would succeed if one were tried; the empty request list
    // shows that the manager stopped before that.
    server->replies = {{"pattern-bytes", {{"VQT-file-MD5", std::string(kGoodMD5)}}}};
    std::optional<DAError> error;
    EXPECT_FALSE(manager->fileURLForAssetName("a.png", &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(server->seen.empty());
    EXPECT_TRUE(fs::is_symlink(root() / "tmp/diagnostics/assets"));
    EXPECT_TRUE(fs::exists(root() / "elsewhere/a.png"));
}

}  // namespace
}  // namespace diagnostics
