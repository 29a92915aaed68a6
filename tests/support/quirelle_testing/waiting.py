# SPDX-License-Identifier: MIT
"""Waiting for a condition instead of for the clock: the machines the tests
run on are shared and their speed varies, so a test waits for what must
happen and a timeout only ends a test that would otherwise hang."""
import time

# How long a test waits for what must happen when it does not say: only a
# hung program takes this long, so it is generous for a machine kept busy.
CEILING = 60.0


def wait_until(predicate, timeout=CEILING, interval=0.05, what="condition"):
    """Calls `predicate` until it returns something truthy, and returns that.
    Raises AssertionError, naming `what`, once `timeout` seconds have gone."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            last = "" if value is None or value is False else f" (last value {value!r:.300})"
            raise AssertionError(f"timed out after {timeout}s waiting for {what}{last}")
        time.sleep(interval)
