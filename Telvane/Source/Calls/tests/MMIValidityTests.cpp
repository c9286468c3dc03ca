/*
 * Checks how dialled strings are judged, both by the MMIValidity returned and by the text logged
 * on the way. A verdict depends on two shared inputs, the product capabilities record and the SIM
 * sources, so use() must set both before a string is judged. A writer attached to the log server
 * collects text, and lines() hands it over and empties the collector, so each log check sees what
 * was written since the previous one. The name test needs none of this and runs without the
 * fixture.
 */
#include "Telvane/Source/Calls/MMIValidity.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class TextWriter : public fku::LogWriter {
public:
    std::vector<std::string> lines;

protected:
    void writeMessage(const fku::LogMessage& m) override {
        // Other domains are dropped because the log test compares whole vectors; one unrelated
        // message would make it fail.
        if (m.domain == "set") lines.push_back(m.text);
    }
};

enum class Product { kHandset, kWrist };
enum class Sim { kNoModel, kAbsent, kUsim, kSim, kRuim, kUsimAndHandlerSupportsMmi };

// Builds the answers the judged code gets about the SIM. kNoModel returns at once with none of the
// three sources assigned, while the other values assign all three.
MMIValiditySources sourcesFor(Sim sim) {
    MMIValiditySources s;
    switch (sim) {
        case Sim::kNoModel: return s;
        case Sim::kAbsent: s.simState = [] { return std::optional<int>(1); }; break;
        default: s.simState = [] { return std::optional<int>(MMIValiditySources::kSimStatePresent); }; break;
    }
    // kSim gives 1, kRuim 3 and the rest 2. kAbsent gets 2 as well, so it differs from kUsim by
    // its SIM state alone.
    int card = sim == Sim::kSim ? 1 : sim == Sim::kRuim ? 3 : 2;
    // Captured by value, since the lambda is called after this function has returned and a
    // reference to the local would dangle.
    s.cardType = [card](int) { return card; };
    bool handlerSupports = sim == Sim::kUsimAndHandlerSupportsMmi;
    s.supportsMmi = [handlerSupports] { return handlerSupports; };
    return s;
}

class MMIValidityTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = std::make_shared<TextWriter>();
        FNKLogServer::instance()->addWriter(writer_);
    }
    // Can be called repeatedly within a test: the fill resets the record first, so a wrist case
    // after a handset case keeps no SAR text or SIM capability from it.
    void use(Product p, Sim sim) {
        fillProductCapabilities(getProductCapabilities(), p == Product::kHandset ? kProductHandsetFirst : kProductWristFirst,
                                "m", "x");
        setMmiValiditySources(sourcesFor(sim));
    }
    std::vector<std::string> lines() {
        // Draining comes before the copy so that pending messages are counted; the clear
        // afterwards keeps them out of the next result.
        drain();
        std::vector<std::string> out = writer_->lines;
        writer_->lines.clear();
        return out;
    }
    std::shared_ptr<TextWriter> writer_;
};

