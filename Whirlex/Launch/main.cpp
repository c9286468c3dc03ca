// The shell's entry: the launch metric and the language watch, then the platform's
// system-application main with the shell's application class.
#include "Whirlex/Launch/WLXSystemApplicationMain.h"

int main(int argc, char* argv[]) { return whirlex::WLXSystemApplicationMain(argc, argv); }
