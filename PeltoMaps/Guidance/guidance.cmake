# Route formatting shared by guidance and the app's texts.
target_sources(PeltoMaps_lib PRIVATE Guidance/RouteFormattingTools.cpp)
# The layout-metric dictionary shared with the guidance screens.
target_sources(PeltoMaps_lib PRIVATE Guidance/LayoutMetricsDictionary.cpp)
