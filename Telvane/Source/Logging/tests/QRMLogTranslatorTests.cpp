#include "Telvane/Source/Logging/QRMLogTranslator.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

struct Line {
    std::string domain;
    std::string name;
    std::string text;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Line& l) { return out << l.domain << "/" << l.name << ": " << l.text; }

class LineWriter : public fku::LogWriter {
public:
    std::vector<Line> lines;

protected:
    void writeMessage(const fku::LogMessage& m) override { lines.push_back({m.domain, m.name, m.text}); }
};

class QRMLogTranslatorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        server_ = FNKLogServer::instance();
        writer_ = std::make_shared<LineWriter>();
        server_->addWriter(writer_);
        translator_ = std::make_shared<QRMLogTranslator>(server_);
    }
    void TearDown() override {
        ATQLogger::instantiate(std::shared_ptr<ATQLogger>());
        DeviceTest::TearDown();
    }
    std::vector<Line> lines() {
        drain();
        std::vector<Line> out = writer_->lines;
        writer_->lines.clear();
        return out;
    }
    std::shared_ptr<fku::LogServer> server_;
    std::shared_ptr<LineWriter> writer_;
    std::shared_ptr<QRMLogTranslator> translator_;
};

TEST_F(QRMLogTranslatorTest, RoutesLogTypesToTheirChannels) {
    const std::pair<int, const char*> cases[] = {{0, "recv"}, {1, "send"}, {2, "flush"}, {3, "timer"},
                                                 {4, "rsp"},  {5, "disp"}, {9, "disp"},  {-1, "disp"}};
    for (auto [type, channel] : cases) {
        translator_->log(type, "AT+CSQ=%d", type);
        EXPECT_EQ(lines(), (std::vector<Line>{{channel, "QRMLogTranslator", "AT+CSQ=" + std::to_string(type)}}))
            << type;
    }
    translator_->log(1, 77, "with %s", "ignored argument");
    EXPECT_EQ(lines(), (std::vector<Line>{{"send", "QRMLogTranslator", "with ignored argument"}}));
}

TEST_F(QRMLogTranslatorTest, InstalledTranslatorReceivesTheLibrarysOutput) {
    ATQLogger::instantiate(translator_);
    ATQLog(9, "OK");
    EXPECT_EQ(lines(), (std::vector<Line>{{"disp", "QRMLogTranslator", "OK"}}));
}

TEST_F(QRMLogTranslatorTest, HexDumpsUseTheSubDomainOnlyWhenGiven) {
    const uint8_t bytes[] = {0x00, 0x0a, 0x1b, 0xff, 0x42};
    translator_->logHex(0, "", "rx", 0, 1, bytes, 4);
    translator_->logHex(0, nullptr, "rx", 0, 0, bytes, 1);
    translator_->logHex(1, "mux", "tx", 0, 3, bytes, 5);
    translator_->logHex(1, "mux", "empty", 0, 2, bytes, 2);
    EXPECT_EQ(lines(), (std::vector<Line>{{"recv", "QRMLogTranslator", "rx [0a 1b ff]"},
                                          {"recv", "QRMLogTranslator", "rx [00]"},
                                          {"send.mux", "QRMLogTranslator", "tx [ff 42]"},
                                          {"send.mux", "QRMLogTranslator", "empty []"}}));
}

TEST_F(QRMLogTranslatorTest, DisabledChannelDropsMessagesOthersStillLog) {
    server_->setDomainLevel("timer", fku::level::kNotice);
    translator_->log(3, "tick");
    translator_->logHex(3, "", "t", 0, 0, nullptr, 0);
    translator_->log(4, "OK");
    EXPECT_EQ(lines(), (std::vector<Line>{{"rsp", "QRMLogTranslator", "OK"}}));
}

}  // namespace
