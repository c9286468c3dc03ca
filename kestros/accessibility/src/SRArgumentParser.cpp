#include "kestros/accessibility/SRArgumentParser.h"

#include <iostream>
#include <mutex>
#include <utility>

#include "kestros/accessibility/SRLog.h"

namespace kestros::accessibility {

namespace {

std::mutex gCurrentMutex;
std::shared_ptr<SRArgumentParser> gCurrent;

}  // namespace

SRArgumentParser::SRArgumentParser(int argc, char** argv) {
    for (int i = 0; i < argc && argv && argv[i]; ++i) args_.emplace_back(argv[i]);
}

SRArgumentParser::~SRArgumentParser() = default;

void SRArgumentParser::registerOption(char letter, std::string argumentName, Action action, std::string description,
                                      bool required) {
    Option o{letter, std::move(argumentName), std::move(action), std::move(description), required};
    for (auto& existing : options_)
        if (existing.letter == letter) {
            existing = std::move(o);
            return;
        }
    options_.push_back(std::move(o));
}

const SRArgumentParser::Option* SRArgumentParser::find(char letter) const {
    for (const auto& o : options_)
        if (o.letter == letter) return &o;
    return nullptr;
}

std::string SRArgumentParser::usage() const {
    std::string program = args_.empty() ? std::string("program") : args_[0];
    std::string out = versionString() + "\nusage: " + program;
    for (const auto& o : options_) {
        std::string item = std::string("-") + o.letter + (o.argumentName.empty() ? "" : " " + o.argumentName);
        out += o.required ? " " + item : " [" + item + "]";
    }
    out += "\n";
    for (const auto& o : options_) {
        out += std::string("  -") + o.letter;
        if (!o.argumentName.empty()) out += " " + o.argumentName;
        if (!o.description.empty()) out += "  " + o.description;
        out += "\n";
    }
    return out;
}

int SRArgumentParser::parse() {
    if (parsed_) return *parsed_;
    // First the whole command line is read; only a good one has its actions called.
    std::vector<std::pair<const Option*, std::optional<std::string>>> given;
    bool helpAsked = false;
    std::string error;
    bool optionsEnded = false;
    for (size_t i = 1; i < args_.size() && error.empty(); ++i) {
        const std::string& word = args_[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            operands_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help") {
            helpAsked = true;
            continue;
        }
        if (word[1] == '-') {
            error = "unknown option " + word;
            break;
        }
        for (size_t j = 1; j < word.size(); ++j) {
            const Option* o = find(word[j]);
            if (!o) {
                error = std::string("unknown option -") + word[j];
                break;
            }
            if (o->argumentName.empty()) {
                given.emplace_back(o, std::nullopt);
                continue;
            }
            if (j + 1 < word.size()) {
                given.emplace_back(o, word.substr(j + 1));
            } else if (i + 1 < args_.size()) {
                given.emplace_back(o, args_[++i]);
            } else {
                error = std::string("option -") + o->letter + " needs its " + o->argumentName;
            }
            break;
        }
    }
    if (error.empty())
        for (const auto& o : options_) {
            if (!o.required) continue;
            bool present = false;
            for (const auto& [g, a] : given) present = present || g == &o;
            if (!present) error = std::string("option -") + o.letter + " is required";
        }
    if (!error.empty() || helpAsked) {
        error_ = error;
        if (!error.empty()) {
            std::cerr << error << "\n";
            SRLog(kSRLogGeneral, 1, "SR: command line refused: {}", error);
        }
        std::cerr << usage();
        parsed_ = kSRUsageExit;
        return *parsed_;
    }
    for (const auto& [o, argument] : given) {
        if (!o->action) continue;
        if (!o->action(argument)) {
            error_ = std::string("option -") + o->letter + " refused";
            std::cerr << error_ << "\n" << usage();
            SRLog(kSRLogGeneral, 1, "SR: command line refused: {}", error_);
            parsed_ = kSRUsageExit;
            return *parsed_;
        }
    }
    parsed_ = 0;
    return 0;
}

int SRArgumentParser::run() { return parse(); }

void SRArgumentParser::stop() { stopped_.store(true); }

int SRArgumentParser::runInstance(const std::shared_ptr<SRArgumentParser>& instance) {
    if (!instance) return kSRUsageExit;
    {
        std::lock_guard l(gCurrentMutex);
        gCurrent = instance;
    }
    int result = instance->parse();
    if (result == 0) result = instance->run();
    std::lock_guard l(gCurrentMutex);
    if (gCurrent == instance) gCurrent.reset();
    return result;
}

std::shared_ptr<SRArgumentParser> SRArgumentParser::current() {
    std::lock_guard l(gCurrentMutex);
    return gCurrent;
}

bool SRArgumentParser::stopCurrent() {
    auto c = current();
    if (!c) return false;
    c->stop();
    return true;
}

}  // namespace kestros::accessibility
