# What ships where. The Debian package, the Windows installer and the portable zip are
# all made from `cmake --install` into a staging folder, so this file is the one list.
# (The install folders, GNUInstallDirs, are set at the top of the build description.)

# Plug-in hosts search fixed folders, not the multiarch library folder:
# VST3 in <prefix>/lib/vst3 (Linux) or Common Files\VST3 (Windows, mapped by the
# installer), LV2 in <prefix>/lib/lv2.
set(PLUMPIFIER_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle is installed, relative to the prefix")
set(PLUMPIFIER_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle is installed, relative to the prefix")
# Debian ships the licence as its own copyright file, so its build turns this off.
option(PLUMPIFIER_INSTALL_LICENSE "Install the licence text with the documentation" ON)

# Hosts keep the bundle's folder name, so the bundles go in whole, under their own names.
foreach(format VST3 LV2)
    if(TARGET PlumpifierCore_${format})
        get_target_property(bundle PlumpifierCore_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        install(DIRECTORY "${bundle}" DESTINATION "${PLUMPIFIER_INSTALL_${format}DIR}"
            USE_SOURCE_PERMISSIONS COMPONENT plugins)
    endif()
endforeach()

# The tool is `plumpifier`; the standalone app must not differ from it only in case
# (one folder holds both on Windows, whose file names ignore case).
if(TARGET PlumpifierCore_Standalone)
    install(PROGRAMS "$<TARGET_FILE:PlumpifierCore_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
        RENAME "plumpifier-standalone${CMAKE_EXECUTABLE_SUFFIX}" COMPONENT standalone)
endif()
if(TARGET plumpifier)
    install(TARGETS plumpifier RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
endif()

install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT docs)
if(PLUMPIFIER_INSTALL_LICENSE)
    install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT docs)
endif()

if(NOT WIN32)
    set(desktop_id com.orvanic.plumpifier)
    if(TARGET PlumpifierCore_Standalone)
        install(FILES packaging/linux/${desktop_id}.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT standalone)
        install(FILES packaging/linux/plumpifier-standalone.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT standalone)
        foreach(size 16 24 32 48 64 128 256)
            install(FILES resources/icons/${size}.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
                RENAME ${desktop_id}.png COMPONENT standalone)
        endforeach()
    endif()
    if(TARGET plumpifier)
        install(FILES packaging/linux/plumpifier.bash-completion DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
            RENAME plumpifier COMPONENT tool)
        # The manual page is the tool's own help, so it cannot drift from it; it needs
        # help2man and a tool that runs here, natively or (cross-built for another
        # architecture) under the build's emulator.
        find_program(PLUMPIFIER_HELP2MAN help2man)
        if(PLUMPIFIER_HELP2MAN AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
            set(manpage "${CMAKE_CURRENT_BINARY_DIR}/plumpifier.1")
            set(runner "")
            if(CMAKE_CROSSCOMPILING)
                set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
            endif()
            add_custom_command(OUTPUT "${manpage}"
                COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux/make-manpage.sh" "$<TARGET_FILE:plumpifier>" "${manpage}" ${runner}
                DEPENDS plumpifier packaging/linux/make-manpage.sh
                WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                VERBATIM)
            add_custom_target(plumpifier_manpage ALL DEPENDS "${manpage}")
            install(FILES "${manpage}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tool)
        endif()
    endif()
endif()

# The C library: the shared object in its own package, the header, the link name and the
# pkg-config file in the development package.
if(TARGET PlumpifierC)
    install(TARGETS PlumpifierC
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library NAMELINK_SKIP
        PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev)
    install(TARGETS PlumpifierC
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev NAMELINK_ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/lib/plumpifier.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)
endif()
