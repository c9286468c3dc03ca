#pragma once

// App on wake: while registered, the system brings the application back to the front when the
// wearer raises the wrist, instead of the watch face. A registration is named by the identifier
// it returns; ending it with that identifier stops it. Registrations of one process nest: the
// app stays on wake while any is open.

#include <string>
#include <vector>

namespace kestros::ui {

class VUKAppOnWake {
public:
    static VUKAppOnWake& shared();
    // A fresh identifier ("appOnWake-<n>").
    std::string registerAppOnWake();
    // Ends the registration; an unknown or ended identifier changes nothing (returns false).
    bool endAppOnWake(const std::string& identifier);
    bool isAppOnWake() const { return !open_.empty(); }
    std::vector<std::string> openRegistrations() const { return open_; }
    void resetForTesting();

private:
    std::vector<std::string> open_;
    unsigned long next_ = 1;
};

}  // namespace kestros::ui