TEST_F(MMIValidityTest, JudgesDialledStrings) {
    struct Case {
        const char* dialled;
        Product product;
        Sim sim;
        MMIValidity expected;
    };
    // Neighbouring rows vary one input to show what decides. The "**04" rows pass with a USIM or
    // SIM although the handler says no, and fail without a card. The two handset "*21*" rows
    // differ in the handler's answer alone. The last code is too large for a 64-bit integer and
    // must still reach the handler.
    const Case cases[] = {
        {"*#06#", Product::kHandset, Sim::kNoModel, MMIValidity::kValid},      // identity: SIM not consulted
        {"*#006#", Product::kHandset, Sim::kNoModel, MMIValidity::kValid},     // leading zeros: still code 6
        {"*#06#", Product::kWrist, Sim::kUsim, MMIValidity::kNotValid},        // no SIM slot
        {"*#06", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},       // no final "#"
        {"06#", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},        // begins with a digit
        {"*#*#", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},       // no digit at all
        {"", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},
        {"#", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},
        {"*#07#", Product::kHandset, Sim::kNoModel, MMIValidity::kValidRegulatory},
        {"*#07#", Product::kWrist, Sim::kNoModel, MMIValidity::kNotValid},     // no regulatory text
        {"**04*1234*5678*5678#", Product::kHandset, Sim::kUsim, MMIValidity::kValid},
        {"**04*1234*5678*5678#", Product::kHandset, Sim::kSim, MMIValidity::kValid},
        {"**04*1234*5678*5678#", Product::kHandset, Sim::kAbsent, MMIValidity::kNotValid},
        {"**04*1234*5678*5678#", Product::kHandset, Sim::kNoModel, MMIValidity::kNotValid},
        {"**05*12345678*1234*1234#", Product::kHandset, Sim::kRuim, MMIValidity::kNotValid},
        {"**042*1234*5678*5678#", Product::kHandset, Sim::kUsim, MMIValidity::kValid},
        {"**052*12345678*1234*1234#", Product::kHandset, Sim::kUsim, MMIValidity::kValid},
        {"*21*5551234#", Product::kWrist, Sim::kNoModel, MMIValidity::kNotValid},
        {"*21*5551234#", Product::kHandset, Sim::kUsim, MMIValidity::kNotValid},  // handler says no
        {"*21*5551234#", Product::kHandset, Sim::kUsimAndHandlerSupportsMmi, MMIValidity::kValid},
        {"*#99999999999999999999999#", Product::kHandset, Sim::kUsimAndHandlerSupportsMmi, MMIValidity::kValid},
    };
    for (const Case& c : cases) {
        use(c.product, c.sim);
        EXPECT_EQ(getMmiValidity(c.dialled), c.expected) << c.dialled;
    }
}

TEST_F(MMIValidityTest, LogsTheReasonAndTheResult) {
    // This product has no SIM slot and an empty SAR text, so "*#06#" and "*#07#" are both refused
    // here, each with its own reason.
    use(Product::kWrist, Sim::kNoModel);
    struct Case {
        const char* dialled;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"12#", {"Not an MMI as it does start with * or # or end with #", "MMI validity result: MMIValidity::kNotValid"}},
        {"*#*#", {"Failed to find the service code start", "MMI validity result: MMIValidity::kNotValid"}},
        {"*#06#",
         {"SIM card can not be present, not handling MMI to show IMEI", "MMI validity result: MMIValidity::kNotValid"}},
        {"*#07#", {"No SIM card present, not handling MMI or USSD", "MMI validity result: MMIValidity::kNotValid"}},
    };
    for (const Case& c : cases) {
        getMmiValidity(c.dialled);
        // Comparing the whole vector fixes the number and order of lines: the reason first, then
        // the result. Reading inside the loop also stops one string's text from running into the
        // next.
        EXPECT_EQ(lines(), c.lines) << c.dialled;
    }
    // Card type 3 is refused for "**04"; the same string passes below once use() switches to card
    // type 2.
    use(Product::kHandset, Sim::kRuim);
    getMmiValidity("**04*1*2*2#");
    EXPECT_EQ(lines(), (std::vector<std::string>{"GW SIM card is not of type SIM or USIM, not handling MMI",
                                                 "MMI validity result: MMIValidity::kNotValid"}));
    use(Product::kHandset, Sim::kUsim);
    getMmiValidity("**04*1*2*2#");
    EXPECT_EQ(lines(), (std::vector<std::string>{"SIM card Related MMIs", "MMI validity result: MMIValidity::kValid"}));
    // The handset fill supplies a SAR text, which turns the refusal seen for the wrist product
    // into kValidRegulatory.
    getMmiValidity("*#07#");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Regulatory MMI, SAR value present, handling it",
                                                 "MMI validity result: MMIValidity::kValidRegulatory"}));
}

TEST(MMIValidityNameTest, NamesEveryValue) {
    EXPECT_STREQ(getMmiValidityName(MMIValidity::kUnknown), "MMIValidity::kUnknown");
    EXPECT_STREQ(getMmiValidityName(MMIValidity::kValidRegulatory), "MMIValidity::kValidRegulatory");
    EXPECT_STREQ(getMmiValidityName(MMIValidity::kValid), "MMIValidity::kValid");
    EXPECT_STREQ(getMmiValidityName(MMIValidity::kNotValid), "MMIValidity::kNotValid");
    // 4 lies outside the named values and must still give printable text.
    EXPECT_STREQ(getMmiValidityName(static_cast<MMIValidity>(4)), "???");
}

}  // namespace
