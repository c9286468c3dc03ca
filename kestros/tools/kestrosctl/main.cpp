// kestrosctl: the platform's command-line tool for people and scripts.

#include <cstdio>
#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

int fail(const std::string& message) {
    std::cerr << ("kestrosctl: " + message + "\n");  // one write: log lines share the stream
    return 1;
}

namespace {

const char* kUsage =
    "usage: kestrosctl [--root DIR] COMMAND ...\n"
    "  plist print FILE\n"
    "  plist convert xml|binary|json IN OUT\n"
    "  plist lint FILE\n"
    "  notify post NAME\n"
    "  notify get-state NAME\n"
    "  notify set-state NAME VALUE\n"
    "  notify wait NAME [--timeout SECONDS]\n"
    "  send SERVICE JSON [JSON...] [--no-reply | --timeout SECONDS | --events --timeout SECONDS]\n"
    "  dialog JSON [--flags N] [--timeout SECONDS]\n"
    "  defaults read DOMAIN [KEY]\n"
    "  defaults write DOMAIN KEY [-int|-bool|-string|-real] VALUE\n"
    "  defaults delete DOMAIN KEY\n"
    "  services\n"
    "  launch list | launch start LABEL | launch stop LABEL\n"
    "  root install\n"
    "  screenshot [--out FILE] [--app ID]\n"
    "  kx script FILE | kx state\n"
    "  wifi up|down IFACE | join IFACE NETWORK | leave IFACE | coex IFACE\n"
    "  wifi post IFACE KIND [JSON] | associate IFACE 2g|5g|other JSON [captive] [hotspot] | disassociate IFACE\n"
    "  route default IFACE|none [inet|inet6] | route show [inet|inet6]\n"
    "  netconf sync | netconf set KEY JSON | netconf remove KEY | netconf show [KEY]\n"
    "  netstat sysinfo NUMBER=COUNT...\n"
    "  noi set wifi|cellular [alternate=LEVEL] [invites=0|1] [invited=0|1] | noi remove wifi|cellular | noi show\n"
    "  noi predict wifi|cellular GENERATED_NS [AT_NS:QUALITY:CONFIDENCE:SECONDS]...\n"
    "  dns load FILE | dns set JSON | dns none | dns show\n"
    "  proxies set JSON | proxies clear | proxies show\n"
    "  push send TOPIC JSON [--development]\n"
    "  apps install PATH | apps uninstall IDENTIFIER... | apps lookup [IDENTIFIER...]\n"
    "  app test BUNDLE NAME [JSON] [--timeout SECONDS]   (a running application's named test)\n"
    "  ui tap X Y | ui hold X Y [SECONDS] | ui swipe X1 Y1 X2 Y2 [SECONDS] | ui press BUTTON [--double|--long] |\n"
    "  ui turn REVOLUTIONS | ui screenshot FILE   (ui --app ID ...: that application instead of the shell)\n"
    "  call incoming NUMBER [NAME] | call answer ID | call end ID | call list\n"
    "  multitouch contact STAGE X Y PRESSURE [--app ID] | multitouch press X Y PRESSURE [SECONDS] [--app ID]\n"
    "  power plug [--no-charge] | power unplug | power level PERCENT | power critical on|off | power thermal LEVEL | power saver on|off | power show\n"
    "  power user active|idle | power sleep|idle-sleep|wake\n"
    "  wrist on|off|state\n"
    "  cover on|off|state\n"
    "  motion raise|lower|tap|state\n"
    "  display [state] | display wait on|off|blanked|unblanked [--timeout SECONDS]\n"
    "  brightness windows X1 Y1 X2 Y2 [...] | brightness state\n"
    "  passcode set [--alphanumeric] (the passcode on standard input) | passcode clear|lock|boot|state\n"
    "  airplane on|off|state\n"
    "  bulletin post|modify|withdraw JSON [--feed MASK] | bulletin map LOCAL MIRRORED UNIVERSAL | bulletin list\n"
    "  dnd on|off|state\n"
    "  nowplaying set <bundle-id>|clear|state\n"
    "  orientation portrait|upside-down|landscape-left|landscape-right|face-up|face-down|state\n"
    "  workout start|end|state\n"
    "  alarms list | alarms add HH:MM [TITLE] | alarms delete ID\n"
    "  timer state | timer start SECONDS | timer pause|resume|cancel\n"
    "  continuation on|off | continuation advertising|receiving on|off | continuation state\n"
    "  bt power on|off|state | bt rssi PEER VALUE | bt mtu N | bt list\n"
    "  postrel list | postrel bulletins SECTION | postrel held | postrel tap ID ACTION | postrel sleep SECONDS | postrel log [N]\n"
    "  calendar list | calendar add-event TITLE [--start-in S] [--alarm-in S]... | calendar add-reminder | calendar add-notification KIND TITLE | ...\n"
    "  uitrigger list | uitrigger fire NAME [JSON-or-plist dictionary] [--reason N] [--timeout SECONDS]\n"
    "  nfc load FILE | nfc field on|off | nfc trace | ... (kestrosctl nfc lists them all)\n"
    "  phonemaps load-route FIXTURE | push-details|push-status [OPTIONS] | preview-reply ... | silent on|off | show\n"
    "  ax touch STEP... | ax crown AMOUNT... | ax button NAME | ax notify KIND [JSON] | ax inspect KEY [JSON] |\n"
    "  ax screenreader on|off | ax events|notifications|ui-messages|zoom|sender (kestrosctl ax lists them all)\n";

}  // namespace
}  // namespace kestrosctl

