from os import PathLike
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Switch = Union[bool, np.bool_, int]  # True or False, or 1 or 0
_Count = Union[int, np.integer[Any]]

__version__: str
PARAMETERS: Dict[str, tuple[float, float, float]]

class Plumpifier:
    # Read back on the parameter's 0.1 step (12.3, not 12.300000190734863).
    # In the library's order (a test holds them to its table).
    input: float
    effect: float
    curve: float
    @property
    def clip(self) -> bool: ...
    @clip.setter
    def clip(self, value: _Switch) -> None: ...
    output: float
    state: bytes
    def __init__(
        self,
        input: float = 0.0,
        effect: float = 50.0,
        curve: float = 0.0,
        clip: _Switch = False,
        output: float = 0.0,
        *,
        block_size: _Count = 512,
    ) -> None: ...
    @property
    def block_size(self) -> int: ...
    def process(
        self, audio: npt.NDArray[np.floating[Any]], sample_rate: float, reset: bool = True
    ) -> npt.NDArray[np.float32]: ...
    def __call__(
        self, audio: npt.NDArray[np.floating[Any]], sample_rate: float, reset: bool = True
    ) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    # Pickles and copies with its settings, block size and ramps.
    def __getstate__(self) -> Dict[str, Any]: ...
    def __setstate__(self, state: Dict[str, Any]) -> None: ...

class Reports(List[Dict[str, Any]]):
    """A batch's reports of the files rendered, and the files that failed."""
    failures: List[OSError]
    def __init__(self, reports: Sequence[Dict[str, Any]] = ..., failures: Sequence[OSError] = ...) -> None: ...
    def check(self) -> Reports: ...

def render(source: _Path, destination: _Path, /, **settings: Any) -> Dict[str, Any]: ...
# format= names the files' format by its extension ("flac"); WAV by default.
def render_files(sources: Sequence[_Path], destination_folder: _Path, /, **settings: Any) -> Reports: ...
def render_album(sources: Sequence[_Path], destination_folder: _Path, /, **settings: Any) -> Reports: ...
def choose_album_level(sources: Sequence[_Path], destination_folder: _Path, state_file: _Path, /, *, combine: Optional[_Count] = ..., **settings: Any) -> Dict[str, Any]: ...
def measure(path: _Path) -> Dict[str, Any]: ...
