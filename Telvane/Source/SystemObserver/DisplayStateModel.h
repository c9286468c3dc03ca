#pragma once
// What the daemon last heard about the display: on or off, locked or not.

class DisplayStateModel {
public:
    bool getDisplayIsOn() const { return displayIsOn_; }
    bool getDisplayIsLocked() const { return displayIsLocked_; }
    // Each stores the value, logs the change and returns whether the flag changed.
    bool setDisplayIsOn(bool on);
    bool setDisplayIsLocked(bool locked);

private:
    bool displayIsOn_ = true;
    bool displayIsLocked_ = true;
};
