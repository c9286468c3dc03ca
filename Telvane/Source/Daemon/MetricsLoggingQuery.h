#pragma once
// The metrics service's logging requests: it may ask the daemon to switch the radio-stack log
// trace and the DIAG trace on or off, or to dump the radio stack's state. Values arrive as texts;
// a flag is set only by the text "true".
#include <string>

#include "kestros/plist/Value.h"

class QRMRadioModule;

struct RadioStackLogRequest {
    bool enableQRM = false;
    std::string qrmSize = "128";
    bool dump = false;
    std::string reason = "Dumping Telvane logging because of MTX Logging callback";
    bool terminate = false;
};

struct DiagLogRequest {
    bool enableDIAG = false;
    std::string diagSize = "256";
    std::string logView = "3";
    std::string msgView = "3";
    std::string evtView = "3";
    std::string generatePlaintext = "false";
    std::string enabledDuringSleep = "false";
    std::string stallInterval = "60000";
    std::string stallBehavior = "0";
    std::string snapshotDelayTiime = "8";
};

RadioStackLogRequest parseRadioStackLogRequest(const kestros::plist::Value& request);
DiagLogRequest parseDiagLogRequest(const kestros::plist::Value& request);

void applyRadioStackLogRequest(QRMRadioModule& radio, const RadioStackLogRequest& request);
void applyDiagLogRequest(QRMRadioModule& radio, const DiagLogRequest& request);

// The callback handed to the metrics service. Without a radio module the request is only logged.
void handleMetricsLoggingQuery(const kestros::plist::Value& request);
