# build/env.sh: sourced by a user (`source build/env.sh`), it makes this build tree work
# as if it were installed: the tool on PATH, the C library where the linker, the loader
# and pkg-config find it, the Python module on PYTHONPATH and the LV2 where LV2 hosts
# look. VST3 hosts on Linux search ~/.vst3 and the system folders, with no variable to
# add another: the script prints the link to make rather than writing into the home.
# Only what this configuration builds is named; a part not built yet is reported with
# the command that builds it.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
    return()
endif()

set(plumpifier_env_parts "")
function(plumpifier_env_add text)
    set(plumpifier_env_parts "${plumpifier_env_parts}${text}\n" PARENT_SCOPE)
endfunction()

if(TARGET plumpifier)
    plumpifier_env_add("_plumpifier_use PATH \"$<TARGET_FILE_DIR:plumpifier>\" \"$<TARGET_FILE:plumpifier>\" plumpifier")
endif()
if(TARGET PlumpifierC)
    foreach(variable LIBRARY_PATH LD_LIBRARY_PATH)
        plumpifier_env_add("_plumpifier_use ${variable} \"$<TARGET_FILE_DIR:PlumpifierC>\" \"$<TARGET_FILE:PlumpifierC>\" PlumpifierC")
    endforeach()
    plumpifier_env_add("_plumpifier_use PKG_CONFIG_PATH \"${PLUMPIFIER_PKG_CONFIG_PATH}\" \"$<TARGET_FILE:PlumpifierC>\" PlumpifierC")
endif()
if(TARGET plumpifier_python)
    plumpifier_env_add("_plumpifier_use PYTHONPATH \"${PROJECT_BINARY_DIR}/python\" \"${PROJECT_BINARY_DIR}/python/plumpifier/__init__.py\" plumpifier_python")
endif()
if(TARGET PlumpifierCore_LV2)
    # LV2_PATH replaces lilv's default search path: that path stays after the build's folder.
    plumpifier_env_add("[ -n \"\${LV2_PATH:-}\" ] || export LV2_PATH=\"\$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2\"")
    plumpifier_env_add("_plumpifier_lv2=\"$<TARGET_FILE_DIR:PlumpifierCore_LV2>\"")
    plumpifier_env_add("_plumpifier_use LV2_PATH \"\${_plumpifier_lv2%/*}\" \"$<TARGET_FILE:PlumpifierCore_LV2>\" PlumpifierCore_LV2")
endif()
if(TARGET PlumpifierCore_VST3)
    plumpifier_env_add("_plumpifier_vst3=\"$<TARGET_FILE_DIR:PlumpifierCore_VST3>\"")
    plumpifier_env_add("_plumpifier_vst3=\"\${_plumpifier_vst3%/Contents/*}\"")
    plumpifier_env_add("if [ ! -e \"\$_plumpifier_vst3\" ]; then")
    plumpifier_env_add("    _plumpifier_missing=\"\$_plumpifier_missing PlumpifierCore_VST3\"")
    plumpifier_env_add("elif [ \"\$(readlink -f \"\$HOME/.vst3/Plumpifier.vst3\")\" != \"\$(readlink -f \"\$_plumpifier_vst3\")\" ]; then")
    plumpifier_env_add("    echo \"env.sh: VST3 hosts look in ~/.vst3; to have them find this build's VST3:\" >&2")
    plumpifier_env_add("    echo \"    mkdir -p ~/.vst3 && ln -sfn '\$_plumpifier_vst3' ~/.vst3/\" >&2")
    plumpifier_env_add("fi")
endif()

string(CONCAT plumpifier_env_script [[
# Written by the build (cmake/PlumpifierEnv.cmake). Source it to use this build tree as if
# it were installed:   source build/env.sh   (or . build/env.sh: plain sh, tested in bash and dash)
# The tool goes on PATH, the C library on LIBRARY_PATH and LD_LIBRARY_PATH (with its
# pkg-config file on PKG_CONFIG_PATH), the Python module on PYTHONPATH and the LV2 on
# LV2_PATH. Sourcing it again adds nothing twice.
_plumpifier_missing=""
_plumpifier_use() { # variable folder built-file target: puts the folder first in the variable
    if [ ! -e "$3" ]; then
        case " $_plumpifier_missing " in *" $4 "*) ;; *) _plumpifier_missing="$_plumpifier_missing $4" ;; esac
    fi
    eval "_plumpifier_value=\"\${$1:-}\""
    case ":$_plumpifier_value:" in
        *":$2:"*) ;;
        *) export "$1=$2${_plumpifier_value:+:$_plumpifier_value}" ;;
    esac
}
]] "${plumpifier_env_parts}" [[
if [ -n "$_plumpifier_missing" ]; then
    echo "env.sh: not built yet:$_plumpifier_missing (cmake --build ]] "${PROJECT_BINARY_DIR}" [[ builds them)" >&2
fi
unset -f _plumpifier_use
unset _plumpifier_missing _plumpifier_value _plumpifier_lv2 _plumpifier_vst3
]])
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/env.sh" CONTENT "${plumpifier_env_script}")
