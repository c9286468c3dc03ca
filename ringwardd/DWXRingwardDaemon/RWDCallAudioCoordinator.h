#pragma once

// Audio for calls: this device grants every request at once, on the calling thread.

#include <functional>

#include "kestros/dwx/DWXCall.h"

class RWDCallAudioCoordinator {
public:
    void requestAudioForCall(const DWXCall&, const std::function<void(bool granted)>& completion) {
        if (completion) completion(true);
    }
    void requestAudioForDialRequest(const DWXDialRequest&, const std::function<void(bool granted)>& completion) {
        if (completion) completion(true);
    }
};
