"""Rebuilds every bundled model and the calibration, then checks them.
Run: /usr/bin/python3 tools/models/build_all.py"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    for script in ("train_tabular.py", "vision.py", "calibrate.py", "check_models.py"):
        print(f"== {script}", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, script)], cwd=HERE, check=True)


if __name__ == "__main__":
    main()
