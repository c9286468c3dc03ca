#pragma once

// Speech-log files: a copy of the compressed speech packets of each utterance sent to the server,
// kept while file logging is on, and read back as packet lists by the playback simulator.
//
// A file is a sequence of records, one per packet, with no header and no end marker: the packet's
// length as a base-128 number, most significant group first, the high bit set on every byte but
// the last (one byte below 128, two up to 16383), then the packet's bytes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class VLDSpeechLog : public std::enable_shared_from_this<VLDSpeechLog> {
public:
    // None unless the assistant preferences have file logging on.
    static std::shared_ptr<VLDSpeechLog> create();
    ~VLDSpeechLog();
    VLDSpeechLog(const VLDSpeechLog&) = delete;
    VLDSpeechLog& operator=(const VLDSpeechLog&) = delete;

    // "<speech-log directory>/<format>-<yyyy_MM_dd-HHmmss>.opx" (".spx" unless the format begins
    // with "OPUS"); ignored while a log is open.
    void beginNewSpeechLogWithFormat(const std::string& format);
    void appendSpeechPacket(const std::optional<kestros::plist::Bytes>& packet);
    void appendSpeechPackets(const std::vector<kestros::plist::Bytes>& packets);
    // Keeps the file.
    void endSpeechLog();
    // Deletes the file.
    void cancelCurrentSpeechLog();

    // The assistant log directory's "SpeechLogs" folder (not made here).
    static std::filesystem::path speechLogDirectory();

    // The packets of a log file, up to the first bad record; none without a URL or when the file
    // does not open. isNarrowBand, when given, says whether the file name marks narrow band audio.
    static std::optional<std::vector<kestros::plist::Bytes>> buffersFromSpeechLogAtURL(
        const std::optional<std::filesystem::path>& url, bool* isNarrowBand = nullptr);

    // Waits until every operation posted so far has run (tests and shutdown).
    void flush();
    // The open file (on the log queue's state; read after flush()).
    std::optional<std::string> currentFilePath() const;

private:
    VLDSpeechLog();
    std::string dateString();

    kestros::dispatch::QueuePtr _logQueue;
    int _fd = -1;
    std::optional<std::string> _filePath;
};
