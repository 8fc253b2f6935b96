# The LV2 plug-in, from our own entry point (src/lv2/): control ports, no required host
# feature, the editor as its UI. The bundle goes where the framework puts its formats,
# and its data files are written from the processor's parameters after every link.
find_path(PLUMPIFIER_LV2_INCLUDE_DIR lv2/core/lv2.h)
if(NOT PLUMPIFIER_LV2_INCLUDE_DIR)
    message(FATAL_ERROR "The LV2 headers were not found (on Debian: apt-get install lv2-dev, or run scripts/setup.sh).")
endif()

set(PLUMPIFIER_LV2_SOURCES src/lv2/Lv2Plugin.cpp src/lv2/Lv2Ui.cpp src/lv2/Lv2MessageLoop.cpp src/MessageThread.cpp)
set(plumpifier_lv2_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:PlumpifierCore,LIBRARY_OUTPUT_DIRECTORY>>/LV2/Plumpifier.lv2")

add_library(PlumpifierCore_LV2 MODULE ${PLUMPIFIER_LV2_SOURCES})
target_link_libraries(PlumpifierCore_LV2 PRIVATE PlumpifierLv2Support)
target_include_directories(PlumpifierCore_LV2 SYSTEM PRIVATE "${PLUMPIFIER_LV2_INCLUDE_DIR}")
set_target_properties(PlumpifierCore_LV2 PROPERTIES
    OUTPUT_NAME Plumpifier
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${plumpifier_lv2_bundle}"
    JUCE_PLUGIN_ARTEFACT_FILE "${plumpifier_lv2_bundle}"
    # A host loads many plug-ins into one process: only the two descriptors are exported.
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_options(PlumpifierCore_LV2 PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
plumpifier_strict_warnings(${PLUMPIFIER_LV2_SOURCES})

# manifest.ttl, dsp.ttl and ui.ttl, by a build-time program (run under the emulator when
# cross-compiling).
add_executable(plumpifier_lv2_data src/lv2/Lv2TurtleMain.cpp)
target_link_libraries(plumpifier_lv2_data PRIVATE PlumpifierLv2Support)
plumpifier_strict_warnings(src/lv2/Lv2TurtleMain.cpp)
add_dependencies(PlumpifierCore_LV2 plumpifier_lv2_data)
add_custom_command(TARGET PlumpifierCore_LV2 POST_BUILD
    COMMAND plumpifier_lv2_data "$<TARGET_FILE_DIR:PlumpifierCore_LV2>" "$<TARGET_FILE_NAME:PlumpifierCore_LV2>"
    VERBATIM)
