# The phone's geo relay as the wrist app reaches it: its service name and the two interfaces.
target_sources(kestros_maps PRIVATE src/CompanionQPC.cpp)
target_link_libraries(kestros_maps PUBLIC kestros::qpc)
