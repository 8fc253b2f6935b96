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
    # Debian builds the package per architecture, and a cross-build's build-dependencies
    # can bring the target's (juce-modules-source:arm64), whose helper the build machine
    # cannot run by itself (a shell then reads it as a script). Such a helper runs under
    # the emulator, as the build's own helpers do, when that emulator runs this system's
    # programs (qemu, not Wine); which machine a program is for is in its ELF header
    # (e_machine, bytes 18 and 19), compared with CMake's own.
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME AND TARGET juce::juceaide)
        get_target_property(plumpifier_juceaide juce::juceaide IMPORTED_LOCATION)
        file(READ "${plumpifier_juceaide}" plumpifier_helper_header LIMIT 20 HEX)
        file(READ "${CMAKE_COMMAND}" plumpifier_host_header LIMIT 20 HEX)
        if(plumpifier_helper_header MATCHES "^7f454c46" AND plumpifier_host_header MATCHES "^7f454c46")
            string(SUBSTRING "${plumpifier_helper_header}" 36 4 plumpifier_helper_machine)
            string(SUBSTRING "${plumpifier_host_header}" 36 4 plumpifier_host_machine)
            if(NOT plumpifier_helper_machine STREQUAL plumpifier_host_machine)
                list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" plumpifier_emulator)
                set(plumpifier_wrapper "${CMAKE_CURRENT_BINARY_DIR}/juceaide-emulated")
                file(CONFIGURE OUTPUT "${plumpifier_wrapper}"
                    CONTENT "#!/bin/sh\nexec \"${plumpifier_emulator}\" \"${plumpifier_juceaide}\" \"$@\"\n" @ONLY)
                file(CHMOD "${plumpifier_wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
                set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${plumpifier_wrapper}")
                list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " plumpifier_emulator)
                message(STATUS "JUCE: ${plumpifier_juceaide} is built for another machine; it runs under ${plumpifier_emulator}")
            endif()
        endif()
    endif()
endif()
