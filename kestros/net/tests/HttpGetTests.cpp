// The blocking GET against a loopback server on the same thread: redirects followed by default,
// or refused by the caller's redirect delegate, which then gets the redirect answer itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestros/net/HttpGet.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class HttpGetTest : public testing::DeviceTest {};

TEST_F(HttpGetTest, TheRedirectDelegateDecidesWhetherARedirectIsFollowed) {
    std::unique_ptr<LoopbackHttpServer> server;
    server = std::make_unique<LoopbackHttpServer>([&](const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response a;
        if (r.target == "/moved") {
            a.status = 302;
            a.reason = "Found";
            a.headers.push_back({"Location", server->url("/landing")});
        } else if (r.target == "/lost") {
            a.status = 302;
            a.reason = "Found";
        } else if (r.target == "/large") {
            a.body.assign(10000, 'x');
        } else {
            a.body = {'h', 'i'};
        }
        return a;
    });
    // HttpGet runs its exchange in its own mode on the calling thread's loop.
    server->schedule(runloop::RunLoop::current(), "kestros.net.HttpGet");
    HttpGetOptions options;
    options.httpsOnly = false;

    auto followed = httpGet(server->url("/moved"), options);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->finalUrl, server->url("/landing"));
    EXPECT_EQ(server->requests().size(), 2u);

    std::vector<std::pair<std::string, std::string>> asked;
    options.willRedirect = [&](const std::string& from, const std::string& to) {
        asked.emplace_back(from, to);
        return false;
    };
    auto refused = httpGet(server->url("/moved"), options);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 302);
    EXPECT_EQ(refused->finalUrl, server->url("/moved"));
    EXPECT_EQ(server->requests().size(), 3u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(server->url("/moved"), server->url("/landing")));

    // A redirect that cannot be followed is put to the delegate too; refused, it is the answer.
    asked.clear();
    auto lost = httpGet(server->url("/lost"), options);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->status, 302);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(server->url("/lost"), std::string()));
    options.willRedirect = [](const std::string&, const std::string&) { return true; };
    EXPECT_FALSE(httpGet(server->url("/lost"), options));

    // Above the cap: an error, or the answer with its body cut at the cap.
    options.maxBodyBytes = 4096;
    auto tooLarge = httpGet(server->url("/large"), options);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code(), kHttpErrorTooLarge);
    options.truncateAtCap = true;
    auto cut = httpGet(server->url("/large"), options);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 200);
    EXPECT_EQ(cut->body.size(), 4096u);
    EXPECT_TRUE(cut->truncated);
}

// The diagnostics follow the environment of the moment each stream opens.
TEST_F(HttpGetTest, DiagnosticsTraceEachExchangeWhereTheEnvironmentSays) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response a;
        a.body = {'o', 'k'};
        return a;
    });
    server.schedule(runloop::RunLoop::current(), "kestros.net.HttpGet");
    HttpGetOptions options;
    options.httpsOnly = false;
    struct Case {
        const char* level;    // null: unset
        const char* kept;     // null: unset
        bool inSystemLog;
        bool onStandardError;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, false}, {"2", "1", false, false}, {"three", nullptr, false, false},
        {"3", nullptr, true, false},      {"3", "0", true, false},  {"3", "1", false, true},
        {"4", "1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level ? c.level : "-") + "/" + (c.kept ? c.kept : "-"));
        auto set = [](const char* name, const char* value) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        };
        set(kUrlDiagnosticsLevelVariable, c.level);
        set(kUrlDiagnosticsPrivateVariable, c.kept);
        logs().clear();
        ::testing::internal::CaptureStderr();
        auto answer = httpGet(server.url("/status?token=secret"), options);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer);
        bool logged = false;
        for (const auto& m : logs().messages()) {
            if (m.find("url: GET http://127.0.0.1:") != std::string::npos) logged = true;
            EXPECT_EQ(m.find("secret"), std::string::npos) << m;
        }
        EXPECT_EQ(logged, c.inSystemLog);
        // The test's system log echoes to the standard error too, behind the program's name.
        const std::string lines = "\n" + err;
        EXPECT_EQ(lines.find("\nurl: GET http://127.0.0.1:") != std::string::npos, c.onStandardError) << err;
        EXPECT_EQ(lines.find("\nurl: HTTP/1.1 200") != std::string::npos, c.onStandardError) << err;
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    }
    ::unsetenv(kUrlDiagnosticsLevelVariable);
    ::unsetenv(kUrlDiagnosticsPrivateVariable);

    // A failure is traced too: a port nothing listens on any more.
    std::string url;
    {
        LoopbackHttpServer gone([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
        url = gone.url("/gone");
    }
    ::setenv(kUrlDiagnosticsLevelVariable, "3", 1);
    logs().clear();
    EXPECT_FALSE(httpGet(url, options));
    bool failure = false;
    for (const auto& m : logs().messages())
        if (m.find("url: failed: cannot connect") != std::string::npos) failure = true;
    EXPECT_TRUE(failure);
    ::unsetenv(kUrlDiagnosticsLevelVariable);
}

}  // namespace
}  // namespace kestros::net
