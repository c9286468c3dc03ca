/*
 * Checks how alert policies decide what happens when alerts meet, and how suppression policies
 * decide whether an alert is shown or queued. Single policies are asked directly first; then they
 * are put into composites, which try the newest policy first, pass over those with no rule for the
 * question, and fall back to a default when none is left. The order in which policies are added is
 * therefore part of what is tested. Removing an alert works differently: the policies are all
 * asked, and one refusal is enough.
 */
#include <gtest/gtest.h>

#include "kestros/ui/AlertServices.h"

namespace kestros::ui {
namespace {

// The rule depends on which alert is already there, so pairs are listed in both directions where
// that matters: battery arriving over shutdown goes below, while shutdown arriving over battery
// goes above. The rule describes the incoming alert's place.
TEST(AlertPolicies, TheDefaultMatrixAnswersItsDocumentedTable) {
    struct Case {
        const char* existing;
        const char* incoming;
        int rule;
    };
    const Case cases[] = {
        {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.lockscreen", WUISAlertPresentationRuleDisplace},
        {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.lockscreen", "com.example.app", WUISAlertPresentationRuleBelow},
        {"com.quillon.whirlex.shutdown", "com.quillon.whirlex.battery.alert", WUISAlertPresentationRuleBelow},
        {"com.quillon.whirlex.shutdown", "com.quillon.whirlex.shutdown", WUISAlertPresentationRuleDisplace},
        {"com.quillon.whirlex.battery.alert", "com.quillon.whirlex.shutdown", WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.battery.alert", "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleBelow},
        {"com.quillon.whirlex.bulletin.alert", "com.quillon.whirlex.chargingalert", WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.bulletin.alert", "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.bulletin.alert", "com.quillon.whirlex.lockscreen", WUISAlertPresentationRuleBelow},
        {"com.example.app", "com.example.other", WUISAlertPresentationRuleDisplace},
        {"com.example.app", "com.quillon.whirlex.bulletin.alert", WUISAlertPresentationRuleAbove},
    };
    auto matrix = WUISMatrixAlertPolicy::defaultAlertPolicy();
    for (auto& c : cases)
        EXPECT_EQ(matrix->presentationRuleForExistingAlertItem(WUISAlertItem(c.existing), WUISAlertItem(c.incoming)),
                  c.rule)
            << c.existing << " vs " << c.incoming;
}

// Gives the same answers whatever alerts it is asked about, so a composite's result shows which
// policy it came from. The counter counts removal questions and leaves out rule questions.
class FixedPolicy : public WUISAlertPolicy {
public:
    FixedPolicy(int rule, bool removable) : rule_(rule), removable_(removable) {}
    int presentationRuleForExistingAlertItem(const WUISAlertItem&, const WUISAlertItem&) override { return rule_; }
    bool canRemoveAlertItem(const WUISAlertItem&) override {
        ++asked;
        return removable_;
    }
    int asked = 0;

private:
    int rule_;
    bool removable_;
};

// Policies join one at a time, and the same pair is asked about after each step: Above with none,
// Below from the base, still Below once the silent one is on top, Deny from the refusing one, and
// Below again when that is removed.
TEST(AlertPolicies, TheCompositeTakesTheNewestOpinionAndRefusesWhatAnyPolicyRefuses) {
    WUISCompositeAlertPolicy composite;
    WUISAlertItem a("a"), b("b");
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, b), WUISAlertPresentationRuleAbove) << "no policy";
    auto base = std::make_shared<FixedPolicy>(WUISAlertPresentationRuleBelow, true);
    auto silent = std::make_shared<FixedPolicy>(WUISAlertPresentationRuleUnspecified, true);
    auto refusing = std::make_shared<FixedPolicy>(WUISAlertPresentationRuleDeny, false);
    composite.addAlertPolicy(base);
    // This is now the newest policy and is asked first; its Unspecified must send the question on
    // to the base policy, not end it as an answer.
    composite.addAlertPolicy(silent);
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, b), WUISAlertPresentationRuleBelow)
        << "a policy without an opinion is passed over";
    EXPECT_TRUE(composite.canRemoveAlertItem(a));
    composite.addAlertPolicy(refusing);
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, b), WUISAlertPresentationRuleDeny);
    EXPECT_FALSE(composite.canRemoveAlertItem(a));
    // The base policy was asked once when removal was allowed and once when the newer policy
    // refused. A composite that stopped at the first refusal would leave this at 1, and older
    // policies would miss the second question.
    EXPECT_EQ(base->asked, 2) << "every policy hears a removal";
    // The policy is found again by its shared pointer, so the test has to keep hold of the one it
    // added.
    composite.removeAlertPolicy(refusing);
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, b), WUISAlertPresentationRuleBelow);
    EXPECT_TRUE(composite.canRemoveAlertItem(a));
    EXPECT_EQ(composite.alertPolicies().size(), 2u);
}

// A policy that speaks only for pairs with one alert: asked for no other pair, whatever it would say.
class ClaimingPolicy : public FixedPolicy {
public:
    // Displace differs from the Below of the policy under it, so the result tells the two apart.
    ClaimingPolicy() : FixedPolicy(WUISAlertPresentationRuleDisplace, true) {}
    // This is asked before the rule itself. Either side of the pair may be the claimed alert, so
    // it is claimed both when it is on screen and when it arrives.
    bool hasPresentationRuleForExistingAlertItem(const WUISAlertItem& existing, const WUISAlertItem& incoming) const override {
        return existing.identifier() == "mine" || incoming.identifier() == "mine";
    }
};

