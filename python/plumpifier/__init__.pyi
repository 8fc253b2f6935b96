from os import PathLike
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

__version__: str
PARAMETERS: Dict[str, tuple[float, float, float]]

class Plumpifier:
    input: float
    effect: float
    curve: float
    clip: bool
    output: float
    state: bytes
    def __init__(
        self,
        input: float = 0.0,
        effect: float = 50.0,
        curve: float = 0.0,
        clip: bool = False,
        output: float = 0.0,
        *,
        block_size: int = 512,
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

def render(source: _Path, destination: _Path, /, **settings: Any) -> Dict[str, Any]: ...
def render_files(sources: Sequence[_Path], destination_folder: _Path, /, **settings: Any) -> List[Dict[str, Any]]: ...
def render_album(sources: Sequence[_Path], destination_folder: _Path, /, **settings: Any) -> List[Dict[str, Any]]: ...
def choose_album_level(sources: Sequence[_Path], destination_folder: _Path, state_file: _Path, /, *, combine: Optional[int] = ..., **settings: Any) -> Dict[str, Any]: ...
def measure(path: _Path) -> Dict[str, Any]: ...
