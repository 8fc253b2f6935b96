"""A process that holds instances and forks, as multiprocessing's fork start method
(Linux's default) does: each child makes, uses and drops instances, and uses those it
inherited, while the parent goes on with its own."""

import multiprocessing

import numpy as np
import pytest

import plumpifier
from conftest import music

SETTINGS = dict(input=9.0, effect=70.0, curve=25.0, clip=True, output=-1.0)
AUDIO = music(2, 9600, 48000, seed=4)


def _in_child(inherited, queue):
    own = plumpifier.Plumpifier(**SETTINGS, block_size=256)
    results = [own(AUDIO, 48000), inherited(AUDIO, 48000)]
    del own
    again = plumpifier.Plumpifier(**SETTINGS, block_size=256)
    results.append(again(AUDIO, 48000))
    queue.put(results)


def test_forked_children_make_use_and_drop_instances():
    parent = plumpifier.Plumpifier(**SETTINGS, block_size=256)
    expected = parent(AUDIO, 48000)
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    children = [context.Process(target=_in_child, args=(parent, queue)) for _ in range(2)]
    for child in children:
        child.start()
    try:
        results = [queue.get(timeout=30) for _ in children]
    except Exception:
        pytest.fail("a forked child did not finish: it hangs in the library")
    finally:
        for child in children:
            child.join(timeout=10)
            if child.is_alive():
                child.kill()
    assert [child.exitcode for child in children] == [0, 0]
    for arrays in results:
        for result in arrays:
            np.testing.assert_array_equal(result, expected)
    # The parent's instances and new ones work as before.
    np.testing.assert_array_equal(parent(AUDIO, 48000), expected)
    np.testing.assert_array_equal(plumpifier.Plumpifier(**SETTINGS, block_size=256)(AUDIO, 48000), expected)


def test_a_pool_of_forked_workers():
    parent = plumpifier.Plumpifier(**SETTINGS, block_size=256)
    expected = parent(AUDIO, 48000)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        pending = pool.map_async(_render, range(4))
        results = pending.get(timeout=30)
    for result in results:
        np.testing.assert_array_equal(result, expected)


def _render(_):
    return plumpifier.Plumpifier(**SETTINGS, block_size=256)(AUDIO, 48000)
