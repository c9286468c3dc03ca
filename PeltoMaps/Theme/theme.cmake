# The app's theme: colours, text-style fonts, the layout metric function, the transport-error test
# and the remaining-time text.
target_sources(PeltoMaps_lib PRIVATE
  Theme/PeltoTheme.cpp
  Theme/PeltoErrorExtras.cpp
  Theme/PeltoStringExtras.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::ui kestros::maps)
