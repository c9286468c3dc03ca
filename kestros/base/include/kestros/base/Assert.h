#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestros {

// What a failed assertion does after writing its text. Programs abort; tests switch to Throw so
// that a test can expect the failure and the process goes on.
enum class AssertionPolicy { Abort, Throw };

// Returns the previous policy.
AssertionPolicy setAssertionPolicy(AssertionPolicy policy);
AssertionPolicy assertionPolicy();

// Thrown instead of aborting under AssertionPolicy::Throw; what() is the text written.
class AssertionFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Receives every assertion text in addition to stderr. The log module installs itself here so
// that assertion texts reach the system log at error priority; nullptr removes the writer.
using AssertionWriter = std::function<void(const std::string& text)>;
void setAssertionWriter(AssertionWriter writer);

// Writes "Assertion failure: ( <condition> ), in file <file>, line: <line>" and stops.
[[noreturn]] void assertionFailure(const char* condition, const char* file, int line);
// Writes message as it stands and stops; for callers with their own texts.
[[noreturn]] void assertionFailed(std::string_view message);

}  // namespace kestros

#define KESTROS_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : ::kestros::assertionFailure(#cond, __FILE__, __LINE__))
