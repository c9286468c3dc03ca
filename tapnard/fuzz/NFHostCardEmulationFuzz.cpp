// A reader's commands are whatever a terminal in the field sends. Input: commands, each a length
// byte and that many bytes. Whatever the commands, the exchange must not crash, answer only what
// it read, and deselect exactly the selections it made.
#include <deque>

#include "FuzzSupport.h"
#include "tapnard/HardwareManager/NFHostCardEmulationManager.h"

using namespace kestros;
using namespace tapnard;

namespace {

class Reader final : public NFHostCardEmulationDeviceHandleInteface {
public:
    std::optional<std::vector<uint8_t>> readAPDU() override {
        if (commands.empty()) return std::nullopt;
        auto next = commands.front();
        commands.pop_front();
        ++reads;
        return next;
    }
    bool sendAPDU(const std::vector<uint8_t>&) override {
        ++sends;
        return sends % 3 != 0;  // a failed send must not change the exchange
    }
    std::deque<std::vector<uint8_t>> commands;
    size_t reads = 0;
    size_t sends = 0;
};

// Takes a SELECT whose data starts with its tag byte.
class Applet final : public NFHostCardAppletInterface {
public:
    explicit Applet(uint8_t tag) : tag_(tag) {}
    std::optional<NFResponseAPDU> handleSelect(const NFCommandAPDU& command) override {
        if (command.payload().empty() || command.payload()[0] != tag_) return std::nullopt;
        ++selected;
        const std::vector<uint8_t> ok = {tag_, 0x90, 0x00};
        return NFResponseAPDU::responseWithData(ok);
    }
    std::optional<NFResponseAPDU> handleAPDU(const std::optional<NFCommandAPDU>& command) override {
        if (selected == deselected) fuzz::fail("command to an applet that is not selected");
        if (!command || command->payload().size() % 2) return std::nullopt;
        const std::vector<uint8_t> ok = {0x90, 0x00};
        return NFResponseAPDU::responseWithData(ok);
    }
    void handleDeselect() override {
        if (selected == deselected) fuzz::fail("deselected twice");
        ++deselected;
    }
    size_t selected = 0;
    size_t deselected = 0;

private:
    uint8_t tag_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    auto reader = std::make_shared<Reader>();
    for (size_t i = 0; i < size;) {
        const size_t n = std::min<size_t>(data[i], size - i - 1);
        reader->commands.emplace_back(data + i + 1, data + i + 1 + n);
        i += 1 + n;
    }
    auto manager = NFHostCardEmulationManager::init([](bool) { return true; });
    auto a = std::make_shared<Applet>(0xA0);
    auto b = std::make_shared<Applet>(0xB0);
    manager->addApplet(a);
    manager->addApplet(b);
    manager->runHostCardEmulation(reader, size % 2 == 0);
    if (reader->sends > reader->reads) fuzz::fail("answered more than was read");
    if (a->selected != a->deselected || b->selected != b->deselected) fuzz::fail("a selection was never ended");
    return 0;
}
