# The element manager: its thread, command events and notifications handed to it.
target_sources(SpokelTouch_lib PRIVATE ElementManager/SPTElementManager.cpp)
