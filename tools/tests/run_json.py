#!/usr/bin/env python3
"""Checks that tools/run.sh --json writes only JSON on standard output.

Runs the checkout's tools/run.sh and tools/setup.sh (linked into a scratch
tree) without building: `cmake`, `apt-get`, `dpkg-query` and `id` are
replaced on PATH by stand-ins that print on standard output as the real ones
would on a fresh machine (setup as root with every package missing, then
the configure and build), and the program run is an already built
vorla-sim linked where run.sh expects the release build's. Standard output
must parse as one JSON object with the program's keys.

    run_json.py ROOT VORLA_SIM
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

FAKES = {
    "cmake": 'echo "-- Configuring done (fake cmake $*)"\n',
    "apt-get": 'echo "Reading package lists... (fake apt-get $*)"\n',
    "dpkg-query": 'echo "dpkg-query: no packages found matching $*"\nexit 1\n',
    "id": 'if [ "${1:-}" = -u ]; then echo 0; else echo "uid=0(root)"; fi\n',
}


def main():
    root, sim = (os.path.abspath(a) for a in sys.argv[1:3])
    scratch = tempfile.mkdtemp(prefix="run_json.")
    try:
        fake_bin = os.path.join(scratch, "bin")
        tree = os.path.join(scratch, "tree")
        os.makedirs(fake_bin)
        os.makedirs(os.path.join(tree, "tools"))
        for name, body in FAKES.items():
            path = os.path.join(fake_bin, name)
            with open(path, "w") as fh:
                fh.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        for script in ("run.sh", "setup.sh"):
            os.symlink(os.path.join(root, "tools", script),
                       os.path.join(tree, "tools", script))
        os.symlink(os.path.join(root, "examples"), os.path.join(tree, "examples"))
        sim_dir = os.path.join(tree, "build", "release", "outside", "host", "sim")
        os.makedirs(sim_dir)
        os.symlink(sim, os.path.join(sim_dir, "vorla-sim"))
        env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ.get("PATH", ""))
        run = subprocess.run([os.path.join(tree, "tools", "run.sh"), "--json"],
                             cwd=scratch, env=env, capture_output=True, text=True,
                             timeout=120)
        sys.stderr.write(run.stderr)
        if run.returncode != 0:
            print(f"tools/run.sh --json exited with {run.returncode}")
            return 1
        try:
            doc = json.loads(run.stdout)
        except json.JSONDecodeError as e:
            print(f"standard output is not JSON ({e}):\n{run.stdout}")
            return 1
        if not isinstance(doc, dict) or not {"cluster", "resources", "transitions"} <= doc.keys():
            print(f"unexpected JSON: {run.stdout}")
            return 1
        for fake in ("fake cmake", "fake apt-get"):
            if fake not in run.stderr:
                print(f"the {fake} output did not reach standard error")
                return 1
        print(f"JSON with {len(doc['resources'])} resources")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
