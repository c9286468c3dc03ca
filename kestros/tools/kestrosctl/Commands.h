#pragma once

#include <string>
#include <vector>

namespace kestrosctl {

using Args = std::vector<std::string>;

// Each command group takes the words after its name and returns the exit status:
// 0 on success, 1 after writing a one-line error to stderr.
int runPlist(const Args& args);
int runNotify(const Args& args);
int runSend(const Args& args);      // send SERVICE JSON [JSON...] [--no-reply | --events] [--timeout SECONDS]
int runDialog(const Args& args);    // dialog JSON [--flags N] [--timeout SECONDS]
int runDefaults(const Args& args);  // defaults read|write|delete ...
int runServices(const Args& args);  // services
int runLaunch(const Args& args);    // launch list|start LABEL|stop LABEL
int runRoot(const Args& args);      // root install ...
int runScreenshot(const Args& args);  // screenshot [--out FILE]
int runKx(const Args& args);          // kx script FILE | kx state
int runWifi(const Args& args);        // wifi up|down IFACE
int runRoute(const Args& args);       // route default IFACE|none [inet|inet6] | route show [inet|inet6]
int runNetconf(const Args& args);    // netconf sync | set KEY JSON | remove KEY | show [KEY]
int runNetstat(const Args& args);    // netstat sysinfo NUMBER=COUNT...
int runNoi(const Args& args);        // noi set|predict|remove wifi|cellular ... | noi show
int runDns(const Args& args);        // dns load FILE | set JSON | none | show
int runProxies(const Args& args);    // proxies set JSON | clear | show
int runPush(const Args& args);        // push send TOPIC JSON [--development]
int runApps(const Args& args);        // apps install PATH | uninstall ID... | lookup [ID...]
int runApp(const Args& args);         // app test BUNDLE NAME [JSON] [--timeout SECONDS] (a running app's named test)
int runAxScreenshot(const Args& args);  // ax screenshot --out FILE (the front application as read aloud)
int runUi(const Args& args);          // ui tap|hold|swipe|press|turn|screenshot ...
int runPower(const Args& args);       // power plug|unplug|level PERCENT|critical on|off|show
int runCall(const Args& args);        // call incoming NUMBER [NAME] | answer ID | end ID | list (the call simulator)
int runMultitouch(const Args& args);  // multitouch contact STAGE X Y PRESSURE | press X Y PRESSURE [SECONDS] [--app ID]
int runWrist(const Args& args);       // wrist on|off|state
int runCover(const Args& args);       // cover on|off|state
int runMotion(const Args& args);      // motion raise|lower|tap|state
int runDisplay(const Args& args);     // display [state] | display wait STATE [--timeout SECONDS]
int runBrightness(const Args& args);  // brightness windows X1 Y1 X2 Y2 ... | brightness state
int runPasscode(const Args& args);    // passcode set [--alphanumeric] (stdin) | clear | lock | boot | state
int runAirplane(const Args& args);    // airplane on|off|state
int runBulletin(const Args& args);    // bulletin post|modify|withdraw JSON [--feed MASK] [--attachment IMAGE] | map L M U | list | attachment ID [--out FILE]
int runNowPlaying(const Args& args);  // nowplaying set <bundle-id>|clear|state
int runDnd(const Args& args);         // dnd on|off|state
int runOrientation(const Args& args); // orientation NAME|state
int runWorkout(const Args& args);     // workout start|end|state
int runAlarms(const Args& args);      // alarms list | add HH:MM [TITLE] | delete ID
int runTimer(const Args& args);       // timer state | start SECONDS | pause | resume | cancel
int runContinuation(const Args& args);
int runAx(const Args& args);            // ax touch|crown|button|notify|inspect|events|... (the accessibility runtime)
int runNfc(const Args& args);           // nfc load FILE | field on|off | ... | trace
int runPhoneMaps(const Args& args);    // phonemaps load-route|push-details|push-status|preview-reply|silent|show (the paired phone's stand-in)
int runBt(const Args& args);            // bt power on|off|state | rssi PEER VALUE | mtu N | list  // continuation on|off | advertising|receiving on|off | state
int runPostrel(const Args& args);       // postrel list | bulletins SECTION | held | tap ID ACTION | sleep SECONDS | log [N]
int runCalendar(const Args& args);      // calendar list | add-calendar|add-event|add-reminder|add-notification ... | acknowledge | complete | remove | sync-begin|sync-end
int runUITrigger(const Args& args);     // uitrigger list | fire NAME [DICTIONARY] [--reason N] [--timeout SECONDS] (the shell's UI triggers)

// Writes "kestrosctl: <message>" to stderr and returns 1.
int fail(const std::string& message);

}  // namespace kestrosctl
