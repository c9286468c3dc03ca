/*
 * Exercises a request in two stages. The plain tests build requests and inspect their actions
 * without sending them: cutting of long strings, removal of synthesizer commands, braille and
 * display actions, comparing, copying and removing. The OutputManagerTest cases send requests to
 * recording components and check what was performed against the static state that all requests
 * share, namely the record of previous requests, the count of blocked ones and the enqueued block.
 * Performing happens apart from send(), so these tests wait for a count before they read results,
 * and settle before they claim that nothing more was performed.
 */
#include "SpokelTouch/Output/SPTOutputRequest.h"

#include <gtest/gtest.h>

#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"

namespace spokeltouch {
namespace {

using testing::OutputManagerTest;

// 250 words of nine letters and a blank: 2500 characters.
std::string words(size_t count) {
    // A word is "abcdefgh", a ninth letter that cycles through a to z, and a blank, so the length
    // is ten times the count. The ninth letter tells at which word a piece ends.
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "abcdefgh" + std::string(1, static_cast<char>('a' + i % 26)) + " ";
    return text;
}

TEST(SPTOutputRequestTest, LongStringWithBreakWordsSplitsAtWhitespaceIntoDividedPieces) {
    std::string text = words(250);
    ASSERT_EQ(text.size(), 2500u);
    auto request = SPTOutputRequest::createRequest();
    // The last argument is the index to insert at; kSPTOutputNotFound appends.
    request->addString(text, true, std::string("en-US"), kSPTOutputNotFound);
    auto actions = request->outputActions();
    // The cuts fall on the blanks at 999 and 1999, which gives pieces of 999, 999 and 500
    // characters, together 2498.
    ASSERT_EQ(actions.size(), 3u);
    std::string joined;
    for (const auto& a : actions) {
        EXPECT_TRUE(a->wasDivided());
        EXPECT_LE(a->string().size(), 1000u);
        EXPECT_EQ(a->stringForVariant(SPTOutputVariantLanguage), "en-US");
        joined += a->string();
    }
    // The two blanks cut at are dropped; every other character is spoken once.
    EXPECT_EQ(actions[0].get()->string().back(), 'a' + 99 % 26);
    EXPECT_EQ(joined.size(), 2498u);
    std::string withoutCuts = text;
    withoutCuts.erase(999, 1);
    // The second blank was at 1999 in the full text; the first erase moved it down to 1998.
    withoutCuts.erase(1998, 1);
    EXPECT_EQ(joined, withoutCuts);
}

TEST(SPTOutputRequestTest, LongStringWithoutWhitespaceStaysOnePiece) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string(1500, 'x'), true, std::string("en-US"), kSPTOutputNotFound);
    // There is no blank to cut at, so the string goes over the limit of 1000 rather than being cut
    // inside a word. It is still marked as divided, because it took the path for long strings.
    ASSERT_EQ(request->numberOfActions(), 1u);
    EXPECT_EQ(request->actionStringAtIndex(0).size(), 1500u);
    EXPECT_TRUE(request->lastAction()->wasDivided());
}

TEST(SPTOutputRequestTest, ThousandCharactersAreNotCut) {
    std::string text = words(100);
    ASSERT_EQ(text.size(), 1000u);
    auto request = SPTOutputRequest::createRequest();
    request->addString(text, true, std::string("en-US"), kSPTOutputNotFound);
    // Exactly 1000 is within the limit: the string takes the ordinary path and is not marked as
    // divided.
    ASSERT_EQ(request->numberOfActions(), 1u);
    EXPECT_FALSE(request->lastAction()->wasDivided());
    EXPECT_EQ(request->lastAction()->synchronization(), SPTOutputSyncWaitForCompletion);
}

TEST(SPTOutputRequestTest, NoneStringAddsNothingAndOutputStringAnswersNone) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::nullopt);
    request->addAttributedString(std::optional<std::string>());
    EXPECT_FALSE(request->containsActions());
    EXPECT_EQ(SPTOutputString(std::nullopt), nullptr);
}

