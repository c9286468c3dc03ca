#pragma once

// Accessibility assertions of the display and event server: while one of the type that turns the
// system gestures off is held, the shell's own swipes and presses (notification centre, control
// centre, the app switcher) do not take the wearer away from the application. The assertion is
// released when the object goes (or on invalidate). Each assertion is told to the shell's
// accessibility-assertion service (AccessibilityAssertionService.h), which holds and logs it for
// the shell (the shell has no gesture over an application yet, so nothing consults it); the caller is not told when the service is not there or refuses it. The
// in-process registry answers which identifiers this process holds.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestros::scene {

enum class AccessibilityAssertionType {
    kDisableSystemGestures = 1,
};

class AccessibilityAssertion {
public:
    // Takes the assertion at once.
    static std::shared_ptr<AccessibilityAssertion> create(AccessibilityAssertionType type, std::string identifier);
    ~AccessibilityAssertion();
    AccessibilityAssertion(const AccessibilityAssertion&) = delete;
    AccessibilityAssertion& operator=(const AccessibilityAssertion&) = delete;

    // Gives the assertion back; safe more than once.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    AccessibilityAssertionType type() const { return type_; }
    const std::string& identifier() const { return identifier_; }

private:
    AccessibilityAssertion(AccessibilityAssertionType type, std::string identifier);
    AccessibilityAssertionType type_;
    std::string identifier_;
    // The key under which the shell knows this assertion.
    std::string key_;
    std::atomic<bool> valid_{true};
};

// The identifiers of the held assertions that turn the system gestures off (one entry per
// assertion, oldest first). Thread-safe.
std::vector<std::string> systemGesturesDisablingAssertions();
// Whether any assertion now turns the system gestures off.
bool systemGesturesDisabled();

}  // namespace kestros::scene
