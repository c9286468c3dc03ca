#pragma once
// The radio stack's log modules and the one way its loggers are made.
#include <optional>
#include <string>
#include <vector>

#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"
#include "Telvane/Source/Logging/FNKLogServer.h"

enum QRMLogModule : unsigned {
    kQRMLogModuleRm = 0,
    kQRMLogModuleReg = 1,
    kQRMLogModulePdud = 2,
    kQRMLogModuleSms = 3,
    kQRMLogModuleMms = 4,
    kQRMLogModuleClm = 5,
    kQRMLogModuleEvt = 6,
    kQRMLogModuleMux = 7,
    kQRMLogModuleStk = 8,
    kQRMLogModulePkt = 9,
    kQRMLogModuleSim = 10,
    kQRMLogModuleLoc = 11,
    kQRMLogModuleTrc = 12,
    kQRMLogModuleMa = 13,
    kQRMLogModuleCor = 14,
    kQRMLogModuleSet = 15,
    kQRMLogModuleIpc = 16,
    kQRMLogModuleMonitor = 17,
    kQRMLogModuleThread = 18,
    kQRMLogModuleMisc = 19,
    kQRMLogModuleEnv = 20,
    kQRMLogModuleProx = 21,
    kQRMLogModuleCb = 22,
    kQRMLogModuleCs = 23,
    kQRMLogModuleFile = 24,
    kQRMLogModulePp = 25,
    kQRMLogModuleLogchan = 26,
    kQRMLogModuleCdp = 27,
    kQRMLogModuleAlt = 28,
    kQRMLogModuleArch = 29,
    kQRMLogModuleSwch = 30,
    kQRMLogModuleSubscr = 31,
    kQRMLogModuleUsb = 32,
    kQRMLogModuleMtx = 33,
    kQRMLogModulePb = 34,
    kQRMLogModuleDm = 35,
    kQRMLogModuleDor = 36,
    kQRMLogModulePwr = 37,
    kQRMLogModuleSubscror = 38,
    kQRMLogModuleMan = 39,
    kQRMLogModuleAqm = 40,
    kQRMLogModuleAudio = 41,
    kQRMLogModuleQpc = 42,
    kQRMLogModuleTime = 43,
    kQRMLogModuleCbs = 44,
    kQRMLogModuleCir = 45,
    kQRMLogModuleMax = 46,
    kQRMLogModulePersist = 47,
    kQRMLogModuleEnt = 48,
    kQRMLogModuleData = 49,
    kQRMLogModule5wi = 50,
};
constexpr unsigned kQRMLogModuleCount = 51;

// The module's short name; "" for any id above 50 (a negative id read as unsigned included).
const char* QRMLogModuleName(unsigned module);

fku::StaticLogger makeStaticLogger(unsigned module);
fku::StaticLogger makeStaticLogger(const char* name);
fku::StaticLogger makeStaticLogger(const std::string& name);

// "{a, b}"; "{}" for none.
std::string formatStringList(const std::vector<std::string>& list);
// "< Not Present >" when absent.
std::string formatOptionalStringList(const std::optional<std::vector<std::string>>& list);
// "{a, b, }": every entry followed by ", ".
std::string formatPlatformStringList(const std::vector<kestros::plist::Value>& list);
// The UTF-8 text of a platform string ("" for other types).
std::string toText(const kestros::plist::Value& string);
// The description of any platform value.
std::string describe(const kestros::plist::Value& value);

fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out, const std::vector<std::string>& list);
fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out,
                                  const std::optional<std::vector<std::string>>& list);
fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out, const kestros::plist::Value& value);

// Every byte outside 33..126 becomes '.', so that binary data cannot break a log line.
void makePrintable(std::string& text);