TEST(AlertPolicies, TheCompositeAsksOnlyThePoliciesThatClaimThePair) {
    WUISCompositeAlertPolicy composite;
    composite.addAlertPolicy(std::make_shared<FixedPolicy>(WUISAlertPresentationRuleBelow, true));
    composite.addAlertPolicy(std::make_shared<ClaimingPolicy>());
    WUISAlertItem mine("mine"), a("a"), b("b");
    // Here the claimed alert is the incoming one, and in the next check it is the existing one;
    // both must reach the newest policy.
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, mine), WUISAlertPresentationRuleDisplace);
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(mine, b), WUISAlertPresentationRuleDisplace);
    EXPECT_EQ(composite.presentationRuleForExistingAlertItem(a, b), WUISAlertPresentationRuleBelow)
        << "the newest policy does not claim the pair";
}

TEST(AlertPolicies, RulesHaveReadableDescriptions) {
    // These checks also pin the numeric values of the rules, since plain integers are passed: 0 to
    // 3 run from Deny to Above.
    EXPECT_EQ(WUISAlertPolicy::descriptionForRule(0), "Deny");
    EXPECT_EQ(WUISAlertPolicy::descriptionForRule(1), "Below");
    EXPECT_EQ(WUISAlertPolicy::descriptionForRule(2), "Displace");
    EXPECT_EQ(WUISAlertPolicy::descriptionForRule(3), "Above");
    // A number outside the known rules gives a text with the number in it, not an empty string or
    // a failure.
    EXPECT_EQ(WUISAlertPolicy::descriptionForRule(9), "Unknown (9)");
}

}  // namespace
}  // namespace kestros::ui

namespace kestros::ui {
namespace {

// Three kinds of policy are asked alone before two of them are combined, so a failure in the
// second half points at the composite.
TEST(AlertSuppressionPolicies, EachPolicyQueuesWhatItCoversAndTheCompositeTakesTheNewestThatHasARule) {
    WUISAlertItem bulletin(WUISAlertBulletinServiceName), battery("com.quillon.whirlex.battery.alert"),
        app("com.example.app");
    WUISAlertSuppressionAllPolicy all;
    // It starts as true so that the false expected below must have been written by the policy. The
    // flag is then left at false, which makes the modal policy's true a real write as well.
    bool applicable = true;
    EXPECT_EQ(all.suppressionRuleForAlertItem(bulletin), WUISAlertSuppressionRuleQueue);
    // Asking with the out parameter must give the same rule as asking without it; the flag is
    // extra information beside the rule.
    EXPECT_EQ(all.suppressionRuleForAlertItem(bulletin, &applicable), WUISAlertSuppressionRuleQueue);
    EXPECT_FALSE(applicable) << "the alert on screen stays";
    // The list names the alerts that are let through: the app in it is presented, while the
    // bulletin, which is not in it, is queued.
    WUISModalAppAssertionAlertSuppressionPolicy modal({"com.example.app"});
    EXPECT_EQ(modal.suppressionRuleForAlertItem(app), WUISAlertSuppressionRulePresent);
    EXPECT_EQ(modal.suppressionRuleForAlertItem(bulletin, &applicable), WUISAlertSuppressionRuleQueue);
    EXPECT_TRUE(applicable);
    EXPECT_EQ(modal.description(), "WUISModalAppAssertionAlertSuppressionPolicy allowing [com.example.app]");
    WUISAssertionAlertSuppressionPolicy dictation("dictation");
    EXPECT_EQ(dictation.suppressionRuleForAlertItem(bulletin), WUISAlertSuppressionRuleQueue);
    // Having no rule is different from a rule to present: it lets a composite go on to an older
    // policy.
    EXPECT_FALSE(dictation.hasSuppressionRuleForAlertItem(battery));

    WUISCompositeAlertSuppressionPolicy composite;
    EXPECT_EQ(composite.suppressionRuleForAlertItem(bulletin), WUISAlertSuppressionRulePresent) << "no policy";
    // With an empty list no app is let through, so this policy has a rule for the battery alert
    // and can serve as the fallback under the dictation policy.
    auto modalPtr = std::make_shared<WUISModalAppAssertionAlertSuppressionPolicy>(std::vector<std::string>{});
    auto dictationPtr = std::make_shared<WUISAssertionAlertSuppressionPolicy>("dictation");
    composite.addSuppressionPolicy(modalPtr);
    composite.addSuppressionPolicy(dictationPtr);
    // Both policies have a rule for the bulletin, so being added last is what decides.
    EXPECT_EQ(composite.suppressionPolicyForAlertItem(bulletin), dictationPtr);
    EXPECT_EQ(composite.suppressionPolicyForAlertItem(battery), modalPtr) << "the newest without a rule is passed over";
    composite.removeSuppressionPolicy(modalPtr);
    // The dictation policy remains but has no rule for the battery alert, so the composite falls
    // back to Present, as it did when it was empty.
    EXPECT_EQ(composite.suppressionRuleForAlertItem(battery), WUISAlertSuppressionRulePresent);
}

}  // namespace
}  // namespace kestros::ui
