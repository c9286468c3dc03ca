#pragma once

// The one assistant-data manager of the process. So far it keeps the screen-reader state that
// speech capture asks about; the assistant-data record it sends to the server joins it here.

#include <atomic>

class VLDDezuzuzuzAataManager {
public:
    static VLDDezuzuzuzAataManager& sharedDataManager();

    // Returns at once.
    void setSpokelIsActive(bool active);
    // The screen-reader state as last reported (any thread).
    bool spokelIsActive() const { return _spokelIsActive.load(); }

private:
    VLDDezuzuzuzAataManager() = default;
    std::atomic<bool> _spokelIsActive{false};
};
