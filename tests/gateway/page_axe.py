"""axe-core (npm, a test tool only: never served by the gateway) run inside the status page
by selenium. `npm ci` fills tests/gateway/axe from the committed lock file once; where npm
or the package cannot be had the tests skip, naming why."""
import os
import shutil
import subprocess
import unittest

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "axe")
SCRIPT = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")


def axe_problem():
    """Why axe-core cannot run here, or None once it is installed."""
    if os.path.isfile(SCRIPT):
        return None
    npm = shutil.which("npm")
    if npm is None:
        return "npm is not installed and tests/gateway/axe/node_modules is missing"
    # From the cache when it holds the package; the registry only when it does not.
    for args in (["--offline"], ["--prefer-offline"]):
        done = subprocess.run([npm, "ci", "--no-audit", "--no-fund", *args], cwd=HERE, capture_output=True,
                              text=True, timeout=300)
        if done.returncode == 0 and os.path.isfile(SCRIPT):
            return None
    return f"npm ci of axe-core failed: {done.stderr.strip()[-300:]}"


def violations(browser):
    """The page's axe violations as (impact, rule id, first target) tuples."""
    problem = axe_problem()
    if problem:
        raise unittest.SkipTest("no axe-core: " + problem)
    with open(SCRIPT) as f:
        browser.run(f.read())
    browser.driver.set_script_timeout(120)
    result = browser.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v =>
          [v.impact, v.id, v.nodes.length ? String(v.nodes[0].target) : ''])), e => done([['error', String(e), '']]));""")
    return [tuple(v) for v in result]
