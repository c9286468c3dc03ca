/*
 * Feeds commands and server replies to a VLDRetryManager and checks which commands it hands back
 * for replay after a lost connection. A request is opened with beginRetryableRequest, later
 * commands join it through appendCommandToRequest, and commandsToRetry returns the list in sending
 * order and counts as one replay. Commands appended while no request is open are the naked ones,
 * kept apart from the request. No session or connection takes part, so the order of calls in a
 * case is the whole scenario.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Session/VLDRetryManager.h"

namespace {

using namespace kestros::vco;

class RetryManagerTest : public kestros::testing::DeviceTest {
protected:
    // Leaving out refId passes nullopt on, so the command refers to no request.
    template <class T>
    static std::shared_ptr<T> command(const std::string& aceId, std::optional<std::string> refId = std::nullopt) {
        auto c = T::create();
        c->setAceId(aceId);
        c->setRefId(std::move(refId));
        return c;
    }
    // Keeps the order of the list and keeps a missing identifier as nullopt, so comparing the
    // result checks sequence and length as well as content.
    static std::vector<std::optional<std::string>> ids(const VLDRetryManager::Commands& commands) {
        std::vector<std::optional<std::string>> out;
        for (const auto& c : commands) out.push_back(c->aceId());
        return out;
    }
    // Matches any part of a message and looks through everything in the log, so a check that a
    // text is absent has to come before the step that logs it.
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // GoogleTest builds a new fixture for each test, so counts and kept commands do not carry over
    // between tests, but loops inside one test share this manager.
    VLDRetryManager retry;
};

TEST_F(RetryManagerTest, ARetryBeforeAnyReplyStartsTheRequestOverUnderItsOldIdentifier) {
    auto request = command<VCOStartRequest>("REQ");
    request->setUtterance("weather in Varnholm");
    retry.beginRetryableRequest(request);
    // The refId ties this command to the open request; it is expected back behind the start
    // request.
    retry.appendCommandToRequest(command<VCOSetApplicationContext>("CTX", "REQ"));

    auto commands = retry.commandsToRetry();
    // Asserted, not just expected, because the lines below index the list.
    ASSERT_EQ(commands.size(), 2u);
    auto again = VCOCast<VCOStartRequest>(commands[0]);
    ASSERT_TRUE(again);
    EXPECT_NE(again, request);  // a copy: the session may rename it without touching ours
    EXPECT_EQ(again->aceId(), "REQ");
    EXPECT_EQ(again->utterance(), "weather in Varnholm");
    EXPECT_EQ(commands[1]->aceId(), "CTX");
}

TEST_F(RetryManagerTest, AfterAReplyTheRestartCommandLeadsAndSaysWhereTheClientStands) {
    retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
    retry.appendCommandToRequest(command<VCOSetApplicationContext>("CTX", "REQ"));
    // With a reply on record the replay leads with a VCORestartRequest instead of the start
    // request. The second reply replaces the first, so lastResponseId must be REPLY-2.
    retry.setLastReceivedCommand(*command<VCOAddResultObjects>("REPLY-1", "REQ"));
    retry.setLastReceivedCommand(*command<VCOAddResultObjects>("REPLY-2", "REQ"));

    auto commands = retry.commandsToRetry();
    ASSERT_EQ(commands.size(), 2u);
    auto restart = VCOCast<VCORestartRequest>(commands[0]);
    ASSERT_TRUE(restart);
    EXPECT_EQ(restart->requestId(), "REQ");
    EXPECT_EQ(restart->lastResponseId(), "REPLY-2");
    // The restart travels under an identifier of its own, which retryRequestId reports, while
    // originalRequestId keeps naming REQ.
    EXPECT_EQ(restart->aceId(), retry.retryRequestId());
    EXPECT_EQ(retry.originalRequestId(), "REQ");
}

TEST_F(RetryManagerTest, AFourthReplayOfOneRequestIsRefused) {
    retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
    // Each commandsToRetry call uses up one replay: the question is answered yes with 0, 1 and 2
    // replays behind it, and no after the third.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(retry.shouldRetryOnConnectionFailure()) << i;
        retry.commandsToRetry();
    }
    EXPECT_FALSE(retry.shouldRetryOnConnectionFailure());
    // The limit belongs to one request, so beginning another allows replays again.
    retry.beginRetryableRequest(command<VCOStartRequest>("NEXT"));
    EXPECT_TRUE(retry.shouldRetryOnConnectionFailure());
}

TEST_F(RetryManagerTest, StreamsAndRequestCommandsAreNeverKept) {
    const std::vector<std::pair<const char*, AceObjectPtr>> notKept = {
        {"speech packet", VCOSSpeechPacket::create()},
        {"start speech", VCOSStartSpeech::create()},
        {"start speech request", VCOSStartSpeechRequest::create()},
        {"start dictation", VCOSStartSpeechDictation::create()},
        {"finish speech", VCOSFinishSpeech::create()},
        {"start request", VCOStartRequest::create()},
        {"restart request", VCORestartRequest::create()},
        {"audio info", VCOSUpdateAudioInfo::create()},
        {"server endpointer", VCOSEnableServerEndpointer::create()},
        {"request origin", VCOSetRequestOrigin::create()},
        {"get anchors", VCOSyncGetAnchors::create()},
        {"sync chunk", VCOSyncChunk::create()},
        {"sync finished", VCOSyncFinished::create()},
    };
    for (bool inRequest : {false, true}) {
        SCOPED_TRACE(inRequest ? "inside a request" : "outside a request");
        // A new manager for each pass, so the second starts without state from the first.
        VLDRetryManager manager;
        if (inRequest) manager.beginRetryableRequest(command<VCOStartRequest>("REQ"));
        for (const auto& [what, c] : notKept) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(vld_isRetryableCommand(*c));
            manager.appendCommandToRequest(c);
        }
        // Without this flag nakedCommandsToRetry gives nothing even when commands are kept, and
        // the check below would prove nothing.
        manager.setNeedsToRetryNakedCommands();
        // The one command inside a request is the start request given to beginRetryableRequest;
        // the thirteen appended ones add nothing.
        EXPECT_EQ(manager.commandsToRetry().size(), inRequest ? 1u : 0u);
        EXPECT_FALSE(manager.nakedCommandsToRetry());
    }
    // Counterchecks: a predicate that refused every command would pass the loop above but fails
    // here.
    EXPECT_TRUE(vld_isRetryableCommand(*VCOSetApplicationContext::create()));
    EXPECT_TRUE(vld_isRetryableCommand(*VCOCancelRequest::create()));
}

TEST_F(RetryManagerTest, NakedCommandsGoFirstAndAreReplayedOnlyWhenDue) {
    retry.appendCommandToRequest(command<VCOSetApplicationContext>("NAKED-1"));
    retry.appendCommandToRequest(command<VCOClearContext>("NAKED-2"));
    // The two ways of asking differ: nakedCommandsToRetry stays empty until the commands are
    // marked as due, while commandsToRetry includes them regardless.
    EXPECT_FALSE(retry.nakedCommandsToRetry());
    EXPECT_EQ(ids(retry.commandsToRetry()), (std::vector<std::optional<std::string>>{"NAKED-1", "NAKED-2"}));

    retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
    retry.appendCommandToRequest(command<VCOSetAlertContext>("IN-REQ", "REQ"));
    // The earlier call did not use the naked commands up; they come back, now ahead of the request
    // and its own command.
    EXPECT_EQ(ids(retry.commandsToRetry()), (std::vector<std::optional<std::string>>{"NAKED-1", "NAKED-2", "REQ", "IN-REQ"}));

    retry.setNeedsToRetryNakedCommands();
    ASSERT_TRUE(retry.nakedCommandsToRetry());
    EXPECT_EQ(retry.nakedCommandsToRetry()->size(), 2u);
    retry.clearNakedCommands();
    EXPECT_FALSE(retry.nakedCommandsToRetry());
    retry.setNeedsToRetryNakedCommands();
    EXPECT_FALSE(retry.nakedCommandsToRetry());  // the flag is set but nothing is kept
}

TEST_F(RetryManagerTest, OnlyCommandsOfTheCurrentRequestOrItsRestartEndIt) {
    struct Case {
        const char* what;
        // A function rather than a finished command, because the restart identifier is known only
        // once the loop has begun the request and asked for a replay.
        std::function<AceObjectPtr(const std::string& restartId)> make;
        bool ends;
    };
    const Case cases[] = {
        {"a reply to another request", [](auto&) { return command<VCORequestCompleted>("R", "OTHER"); }, false},
        {"a command without identifiers", [](auto&) { return AceObjectPtr(VCOCommandFailed::create()); }, false},
        {"the request completed", [](auto&) { return command<VCORequestCompleted>("R", "REQ"); }, true},
        {"the request itself", [](auto&) { return command<VCOStartRequest>("REQ"); }, true},
        {"a reply to the restart", [](auto& restartId) { return command<VCOCommandFailed>("R", restartId); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that do not end the request leave it outstanding; beginning again replaces it and
        // sets the count back to 0, so the cases do not depend on each other.
        retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
        // Takes one replay, so the count is 1 when the command arrives. The next line dereferences
        // the restart identifier, which must be set by then.
        retry.commandsToRetry();
        const auto restartId = *retry.retryRequestId();
        auto cmd = c.make(restartId);
        // A command without a refId compares unequal to the restart identifier, so the expected
        // answer for it is false.
        EXPECT_EQ(retry.commandRefsRestartCommand(*cmd), cmd->refId() == restartId);
        retry.endRetryableRequestForCommand(cmd.get());
        EXPECT_EQ(retry.hasOutstandingRequest(), !c.ends);
        // Ending the request clears the count; a command that does not concern it leaves the one
        // replay counted.
        EXPECT_EQ(retry.retryCount(), c.ends ? 0 : 1);
    }
    retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
    // A null command ends whatever request is outstanding, without any identifier to match.
    retry.endRetryableRequestForCommand(nullptr);
    EXPECT_FALSE(retry.hasOutstandingRequest());
    EXPECT_FALSE(retry.retryRequestId());
    EXPECT_FALSE(retry.originalRequestId());
}

TEST_F(RetryManagerTest, BeginningARequestWhileOneIsOutstandingWarnsAndResetsTheCount) {
    retry.beginRetryableRequest(command<VCOStartRequest>("FIRST"));
    retry.appendCommandToRequest(command<VCOSetApplicationContext>("CTX", "FIRST"));
    retry.commandsToRetry();
    retry.commandsToRetry();
    // Neither the first request nor its two replays may warn; only a second beginRetryableRequest
    // does.
    EXPECT_FALSE(logged("Interrupting outstanding request for new request"));

    retry.beginRetryableRequest(command<VCOStartRequest>("SECOND"));
    EXPECT_TRUE(logged("Interrupting outstanding request for new request"));
    EXPECT_EQ(retry.retryCount(), 0);
    EXPECT_EQ(retry.originalRequestId(), "SECOND");
    // CTX belonged to FIRST and is dropped with it, so only the new start request is left.
    EXPECT_EQ(ids(retry.commandsToRetry()), (std::vector<std::optional<std::string>>{"SECOND"}));
}

TEST_F(RetryManagerTest, TheMappedIdentifierFollowsTheSessionsRenaming) {
    EXPECT_FALSE(retry.latestMappedRequestId());
    retry.beginRetryableRequest(command<VCOStartRequest>("REQ"));
    // Starts out as the request's own identifier, until setLatestMappedRequestId replaces it.
    EXPECT_EQ(retry.latestMappedRequestId(), "REQ");
    retry.setLatestMappedRequestId("RENAMED");
    EXPECT_EQ(retry.latestMappedRequestId(), "RENAMED");
    retry.setLastReceivedCommand(*command<VCOAddResultObjects>("REPLY", "REQ"));
    retry.endRetryableRequestForCommand(nullptr);
    EXPECT_EQ(retry.latestMappedRequestId(), "RENAMED");  // kept until replaced
    retry.setLastReceivedCommand(*command<VCOAddResultObjects>("LATE", "REQ"));  // nothing outstanding: ignored
    EXPECT_FALSE(retry.retryRequestId());
}

}  // namespace
