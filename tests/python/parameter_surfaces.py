"""Prints the parameters as the C library, the module and its stub list them, as JSON,
for the test that holds every surface against the engine's table (ParameterTest.cpp)."""

import ast
import inspect
import json
import pathlib

import plumpifier
from plumpifier import _library


def stub_lists() -> dict:
    """The stub's Plumpifier: its attributes (annotated or properties, in order) and its
    constructor's arguments before block_size, with their defaults and types."""
    tree = ast.parse((pathlib.Path(plumpifier.__file__).parent / "__init__.pyi").read_text())
    cls = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Plumpifier")
    attributes, switches, arguments = [], [], []
    for node in cls.body:
        if isinstance(node, ast.AnnAssign):
            attributes.append(node.target.id)
        elif isinstance(node, ast.FunctionDef) and any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
            attributes.append(node.name)
            switches.append(node.name) if ast.unparse(node.returns) == "bool" else None
        elif isinstance(node, ast.FunctionDef) and node.name == "__init__":
            for argument, default in zip(node.args.args[1:], node.args.defaults):
                arguments.append({"id": argument.arg, "default": ast.literal_eval(default), "type": ast.unparse(argument.annotation)})
    return {"attributes": [a for a in attributes if a not in ("state", "block_size")], "switches": switches, "arguments": arguments}


constructor = inspect.signature(plumpifier.Plumpifier)
print(
    json.dumps(
        {
            "library": [
                {
                    "id": p.id.decode(),
                    "name": p.name.decode(),
                    "unit": p.unit.decode(),
                    "minimum": p.minimum,
                    "maximum": p.maximum,
                    "step": p.step,
                    "default": p.default_value,
                    "toggle": p.kind == _library.PARAMETER_TOGGLE,
                }
                for p in _library.parameters()
            ],
            "PARAMETERS": [[name, *values] for name, values in plumpifier.PARAMETERS.items()],
            "keywords": [
                {"id": p.name, "default": p.default, "type": p.annotation.__name__}
                for p in constructor.parameters.values()
                if p.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD
            ],
            "properties": [
                {"id": name, "value": getattr(plumpifier.Plumpifier(), name), "documented": bool(getattr(plumpifier.Plumpifier, name).__doc__)}
                for name in plumpifier.PARAMETERS
                if isinstance(getattr(plumpifier.Plumpifier, name, None), property)
            ],
            "docstring": plumpifier.Plumpifier.__doc__ or "",
            "stub": stub_lists(),
        }
    )
)
