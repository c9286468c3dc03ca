// SpokelTouch: the screen reader. The launcher starts it when the screen-reader switch goes on; it
// ends when the switch goes off (or at once when accessibility is not enabled).
#include "SpokelTouch/Core/SPTMain.h"

int main(int argc, char** argv) { return spokeltouch::SPTMainEntry(argc, argv); }
