// What the board and the distributor take from their system-state providers.

#include <gtest/gtest.h>

#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/SystemState.h"

namespace kestros::postrel {
namespace {

// Covers the path of system state from providers to the two places that read it. The board answers
// with the latest note among providers that are still valid, while the client consults one
// installed provider before it decides whether a bulletin plays lights and sirens. A scripted
// provider stands in for the device and records what it was asked. The client is shared by the
// process, so its tests reset it at both ends.
TEST(PSTSystemStateProviderTest, TheBoardKeepsTheLatestNoteOfAValidProviderOnly) {
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), std::nullopt);
    auto first = std::make_unique<PSTSystemStateProvider>();
    PSTSystemStateProvider second;
    first->noteChangeOfState(kPSTSystemStateUILocked, true);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), true);
    second.noteChangeOfState(kPSTSystemStateUILocked, false);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), false);
    // Taking the second provider's false away uncovers the first one's earlier true, so the board
    // has to keep a note per provider, not just the last value.
    second.invalidate();
    EXPECT_FALSE(second.isValid());
    second.noteChangeOfState(kPSTSystemStateUILocked, false);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), true)
        << "an invalidated provider's notes are gone and new ones are ignored";
    // Destroying a provider withdraws its note as invalidating does; with none left the state is
    // unknown, not false.
    first.reset();
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), std::nullopt);
}

// Answers from fields a test may change between calls, and logs the section of each question in
// order, repeats included.
struct ScriptedProvider : TidrelSystemStateProvider {
    bool isAlertableBulletinInSection(const std::string& s) override {
        asked.push_back(s);
        return alertable;
    }
    bool isSectionCoordinated(const std::string& s) override {
        askedCoordinated.push_back(s);
        return s != uncoordinated;
    }
    bool alertable = true;
    std::string uncoordinated;
    std::vector<std::string> asked, askedCoordinated;
};

TEST(TidrelClientSystemStateTest, ASectionNotCoordinatedWithThePhoneIsAnsweredAtOnceByTheDeviceAlone) {
    auto& client = TidrelClient::shared();
    client.reset();
    auto provider = std::make_shared<ScriptedProvider>();
    provider->uncoordinated = "com.example.alarm";
    client.setSystemStateProvider(provider);
    auto in = [](const char* section) {
        auto b = std::make_shared<PSTBulletin>();
        b->sectionID = section;
        return PSTBulletinPtr(b);
    };
    // The phone's side would say no, and would keep the question waiting.
    client.setDefaultAnswer(false);
    client.setHoldsAnswers(true);
    std::vector<std::string> answers;
    auto ask = [&](const char* section) {
        // The section pointer is captured by value because a held question's callback can run
        // after this lambda has returned.
        client.shouldPlayLightsAndSirensForBulletin(in(section), 4, [&answers, section](bool play) {
            answers.push_back(std::string(section) + (play ? " plays" : " quiet"));
        });
    };
    ask("com.example.alarm");
    // The second question about the same section must turn quiet, which shows the provider is
    // consulted again for each bulletin.
    provider->alertable = false;
    ask("com.example.alarm");
    ask("com.example.mail");
    EXPECT_EQ(answers, (std::vector<std::string>{"com.example.alarm plays", "com.example.alarm quiet"}));
    EXPECT_EQ(provider->askedCoordinated,
              (std::vector<std::string>{"com.example.alarm", "com.example.alarm", "com.example.mail"}));
    EXPECT_EQ(client.heldQuestions(), 1u) << "a coordinated section still waits for the phone";
    client.reset();
}

TEST(TidrelClientSystemStateTest, ASectionThatMayNotAlertPlaysNoLightsAndSirens) {
    auto& client = TidrelClient::shared();
    client.reset();
    auto provider = std::make_shared<ScriptedProvider>();
    client.setSystemStateProvider(provider);
    auto b = std::make_shared<PSTBulletin>();
    b->sectionID = "com.example.mail";
    struct Case {
        // Both sides must agree: a yes by default is overruled by a section that may not alert,
        // and an alertable section does not overrule a no.
        bool defaultAnswer, alertable, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (auto& c : cases) {
        client.setDefaultAnswer(c.defaultAnswer);
        provider->alertable = c.alertable;
        // Stays empty if the callback has not run by the time the call returns, and empty equals
        // neither true nor false, so a late answer fails too.
        std::optional<bool> answer;
        client.shouldPlayLightsAndSirensForBulletin(b, 4, [&](bool play) { answer = play; });
        EXPECT_EQ(answer, c.expected) << c.defaultAnswer << " " << c.alertable;
    }
    EXPECT_EQ(provider->asked.front(), "com.example.mail");
    client.setLocalOnlySectionIDs({"com.example.mail"});
    EXPECT_TRUE(client.isLocalOnlySection("com.example.mail"));
    EXPECT_FALSE(client.isLocalOnlySection("com.example.notes"));
    client.reset();
    EXPECT_EQ(client.systemStateProvider(), nullptr);
    EXPECT_FALSE(client.isLocalOnlySection("com.example.mail"));
}

}  // namespace
}  // namespace kestros::postrel
