# The route model's steps, legs and stations, and the simulated transit map data.
target_sources(kestros_maps PRIVATE src/TransitRoute.cpp)
target_link_libraries(kestros_maps PUBLIC kestros::dispatch)
