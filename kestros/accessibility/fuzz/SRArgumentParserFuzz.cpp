// Command lines (words separated by NUL bytes) through the argument parser with the screen
// reader's options, and the log set-up with what the log-mask option was given; stored setting
// text through the domain's readers. Every input ends in a result, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/accessibility/SRArgumentParser.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/plist/Value.h"

namespace {

using namespace kestros::accessibility;

class Startup : public SRArgumentParser {
public:
    Startup(int argc, char** argv) : SRArgumentParser(argc, argv) {
        registerOption('l', "logmask", [](const auto& a) {
            std::vector<std::string> keys;
            std::string key;
            for (char c : a.value_or("")) {
                if (c == ',') {
                    keys.push_back(key);
                    key.clear();
                } else {
                    key += c;
                }
            }
            keys.push_back(key);
            SRLogSetUp(keys);
            SRLogSetMask(0);
            return true;
        }, "log masks", false);
        for (char c : {'q', 'n', 'h', 'x', 'c'}) registerOption(c, "", [](const auto&) { return true; }, "", false);
    }
    std::string processIdentifier() const override { return "fuzz"; }
    std::string versionString() const override { return "fuzz"; }
    std::string commandPath() const override { return "/fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"spt"};
    std::string word;
    for (char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    if (words.size() > 64) return 0;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Startup s(static_cast<int>(words.size()), argv.data());
    // Usage goes to stderr for a refused line; keep the replay quiet about it.
    (void)s.parse();

    kestros::plist::Value stored(text);
    (void)boolValue(stored);
    (void)integerValue(stored);
    (void)doubleValue(stored);
    return 0;
}
