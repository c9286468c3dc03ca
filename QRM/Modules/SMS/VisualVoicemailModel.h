#pragma once
// The process-wide visual-voicemail model (mutex-guarded reference; empty in this build). Each
// read runs synchronously on the model's own queue.
#include <cstdint>
#include <memory>
#include <string>

class VisualVoicemailModel {
public:
    virtual ~VisualVoicemailModel();

    virtual std::string copyVoicemailUrl() = 0;
    virtual bool isVoicemailAvailable() = 0;
    virtual bool hasVoicemailCount() = 0;
    virtual int32_t getVoicemailCount() = 0;
    // Queues the new URL text on the model's queue and returns at once.
    virtual void setUrlText(const std::string& text) { (void)text; }
};

std::shared_ptr<VisualVoicemailModel> getVisualVoicemailModel();
void setVisualVoicemailModel(std::shared_ptr<VisualVoicemailModel> model);
