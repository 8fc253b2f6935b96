"""The C library, loaded once, with its functions' signatures."""

import ctypes
import os

try:
    from . import _build  # written into a build tree only: where its library and tool are
except ImportError:  # installed
    _build = None


class ParameterInfo(ctypes.Structure):
    """plumpifier_parameter_info_t: one parameter as the library describes it."""

    _fields_ = [
        ("id", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("unit", ctypes.c_char_p),
        ("minimum", ctypes.c_double),
        ("maximum", ctypes.c_double),
        ("step", ctypes.c_double),
        ("default_value", ctypes.c_double),
        ("kind", ctypes.c_int),
    ]


PARAMETER_TOGGLE = 1


def _load() -> ctypes.CDLL:
    path = os.environ.get("PLUMPIFIER_LIBRARY") or (_build.LIBRARY if _build else "libplumpifier.so.1")
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        # Said as an import error naming what to build or install: the module is nothing without it.
        if os.environ.get("PLUMPIFIER_LIBRARY"):
            what = f"the C library PLUMPIFIER_LIBRARY names cannot be loaded: {error}"
        elif _build:
            build_dir = os.path.dirname(os.path.dirname(path))
            what = f"this build tree's C library is not built: cmake --build {build_dir} --target PlumpifierC ({error})"
        else:
            what = f"the C library is not installed: install the libplumpifier1 package ({error})"
        raise ImportError("plumpifier: " + what, path=path) from None
    handle = ctypes.c_void_p
    lib.plumpifier_create.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.c_int]
    lib.plumpifier_create.restype = handle
    lib.plumpifier_destroy.argtypes = [handle]
    lib.plumpifier_destroy.restype = None
    lib.plumpifier_set_parameter.argtypes = [handle, ctypes.c_char_p, ctypes.c_double]
    lib.plumpifier_set_parameter.restype = ctypes.c_int
    lib.plumpifier_get_parameter.argtypes = [handle, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
    lib.plumpifier_get_parameter.restype = ctypes.c_int
    lib.plumpifier_process.argtypes = [handle, ctypes.c_void_p, ctypes.c_int]
    lib.plumpifier_process.restype = ctypes.c_int
    lib.plumpifier_reset.argtypes = [handle]
    lib.plumpifier_reset.restype = ctypes.c_int
    lib.plumpifier_get_state.argtypes = [handle, ctypes.c_void_p, ctypes.c_size_t]
    lib.plumpifier_get_state.restype = ctypes.c_size_t
    lib.plumpifier_set_state.argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t]
    lib.plumpifier_set_state.restype = ctypes.c_int
    lib.plumpifier_last_error.argtypes = [handle]
    lib.plumpifier_last_error.restype = ctypes.c_char_p
    lib.plumpifier_version.argtypes = []
    lib.plumpifier_version.restype = ctypes.c_char_p
    lib.plumpifier_parameter_count.argtypes = []
    lib.plumpifier_parameter_count.restype = ctypes.c_int
    lib.plumpifier_parameter_info.argtypes = [ctypes.c_int]
    lib.plumpifier_parameter_info.restype = ctypes.POINTER(ParameterInfo)
    return lib


def parameters() -> list:
    """The library's parameters, in the plug-ins' order."""
    return [lib.plumpifier_parameter_info(i).contents for i in range(lib.plumpifier_parameter_count())]


lib = _load()


def tool() -> str:
    """The command-line tool the file functions run."""
    path = os.environ.get("PLUMPIFIER_TOOL") or (_build.TOOL if _build else None)
    if path:
        return path
    import shutil

    found = shutil.which("plumpifier")
    if found is None:
        raise OSError("the plumpifier command-line tool was not found (install the plumpifier package)")
    return found
