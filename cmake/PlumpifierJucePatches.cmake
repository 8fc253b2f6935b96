# Fixes the JUCE we build against may lack, carried as small patches in
# cmake/patches/. Each is applied at configure time to copies in the build tree,
# never to the framework's own files, and only while the framework still holds the
# code it replaces: a JUCE that has the fix is used unchanged.
find_program(PLUMPIFIER_PATCH_PROGRAM patch)

# plumpifier_patch_juce(<result-var> PATCH <file> FILES <paths below the modules folder>...
#                       NEEDS <text the first file must hold> REASON <why>)
# Sets <result-var> to the root of the patched copies (a folder laid out like JUCE's
# modules folder), or to "" when the original is to be used.
function(plumpifier_patch_juce result)
    cmake_parse_arguments(arg "" "PATCH;NEEDS;REASON" "FILES" ${ARGN})
    set(${result} "" PARENT_SCOPE)
    get_target_property(modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    list(GET arg_FILES 0 first)
    get_filename_component(patch_name "${arg_PATCH}" NAME)

    if(NOT EXISTS "${modules}/${first}")
        message(STATUS "JUCE: no ${first} in this JUCE, so ${patch_name} is not applied")
        return()
    endif()
    file(READ "${modules}/${first}" text)
    string(FIND "${text}" "${arg_NEEDS}" at)
    if(at EQUAL -1)
        message(STATUS "JUCE: ${first} needs no patch (${patch_name})")
        return()
    endif()
    if(NOT PLUMPIFIER_PATCH_PROGRAM)
        message(WARNING "JUCE: no 'patch' program, so ${first} is used as it is: ${arg_REASON}")
        return()
    endif()

    # Patched in a scratch folder first; the copies the build compiles are replaced only
    # when they change, so configuring again does not rebuild the wrapper.
    string(REGEX REPLACE "\\.patch$" "" folder_name "${patch_name}")
    set(root "${CMAKE_BINARY_DIR}/juce-patched/${folder_name}")
    set(scratch "${CMAKE_BINARY_DIR}/juce-patched/scratch")
    file(REMOVE_RECURSE "${scratch}")
    foreach(path IN LISTS arg_FILES)
        get_filename_component(folder "${scratch}/${path}" DIRECTORY)
        file(COPY "${modules}/${path}" DESTINATION "${folder}")
    endforeach()
    execute_process(COMMAND "${PLUMPIFIER_PATCH_PROGRAM}" -p1 --forward --batch -d "${scratch}" -i "${arg_PATCH}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        message(WARNING "JUCE: ${patch_name} does not apply to ${modules}/${first}, which is used as it is "
                        "(${arg_REASON}):\n${output}")
        file(REMOVE_RECURSE "${scratch}" "${root}")
        return()
    endif()
    foreach(path IN LISTS arg_FILES)
        get_filename_component(folder "${root}/${path}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${scratch}/${path}" "${root}/${path}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${scratch}")
    message(STATUS "JUCE: patched a copy of ${first} (${patch_name}): ${arg_REASON}")
    set(${result} "${root}" PARENT_SCOPE)
endfunction()
