# The element's attributes and actions, its math, its identity and the wearer's labels.
target_sources(SpokelTouch_lib PRIVATE
  Elements/SPTElement+Catalogue.cpp
  Elements/SPTElement+Math.cpp
  Elements/SPTElementUniqueIdentification.cpp
  Elements/SPTElementLabelCache.cpp)
# Labels travel through the account's cloud store; descriptions of photos and videos go into
# their metadata.
target_link_libraries(SpokelTouch_lib PUBLIC kestros::cloudkv kestros::media)

kestros_test(spokeltouch_element_catalogue_tests
  SOURCES Elements/tests/SPTElementCatalogueTests.cpp
  DEPS SpokelTouch_lib)
kestros_test(spokeltouch_element_labels_tests
  SOURCES Elements/tests/SPTElementLabelCacheTests.cpp
  DEPS SpokelTouch_lib)
# Outside input: attributed text of an application's label or range value.
kestros_fuzz(spokeltouch_element_catalogue_attributed_fuzz SOURCES Elements/fuzz/SPTAttributedValueFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Elements/fuzz/corpus/spokeltouch_element_catalogue_attributed_fuzz)
