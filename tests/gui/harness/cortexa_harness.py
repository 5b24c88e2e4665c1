"""Screen harness for the desktop program.

Starts a private Xvfb (Mesa's llvmpipe renders the GL context), gives the
program temporary XDG data and cache roots and a PATH whose first folder
holds stand-in `zenity` and `xdg-open` (they log their argument vectors as
JSON lines and answer as told), starts cortexa-gui, and then reads the
screen: screenshots, pixel samples, tesseract OCR (Russian, one line at a
time: `--psm 7` on a crop scaled x3), clicks and ASCII typing with xdotool,
window properties through python3-xlib, and a close by WM_DELETE_WINDOW.

Run with /usr/bin/python3 (Debian's numpy, Pillow and Xlib).

    with Desktop(program) as d:
        d.start()
        print(d.ocr_line((0, 0, 400, 40)))
        d.click(120, 20)
        assert d.close() == 0
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image
from Xlib import X, Xatom, display as xdisplay, protocol

SCREEN_W, SCREEN_H = 1600, 1000

FAKE_TOOL = r"""#!/usr/bin/python3
import json, os, pathlib, sys
tool = pathlib.Path(sys.argv[0]).name
log = pathlib.Path(os.environ["CORTEXA_FAKE_TOOL_DIR"]) / (tool + ".log")
with open(log, "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:], ensure_ascii=False) + "\n")
answer = pathlib.Path(os.environ["CORTEXA_FAKE_TOOL_DIR"]) / (tool + ".answer")
if answer.exists():
    text, status = json.loads(answer.read_text(encoding="utf-8"))
    sys.stdout.write(text)
    sys.exit(status)
sys.exit(1)
"""


class HarnessError(AssertionError):
    pass


class Desktop:
    """One Xvfb server and one run (or several runs, one after another) of the program."""

    def __init__(self, program, keep_dir=False):
        self.program = str(program)
        self.keep_dir = keep_dir
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="cortexa-screen-"))
        self.data_home = self.root / "xdg-data"
        self.cache_home = self.root / "xdg-cache"
        self.tools = self.root / "tools"
        for p in (self.data_home, self.cache_home, self.tools):
            p.mkdir(parents=True)
        for tool in ("zenity", "xdg-open"):
            path = self.tools / tool
            path.write_text(FAKE_TOOL, encoding="utf-8")
            path.chmod(0o755)
        self.xvfb = None
        self.proc = None
        self.display_name = None
        self.x = None
        self.window = None
        self.stderr_path = self.root / "program.stderr"

    # --- life cycle ---------------------------------------------------------

    def __enter__(self):
        self.start_xvfb()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start_xvfb(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp",
             "+extension", "GLX", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise HarnessError("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                raise HarnessError("Xvfb exited at start")
            number += chunk
        os.close(r)
        self.display_name = ":" + number.decode().strip()
        self.x = xdisplay.Display(self.display_name)

    def env(self, extra=None):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display_name,
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "PATH": str(self.tools) + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "CORTEXA_FAKE_TOOL_DIR": str(self.tools),
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "GALLIUM_DRIVER": "llvmpipe",
            # Mesa's driver, unloaded at exit, looks like a leak to LeakSanitizer.
            "ASAN_OPTIONS": (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"),
        })
        env.pop("LOCALAPPDATA", None)
        if extra:
            env.update(extra)
        return env

    def start(self, program=None, cwd=None, extra_env=None, timeout=60.0):
        """Starts the program and waits for its window and first frames."""
        if self.proc is not None:
            raise HarnessError("the program is already running")
        self.stderr_file = open(self.stderr_path, "ab")
        self.proc = subprocess.Popen([str(program or self.program)], cwd=str(cwd or self.root),
                                     env=self.env(extra_env), stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise HarnessError(f"the program exited with {self.proc.returncode} before its window showed:\n"
                                   + self.stderr_path.read_text(errors="replace")[-3000:])
            self.window = self.find_window()
            if self.window is not None:
                break
            time.sleep(0.1)
        else:
            raise HarnessError("no window within %.0f s" % timeout)
        # Clicks only after the first frames are on screen.
        self.wait_until(lambda: self.pixel(5, 200) != (0, 0, 0), timeout=timeout, what="first frame")
        time.sleep(0.5)
        return self.proc

    def find_window(self):
        def walk(w):
            try:
                name = w.get_wm_name()
                attrs = w.get_attributes()
            except Exception:
                return None
            if name and attrs.map_state == X.IsViewable and w.get_wm_class():
                return w
            for child in w.query_tree().children:
                found = walk(child)
                if found is not None:
                    return found
            return None
        return walk(self.x.screen().root)

    def close(self, timeout=2.0):
        """Sends WM_DELETE_WINDOW and returns the exit status (within `timeout` seconds)."""
        wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        started = time.monotonic()
        self.window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not exit within %.1f s of WM_DELETE_WINDOW" % timeout)
        self.close_seconds = time.monotonic() - started
        self.proc = None
        self.window = None
        self.stderr_file.close()
        return status

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.x is not None:
            self.x.close()
            self.x = None
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None
        if not self.keep_dir:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- the screen ---------------------------------------------------------

    def screenshot(self):
        """The whole screen as an (H, W, 3) uint8 array."""
        root = self.x.screen().root
        raw = root.get_image(0, 0, SCREEN_W, SCREEN_H, X.ZPixmap, 0xFFFFFFFF)
        bgrx = np.frombuffer(raw.data, dtype=np.uint8).reshape(SCREEN_H, SCREEN_W, 4)
        return bgrx[..., [2, 1, 0]].copy()

    def save_screenshot(self, path):
        Image.fromarray(self.screenshot()).save(path)

    def pixel(self, x, y):
        root = self.x.screen().root
        raw = root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        b, g, r = raw.data[0], raw.data[1], raw.data[2]
        return (r, g, b)

    def ocr_line(self, box, shot=None, lang="rus"):
        """Text of one line inside box = (left, top, right, bottom); lang "rus+eng" for lines with Latin words."""
        shot = self.screenshot() if shot is None else shot
        left, top, right, bottom = box
        crop = Image.fromarray(shot[top:bottom, left:right])
        crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
        path = self.root / "ocr.png"
        crop.save(path)
        out = subprocess.run(["tesseract", str(path), "stdout", "-l", lang, "--psm", "7"],
                             capture_output=True, text=True, check=True, env=TESSERACT_ENV)
        return " ".join(out.stdout.split())

    def wait_until(self, predicate, timeout=10.0, what="condition", interval=0.1):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                raise HarnessError("timed out waiting for " + what)
            time.sleep(interval)

    # --- input ----------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True)

    def click(self, x, y, settle=0.4):
        self.xdotool("mousemove", x, y)
        time.sleep(0.1)
        self.xdotool("click", 1)
        time.sleep(settle)

    def type_text(self, text, settle=0.3):
        if not text.isascii():
            raise HarnessError("xdotool types ASCII reliably; got " + repr(text))
        self.xdotool("type", "--delay", "30", text)
        time.sleep(settle)

    # --- window properties ----------------------------------------------------

    def window_size(self):
        """Inner size as xwininfo reports it."""
        out = subprocess.run(["xwininfo", "-id", str(self.window.id)], env=self.env(), capture_output=True,
                             text=True, check=True).stdout
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def normal_hints(self):
        return self.window.get_wm_normal_hints()

    def wm_class(self):
        return self.window.get_wm_class()

    def net_wm_icon(self):
        """The first icon of _NET_WM_ICON as (width, height, (H, W, 4) RGBA array)."""
        prop = self.window.get_full_property(self.x.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
        if prop is None:
            return None
        values = np.array(prop.value, dtype=np.uint64)
        w, h = int(values[0]), int(values[1])
        argb = values[2:2 + w * h].astype(np.uint32).reshape(h, w)
        rgba = np.dstack([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255]).astype(np.uint8)
        return w, h, rgba

    # --- the stand-in tools ---------------------------------------------------

    def answer_tool(self, tool, text, status=0):
        (self.tools / (tool + ".answer")).write_text(json.dumps([text, status], ensure_ascii=False), encoding="utf-8")

    def tool_calls(self, tool):
        log = self.tools / (tool + ".log")
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines() if line]

    @property
    def data_root(self):
        """The program's user data root under the temporary XDG data home."""
        return self.data_home / "cortexa"


def find_colour(shot, colour, box, tolerance=0):
    """(x, y) of the pixels in box = (left, top, right, bottom) within `tolerance` of colour."""
    left, top, right, bottom = box
    region = shot[top:bottom, left:right].astype(int)
    hit = np.all(np.abs(region - np.array(colour)) <= tolerance, axis=2)
    ys, xs = np.nonzero(hit)
    return xs + left, ys + top


# One thread per tesseract: its OpenMP workers spin, and with other tests
# running beside a session a one-line crop could otherwise take seconds.
TESSERACT_ENV = dict(os.environ, OMP_THREAD_LIMIT="1")


def ocr_words(desktop, box, shot=None, lang="rus+eng"):
    """Words of one line inside box with their screen rectangles: [(text, left, top, right, bottom)]."""
    shot = desktop.screenshot() if shot is None else shot
    left, top, right, bottom = box
    crop = Image.fromarray(shot[top:bottom, left:right])
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = desktop.root / "ocr_words.png"
    crop.save(path)
    out = subprocess.run(["tesseract", str(path), "stdout", "-l", lang, "--psm", "7", "tsv"],
                         capture_output=True, text=True, check=True, env=TESSERACT_ENV).stdout
    words = []
    for line in out.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            x, y, w, h = (int(c) for c in cols[6:10])
            words.append((cols[11].strip(), left + x // 3, top + y // 3, left + (x + w) // 3, top + (y + h) // 3))
    return words