TEST(SPTOutputRequestTest, ApplicationTextLosesSynthesizerCommands) {
    EXPECT_EQ(SPTSanitizeOutputText("a\x1B\\rate=400\\b"), "a\\rate=400\\b");
    // Only the opening pair of brackets is reduced to one; the closing pair has no effect without
    // it and stays.
    EXPECT_EQ(SPTSanitizeOutputText("x[[char ltrl]]y"), "x[char ltrl]]y");
    // The escape character splits the brackets. Once it is removed four of them stand together,
    // and the whole run must shrink to one; removing the escape after the brackets were handled
    // could form a new "[[".
    EXPECT_EQ(SPTSanitizeOutputText("[\x1B[[["), "[");
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("go \x1B\\pause=9000\\ [[inpt PHON]]now"), std::string("en-US"));
    std::string spoken = request->actionStringAtIndex(0);
    EXPECT_EQ(spoken.find('\x1B'), std::string::npos);
    EXPECT_EQ(spoken.find("[["), std::string::npos);
}

TEST(SPTOutputRequestTest, BrailleActionJoinsSpeechStringsWithBlanks) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("A"), std::string("en-US"));
    request->addSound("Sounds/ElementBorder.aiff");
    request->addString(std::string(""), std::string("en-US"));
    // Called after the strings are added, since it appends the braille action behind the three
    // that are already there.
    request->setGeneratesBraille(true);
    ASSERT_EQ(request->numberOfActions(), 4u);
    auto braille = request->lastAction();
    EXPECT_EQ(braille->component(), SPTOutputComponentBraille);
    EXPECT_EQ(braille->synchronization(), SPTOutputSyncDispatchAtStart);
    // The sound has no string to join, and the empty string leaves no second blank behind "A ".
    EXPECT_EQ(braille->string(), "A ");
    EXPECT_TRUE(request->generatesBraille());
    request->setBrailleType(2);
    request->setBrailleAlertTimeout(4.5);
    EXPECT_EQ(request->brailleType(), 2);
    EXPECT_EQ(request->brailleAlertTimeout(), 4.5);
}

TEST(SPTOutputRequestTest, SameOutputIsLookedAtFromTheReceiver) {
    // Builds a request with one speech action per string, all in the same language, so that the
    // comparisons below turn on the strings alone.
    auto make = [](std::vector<std::string> strings) {
        auto r = SPTOutputRequest::createRequest();
        for (const auto& s : strings) r->addString(s, std::string("en-US"));
        return r;
    };
    EXPECT_TRUE(make({"x", "y"})->hasSameOutputAs(*make({"y", "x"})));
    // The comparison asks whether every action of the receiver is found in the argument. Both "x"
    // are found in {x, y}, so this holds; the other way round "y" is missing from {x, x}. Order
    // does not matter, and the relation is not symmetric.
    EXPECT_TRUE(make({"x", "x"})->hasSameOutputAs(*make({"x", "y"})));
    EXPECT_FALSE(make({"x", "y"})->hasSameOutputAs(*make({"x", "x"})));
    EXPECT_TRUE(make({})->hasSameOutputAs(*make({})));
}

TEST(SPTOutputRequestTest, DescriptionListsActionsAndFlags) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("hello"), std::string("en-US"));
    request->addSound("Sounds/Tick.aiff");
    request->setCannotBeInterrupted(true);
    request->setInterruptsEverything(true);
    char head[64];
    // The description starts with the request's address, which changes from run to run, so the
    // expected head is made from the object itself.
    std::snprintf(head, sizeof head, "[%p] OutputRequest:\n", static_cast<const void*>(request.get()));
    EXPECT_EQ(request->description(),
              std::string(head) + "Action: 'hello'\nAction: __NO_STRING__\nCannot be interrupted, Interrupts everything\n");
    // The flag was set after the string was added, so setting it must also reach the actions the
    // request already has.
    EXPECT_TRUE(request->outputActions()[0]->boolForVariant(SPTOutputVariantCannotBeInterrupted));
    EXPECT_NE(request->lastAction()->description().find("[_component: 1] String: (null), Sound: Sounds/Tick.aiff"), std::string::npos);
}

