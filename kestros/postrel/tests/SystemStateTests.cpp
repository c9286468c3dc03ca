// What the board and the distributor take from their system-state providers.

#include <gtest/gtest.h>

#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/SystemState.h"

namespace kestros::postrel {
namespace {

TEST(PSTSystemStateProviderTest, TheBoardKeepsTheLatestNoteOfAValidProviderOnly) {
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), std::nullopt);
    auto first = std::make_unique<PSTSystemStateProvider>();
    PSTSystemStateProvider second;
    first->noteChangeOfState(kPSTSystemStateUILocked, true);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), true);
    second.noteChangeOfState(kPSTSystemStateUILocked, false);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), false);
    second.invalidate();
    EXPECT_FALSE(second.isValid());
    second.noteChangeOfState(kPSTSystemStateUILocked, false);
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), true)
        << "an invalidated provider's notes are gone and new ones are ignored";
    first.reset();
    EXPECT_EQ(PSTSystemStateProvider::boardValueForState(kPSTSystemStateUILocked), std::nullopt);
}

struct ScriptedProvider : TidrelSystemStateProvider {
    bool isAlertableBulletinInSection(const std::string& s) override {
        asked.push_back(s);
        return alertable;
    }
    bool isSectionCoordinated(const std::string&) override { return true; }
    bool alertable = true;
    std::vector<std::string> asked;
};

TEST(TidrelClientSystemStateTest, ASectionThatMayNotAlertPlaysNoLightsAndSirens) {
    auto& client = TidrelClient::shared();
    client.reset();
    auto provider = std::make_shared<ScriptedProvider>();
    client.setSystemStateProvider(provider);
    auto b = std::make_shared<PSTBulletin>();
    b->sectionID = "com.example.mail";
    struct Case {
        bool defaultAnswer, alertable, expected;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (auto& c : cases) {
        client.setDefaultAnswer(c.defaultAnswer);
        provider->alertable = c.alertable;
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
