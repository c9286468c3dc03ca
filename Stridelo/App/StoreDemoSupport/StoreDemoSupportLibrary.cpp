// The store-demo support library as a store demonstration unit carries it: programs that take
// part in the demo load it by its device path and read the names of the demo's system-wide
// notifications from it, so that the names have one owner.

extern "C" {

// Posted (by the demo host, which holds the store-demo entitlement) when the unit starts playing
// its demo movie: apps put their screens back to where a visitor should find them.
__attribute__((visibility("default"))) extern const char* const SDSStartPlayingDemoMovieNotification;
const char* const SDSStartPlayingDemoMovieNotification = "com.quillon.retaildemo.startPlayingDemoMovie";

}
