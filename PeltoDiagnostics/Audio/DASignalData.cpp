#include "PeltoDiagnostics/Audio/DASignalData.h"

namespace diagnostics {

DASignalData::DASignalData(DASampleBuffer sourceSignal, DASampleBuffer receivedSignal, uint32_t minimumDelay,
                           uint32_t maximumDelay, float fileTimeInFrames, uint32_t outputID, uint32_t inputID,
                           std::string fileName)
    : sourceSignal_(std::move(sourceSignal)),
      receivedSignal_(std::move(receivedSignal)),
      minimumDelay_(minimumDelay),
      maximumDelay_(maximumDelay),
      fileTimeInFrames_(fileTimeInFrames),
      outputID_(outputID),
      inputID_(inputID),
      fileName_(std::move(fileName)) {}

}  // namespace diagnostics
