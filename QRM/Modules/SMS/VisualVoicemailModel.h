#pragma once
// The process-wide visual-voicemail model (mutex-guarded reference; empty until one is installed).
// Each read runs synchronously on the model's own queue.
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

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

// The voicemail indicator the daemon keeps for its clients: whether voicemail is available, the
// count when it is known, and the URL text of the last unnamed network notification. Its fields
// live on its own serial queue: readers wait for the queue, the URL setter does not.
class VoicemailIndicatorState final : public VisualVoicemailModel,
                                      public std::enable_shared_from_this<VoicemailIndicatorState> {
public:
    // The installed state, or nothing; never makes one.
    static std::shared_ptr<VoicemailIndicatorState> instance();
    // Makes the process's state unless one is installed already; answers the installed one.
    static std::shared_ptr<VoicemailIndicatorState> install();

    // A state of its own, not installed (what install makes).
    static std::shared_ptr<VoicemailIndicatorState> create();

    void setUrlText(const std::string& text) override;
    bool isAvailable();
    bool isCountKnown();
    int32_t getCount();
    std::string copyUrlText();

    std::string copyVoicemailUrl() override { return copyUrlText(); }
    bool isVoicemailAvailable() override { return isAvailable(); }
    bool hasVoicemailCount() override { return isCountKnown(); }
    int32_t getVoicemailCount() override { return getCount(); }

private:
    VoicemailIndicatorState();

    const kestros::dispatch::QueuePtr queue_;
    bool available_ = false;
    bool countKnown_ = false;
    int32_t count_ = 0;
    std::string urlText_;
};
