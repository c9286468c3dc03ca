#pragma once

// The base of a screen-reader program's start-up object: the subclass registers single-letter
// options with an action each; runWithClass makes one instance with the process arguments, parses
// the command line, calls the action of every option given (in command-line order) and then the
// instance's run. Nothing is called when the command line is refused (an unknown option, an option
// without its argument, a required option missing): the usage goes to stderr and run answers
// non-zero.
//
// Options: "-q", grouped "-qn", an argument joined "-la,b" or separate "-l a,b"; "--" ends the
// options; "--help" prints the usage and answers kSRUsageExit. Words that are not options are kept
// as operands.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::accessibility {

inline constexpr int kSRUsageExit = 64;  // the command line was refused or only usage asked for

class SRArgumentParser {
public:
    // The action answers whether the option was taken; false refuses the command line.
    // argument is set for options registered with an argument name.
    using Action = std::function<bool(const std::optional<std::string>& argument)>;

    SRArgumentParser(int argc, char** argv);
    virtual ~SRArgumentParser();

    // Registers one option. An empty argumentName: the option takes no argument. A second
    // registration of a letter replaces the first.
    void registerOption(char letter, std::string argumentName, Action action, std::string description,
                        bool required);

    // Class answers of the program (service identifier, version text, command path).
    virtual std::string processIdentifier() const = 0;
    virtual std::string versionString() const = 0;
    virtual std::string commandPath() const = 0;

    // Parses the process arguments and, when they are all good, calls the actions. Answers 0, or
    // kSRUsageExit (usage written to stderr) without calling any action. Runs once; later calls
    // answer the first result.
    int parse();
    // The base run: the parse result. Subclasses call it first and stop when it is non-zero.
    virtual int run();
    // The base stop: marks the parser stopped.
    virtual void stop();
    bool isStopped() const { return stopped_.load(); }

    // The refusal text of the last parse ("" when it was good).
    const std::string& parseError() const { return error_; }
    const std::vector<std::string>& operands() const { return operands_; }
    const std::vector<std::string>& arguments() const { return args_; }
    std::string usage() const;

    // Makes the instance (T(argc, argv)), keeps it as the current parser, parses, and when the
    // command line is good calls its run; answers run's result, or the parse result.
    template <class T>
    static int runWithClass(int argc, char** argv) {
        auto instance = std::make_shared<T>(argc, argv);
        return runInstance(instance);
    }
    static int runInstance(const std::shared_ptr<SRArgumentParser>& instance);
    // The instance that runWithClass is running (nullptr before and after).
    static std::shared_ptr<SRArgumentParser> current();
    // Asks the current instance to stop (its virtual stop), e.g. from a termination handler that
    // moved to the main queue. False when none runs.
    static bool stopCurrent();

private:
    struct Option {
        char letter;
        std::string argumentName;
        Action action;
        std::string description;
        bool required;
    };
    const Option* find(char letter) const;

    std::vector<std::string> args_;
    std::vector<Option> options_;
    std::vector<std::string> operands_;
    std::string error_;
    std::optional<int> parsed_;
    std::atomic<bool> stopped_{false};
};

}  // namespace kestros::accessibility
