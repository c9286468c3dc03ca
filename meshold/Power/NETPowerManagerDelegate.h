#pragma once

// What the power manager tells the objects that registered with it: one input that matters to
// connections (thermal condition, battery saver, external power) changed.
class NETPowerManagerDelegate {
public:
    virtual ~NETPowerManagerDelegate() = default;
    virtual void handlePowerChange() = 0;
};
