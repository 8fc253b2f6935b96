# Strict warnings, as errors, on our own sources only: JUCE's module sources compile
# inside the same targets and are not ours to fix.
option(PLUMPIFIER_WERROR "Treat warnings in our own code as errors" ON)

function(plumpifier_strict_warnings)
    if(MSVC)
        set(flags /W4)
        if(PLUMPIFIER_WERROR)
            list(APPEND flags /WX)
        endif()
    else()
        set(flags -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor)
        if(PLUMPIFIER_WERROR)
            # Deprecations come from the framework's side (JUCE 8 deprecates some JUCE 7
            # calls); they stay warnings so a newer JUCE never breaks the build.
            list(APPEND flags -Werror -Wno-error=deprecated-declarations)
        endif()
    endif()
    list(JOIN flags ";" joined)
    set_property(SOURCE ${ARGN} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS ${joined})
endfunction()