TEST(SPTOutputRequestTest, CopyKeepsActionsAndLanguageButNotFlags) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("one"), std::string("en-US"));
    request->setLanguage(std::string("fr-FR"));
    request->setDoesNotInterrupt(true);
    auto copy = request->copy();
    EXPECT_TRUE(copy->hasSameOutputAs(*request));
    EXPECT_EQ(copy->language(), "fr-FR");
    EXPECT_FALSE(copy->doesNotInterrupt());
    // The copied action keeps its identifier but belongs to the copy, so an identifier alone does
    // not tell which request an action is from.
    EXPECT_EQ(copy->lastAction()->outputActionID(), request->lastAction()->outputActionID());
    EXPECT_EQ(copy->lastAction()->outputRequest(), copy);
}

TEST(SPTOutputRequestTest, RemovingAnActionUnlinksIt) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("a"), std::string("en-US"));
    request->addString(std::string("b"), std::string("en-US"));
    request->addString(std::string("a"), std::string("en-US"));
    // Held here so that the action outlives its removal and its link can be checked afterwards.
    auto last = request->lastAction();
    EXPECT_EQ(last->outputRequest(), request);
    request->removeLastActionWithString("a");
    EXPECT_EQ(request->numberOfActionsWithString("a"), 1u);
    // The third action is the one removed, as the search runs from the end; its link back to the
    // request is cleared with it.
    EXPECT_EQ(last->outputRequest(), nullptr);
    // A string that is not found leaves the request as it is.
    request->removeLastActionWithString("zzz");
    EXPECT_EQ(request->numberOfActions(), 2u);
}

TEST(SPTOutputRequestTest, TextDisplayActionFollowsTheStringAtTheSameIndex) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("first"), std::string("en-US"));
    request->setSendsToDisplay(true, 3);
    // Index 0 puts the string in front of "first", and its display action goes in right behind it
    // at index 1 instead of at the end. "first" was added before the display was switched on and
    // gets no display action.
    request->addString(std::string("second"), false, std::string("en-US"), 0);
    auto actions = request->outputActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]->component(), SPTOutputComponentSpeech);
    EXPECT_EQ(actions[0]->string(), "second");
    EXPECT_EQ(actions[1]->component(), SPTOutputComponentTextDisplay);
    EXPECT_EQ(actions[1]->numberForVariant(SPTOutputVariantTextDisplayDirection), 3.0);
    EXPECT_EQ(actions[2]->string(), "first");
}

TEST(SPTOutputRequestTest, PauseIsAnEmptyStringWithItsDuration) {
    auto request = SPTOutputRequest::createRequest();
    request->addPause(0.25);
    EXPECT_EQ(request->actionStringAtIndex(0), "");
    EXPECT_EQ(request->lastAction()->numberForVariant(SPTOutputVariantPauseDuration), 0.25);
    // An empty std::any carries no value, so the variant stays unset.
    request->addNotificationEvent(SPTOutputVariantSoundDelegate, std::any());
    EXPECT_FALSE(request->lastAction()->hasVariant(SPTOutputVariantSoundDelegate));
}

TEST_F(OutputManagerTest, BlockedTwiceThenThreeSendsOutputsOnlyTheThirdAndRecordsAll) {
    SPTOutputRequest::blockNextRequest();
    SPTOutputRequest::blockNextRequest();
    std::vector<SPTOutputRequestPtr> told;
    // The block refers to a local vector and is kept in static state, so it is cleared again at
    // the end of the test.
    SPTOutputRequest::setRequestEnqueuedBlock([&](const SPTOutputRequestPtr& r) { told.push_back(r); });
    auto first = request("first"), second = request("second"), third = request("third");
    first->send();
    second->send();
    third->send();
    ASSERT_TRUE(speech->waitForCount(1));
    // Gives the two blocked requests time to show up, so that the exact comparison below can catch
    // them.
    settle();
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"third"});
    // Each send uses up one block, so the count goes from 2 to 0 and the third gets through. The
    // record has the newest first and includes the blocked requests; the block is told in the
    // order of sending.
    EXPECT_EQ(SPTOutputRequest::previousRequests(), (std::vector<SPTOutputRequestPtr>{third, second, first}));
    EXPECT_EQ(told, (std::vector<SPTOutputRequestPtr>{first, second, third}));
    EXPECT_EQ(SPTOutputRequest::blockedRequestCount(), 0);
    SPTOutputRequest::setRequestEnqueuedBlock({});
}

