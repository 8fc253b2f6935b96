"""Without its C library the module does not import: the error says what to build or install."""

import ctypes.util
import os
import shutil
import subprocess
import sys

import pytest

import plumpifier


@pytest.mark.parametrize(
    "build_file, environment, expected",
    [
        # A build tree whose library is not built yet: the command that builds it.
        ('LIBRARY = "/nowhere/build/lib/libplumpifier.so.1.0.0"\nTOOL = ""\n', {}, "cmake --build /nowhere/build --target PlumpifierC"),
        # Installed without the library's package.
        (None, {"PLUMPIFIER_LIBRARY": ""}, "install the libplumpifier1 package"),
        # A library named by the environment that is not there.
        (None, {"PLUMPIFIER_LIBRARY": "/nowhere/libplumpifier.so.1"}, "PLUMPIFIER_LIBRARY"),
    ],
)
def test_a_missing_library_is_an_import_error_naming_what_to_do(tmp_path, build_file, environment, expected):
    if expected.startswith("install") and ctypes.util.find_library("plumpifier"):
        pytest.skip("a libplumpifier is installed on this machine")
    package = tmp_path / "plumpifier"
    shutil.copytree(os.path.dirname(plumpifier.__file__), package, ignore=shutil.ignore_patterns("__pycache__", "_build.py"))
    if build_file:
        (package / "_build.py").write_text(build_file)
    env = dict(os.environ, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH="", **environment)
    if not environment.get("PLUMPIFIER_LIBRARY"):
        env.pop("PLUMPIFIER_LIBRARY", None)
    result = subprocess.run([sys.executable, "-c", "import plumpifier"], env=env, capture_output=True, text=True)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: plumpifier: "), result.stderr
    assert expected in last, last