int main(int argc, char** argv) {
    using namespace kestrosctl;
    Args args(argv + 1, argv + argc);
    // "--root DIR" may stand before or after the command.
    for (size_t i = 0; i < args.size();) {
        if (args[i] != "--root") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            std::cerr << kUsage;
            return fail("--root needs a folder");
        }
        kestros::root::setRoot(args[i + 1]);
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    }
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        if (args.front() == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << kUsage;
            return fail("unknown option " + args.front());
        }
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return 1;
    }
    std::string group = args.front();
    args.erase(args.begin());
    if (group == "plist") return runPlist(args);
    if (group == "notify") return runNotify(args);
    if (group == "send") return runSend(args);
    if (group == "dialog") return runDialog(args);
    if (group == "defaults") return runDefaults(args);
    if (group == "services") return runServices(args);
    if (group == "launch") return runLaunch(args);
    if (group == "root") return runRoot(args);
    if (group == "screenshot") return runScreenshot(args);
    if (group == "kx") return runKx(args);
    if (group == "wifi") return runWifi(args);
    if (group == "route") return runRoute(args);
    if (group == "netconf") return runNetconf(args);
    if (group == "netstat") return runNetstat(args);
    if (group == "noi") return runNoi(args);
    if (group == "dns") return runDns(args);
    if (group == "proxies") return runProxies(args);
    if (group == "push") return runPush(args);
    if (group == "apps") return runApps(args);
    if (group == "app") return runApp(args);
    if (group == "ui") return runUi(args);
    if (group == "power") return runPower(args);
    if (group == "call") return runCall(args);
    if (group == "multitouch") return runMultitouch(args);
    if (group == "wrist") return runWrist(args);
    if (group == "cover") return runCover(args);
    if (group == "motion") return runMotion(args);
    if (group == "display") return runDisplay(args);
    if (group == "brightness") return runBrightness(args);
    if (group == "passcode") return runPasscode(args);
    if (group == "airplane") return runAirplane(args);
    if (group == "bulletin") return runBulletin(args);
    if (group == "dnd") return runDnd(args);
    if (group == "nowplaying") return runNowPlaying(args);
    if (group == "orientation") return runOrientation(args);
    if (group == "workout") return runWorkout(args);
    if (group == "alarms") return runAlarms(args);
    if (group == "timer") return runTimer(args);
    if (group == "continuation") return runContinuation(args);
    if (group == "bt") return runBt(args);
    if (group == "nfc") return runNfc(args);
    if (group == "ax") return runAx(args);
    if (group == "phonemaps") return runPhoneMaps(args);
    if (group == "postrel") return runPostrel(args);
    if (group == "calendar") return runCalendar(args);
    if (group == "uitrigger") return runUITrigger(args);
    std::cerr << kUsage;
    return fail("unknown command " + group);
}