TEST_F(OutputManagerTest, EleventhSendPushesTheOldestOutOfTheRecord) {
    std::vector<SPTOutputRequestPtr> sent;
    for (int i = 0; i < 11; ++i) {
        auto r = SPTOutputRequest::createRequest();  // no actions: recorded, never output
        r->send();
        sent.push_back(r);
    }
    auto record = SPTOutputRequest::previousRequests();
    ASSERT_EQ(record.size(), 10u);
    EXPECT_EQ(record.front(), sent.back());
    // The record holds ten, newest first, so the back is the second request sent and sent[0] has
    // dropped out.
    EXPECT_EQ(record.back(), sent[1]);
}

TEST_F(OutputManagerTest, SecureRequestsNeverEnterTheRecord) {
    auto secure = request("p");
    secure->setSecure(true);
    secure->send();
    // A start not yet taken by the runner is replaced by the next one: let the first start.
    ASSERT_TRUE(speech->waitForCount(1));
    auto plain = request("q");
    plain->send();
    EXPECT_EQ(SPTOutputRequest::previousRequests(), std::vector<SPTOutputRequestPtr>{plain});
    // Both requests reached the speech component, so being secure affects the record and not the
    // output.
    ASSERT_TRUE(speech->waitForCount(2));
}

TEST_F(OutputManagerTest, CopyLastOutputRecordsCopies) {
    // The setter answers with the previous setting. The last line of the test switches it off
    // again, as the setting is static and would carry over into later tests.
    EXPECT_FALSE(SPTOutputRequest::setCopyLastOutputRequestEnabled(true));
    auto r = request("copied");
    r->send();
    auto record = SPTOutputRequest::previousRequests();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0], r);
    EXPECT_TRUE(record[0]->hasSameOutputAs(*r));
    EXPECT_TRUE(SPTOutputRequest::setCopyLastOutputRequestEnabled(false));
}

TEST_F(OutputManagerTest, DisabledOutputAndShutdownDropRequests) {
    output_detail::WorkspaceOverrides overrides;
    overrides.outputDisabled = true;
    overrides.selectedLanguage = std::optional<std::string>();
    overrides.languageRotorCodes = std::vector<std::string>();
    output_detail::setWorkspaceOverridesForTests(overrides);
    request("muted")->send();
    overrides.outputDisabled = false;
    output_detail::setWorkspaceOverridesForTests(overrides);
    auto last = request("last");
    // Once this request has been taken, the manager shuts down and drops what is sent later.
    last->setLastSystemRequest(true);
    last->send();
    ASSERT_TRUE(speech->waitForCount(1));
    EXPECT_TRUE(manager->isShutdown());
    request("after")->send();
    settle();
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"last"});
    // All three are recorded, although just one was performed: the record is made whether or not
    // the output goes through.
    EXPECT_EQ(SPTOutputRequest::previousRequests().size(), 3u);
}

TEST_F(OutputManagerTest, OutputStringSendsSpeechAndBraille) {
    // This call also sends the request; the test never calls send().
    auto r = SPTOutputString(std::string("Hi"), kSPTOutputStringDoesNotInterrupt, std::string("en-US"));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->doesNotInterrupt());
    EXPECT_FALSE(r->cannotBeInterrupted());
    ASSERT_TRUE(speech->waitForCount(1));
    ASSERT_TRUE(braille->waitForCount(1));
    // The braille text is the spoken string followed by the joining blank.
    EXPECT_EQ(braille->performedStrings(), std::vector<std::string>{"Hi "});
    EXPECT_EQ(SPTOutputRequest::previousRequests().front(), r);
}

}  // namespace
}  // namespace spokeltouch
