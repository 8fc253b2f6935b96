# Finds JUCE: a checkout passed as -DPLUMPIFIER_JUCE_PATH=/path/to/JUCE (how the
# Audio Unit is built on macOS against JUCE 8), a JUCE the parent project has
# already added, or the installed package (Debian's juce-modules-source).
set(PLUMPIFIER_JUCE_PATH "" CACHE PATH "Path to a JUCE checkout; empty to use an installed JUCE")

if(COMMAND juce_add_plugin)
    # A parent project has JUCE already.
elseif(PLUMPIFIER_JUCE_PATH)
    if(NOT EXISTS "${PLUMPIFIER_JUCE_PATH}/CMakeLists.txt")
        message(FATAL_ERROR "PLUMPIFIER_JUCE_PATH=${PLUMPIFIER_JUCE_PATH} is not a JUCE checkout (no CMakeLists.txt there).")
    endif()
    add_subdirectory("${PLUMPIFIER_JUCE_PATH}" "${CMAKE_CURRENT_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
else()
    # No version argument: the Debian package's config accepts only its exact version.
    find_package(JUCE CONFIG QUIET)
    if(NOT JUCE_FOUND)
        message(FATAL_ERROR
            "JUCE was not found. Either install it (on Debian: apt-get install juce-modules-source, "
            "or run scripts/setup.sh), or pass a JUCE checkout: cmake -DPLUMPIFIER_JUCE_PATH=/path/to/JUCE ...")
    endif()
endif()

# The framework's version, where it is known: the engine reads numbers as this framework
# reads them on the platform at hand.
set(PLUMPIFIER_JUCE_VERSION "")
if(PLUMPIFIER_JUCE_PATH)
    get_directory_property(PLUMPIFIER_JUCE_VERSION DIRECTORY "${PLUMPIFIER_JUCE_PATH}" DEFINITION JUCE_VERSION)
elseif(JUCE_FOUND)
    set(PLUMPIFIER_JUCE_VERSION "${JUCE_VERSION}")
endif()
