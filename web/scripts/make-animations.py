#!/usr/bin/env python3
"""Writes the landing page's and the error page's dotLottie files (web/public/animations/):
small animations of plain shapes made for this product. Run again after changing one."""
import json
import zipfile
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "public" / "animations"
FRAMES = 90
EASE = {"i": {"x": [0.4], "y": [1]}, "o": {"x": [0.6], "y": [0]}}

BLUE, PURPLE, GREEN, RED, WHITE, INK = (
    [0.26, 0.68, 0.93, 1], [0.55, 0.36, 0.96, 1], [0.13, 0.77, 0.37, 1],
    [0.97, 0.44, 0.44, 1], [1, 1, 1, 1], [0.12, 0.16, 0.27, 1])


def static(value):
    return {"a": 0, "k": value}


def keyed(*stops):
    """stops: (frame, value) pairs; values are lists."""
    frames = []
    for n, (t, v) in enumerate(stops):
        key = {"t": t, "s": v if isinstance(v, list) else [v]}
        if n < len(stops) - 1:
            key.update(EASE)
        frames.append(key)
    return {"a": 1, "k": frames}


def transform(p=(100, 100), s=None, r=None, o=None):
    return {
        "p": p if isinstance(p, dict) else static([p[0], p[1], 0]),
        "a": static([0, 0, 0]),
        "s": s or static([100, 100, 100]),
        "r": r or static(0),
        "o": o or static(100),
    }


def group(*items):
    return {"ty": "gr", "it": [*items, {"ty": "tr", "p": static([0, 0]), "a": static([0, 0]), "s": static([100, 100]),
                                       "r": static(0), "o": static(100)}]}


def ellipse(w, h=None):
    return {"ty": "el", "p": static([0, 0]), "s": static([w, h or w])}


def rect(w, h, r=0):
    return {"ty": "rc", "p": static([0, 0]), "s": static([w, h]), "r": static(r)}


def fill(c):
    return {"ty": "fl", "c": static(c), "o": static(100), "r": 1}


def stroke(c, width):
    return {"ty": "st", "c": static(c), "o": static(100), "w": static(width), "lc": 2, "lj": 2}


def layer(index, shapes, **ks):
    return {"ddd": 0, "ind": index, "ty": 4, "nm": f"l{index}", "sr": 1, "ks": transform(**ks), "ao": 0,
            "shapes": shapes, "ip": 0, "op": FRAMES, "st": 0, "bm": 0}


def pulse(low, high, offset=0):
    return keyed((offset, [low, low, 100]), (offset + 45, [high, high, 100]), (offset + FRAMES, [low, low, 100]))


def bob(x, y, dy, offset=0):
    return keyed((offset, [x, y, 0]), (offset + 45, [x, y - dy, 0]), (offset + FRAMES, [x, y, 0]))


def spin(turns=1):
    return keyed((0, 0), (FRAMES, 360 * turns))


def animation(name, layers):
    # Lottie draws the first layer on top, so the list is given back to front and reversed here.
    ordered = list(reversed(layers))
    for n, entry in enumerate(ordered, 1):
        entry["ind"] = n
    return {"v": "5.7.4", "fr": 30, "ip": 0, "op": FRAMES, "w": 200, "h": 200, "nm": name, "ddd": 0,
            "assets": [], "layers": ordered}


ANIMATIONS = {
    # Two devices with a packet travelling between them.
    "home_animation1": [
        layer(0, [group(rect(54, 84, 10), stroke(BLUE, 6))], p=(52, 100)),
        layer(0, [group(rect(64, 46, 8), stroke(BLUE, 6))], p=(148, 100)),
        layer(0, [group(ellipse(16), fill(PURPLE))],
              p=keyed((0, [70, 100, 0]), (45, [130, 100, 0]), (FRAMES, [70, 100, 0]))),
    ],
    # A sealed core inside a turning ring.
    "home_animation2": [
        layer(0, [group(ellipse(120), stroke(PURPLE, 8))], r=spin(), s=pulse(92, 104)),
        layer(0, [group(rect(44, 38, 8), fill(BLUE))], p=(100, 112)),
        layer(0, [group(ellipse(30), stroke(BLUE, 7))], p=(100, 88)),
    ],
    # The password stays on the device: a dot pulsing inside a phone.
    "home_animation3": [
        layer(0, [group(rect(80, 130, 14), stroke(GREEN, 6))]),
        layer(0, [group(ellipse(26), fill(GREEN))], s=pulse(70, 120)),
        layer(0, [group(rect(26, 5, 2), fill(GREEN))], p=(100, 150)),
    ],
    # Two steps lighting up one after the other.
    "home_animation4": [
        layer(0, [group(ellipse(56), fill(BLUE))], p=(64, 100), s=pulse(70, 110)),
        layer(0, [group(rect(26, 6, 3), fill(INK))], p=(100, 100)),
        layer(0, [group(ellipse(56), fill(GREEN))], p=(136, 100), s=pulse(70, 110, offset=22)),
    ],
    # A key turning.
    "home_animation5": [
        layer(0, [group(ellipse(58), stroke(RED, 9)),
                  {"ty": "gr", "it": [rect(70, 12, 4), fill(RED),
                                      {"ty": "tr", "p": static([62, 0]), "a": static([0, 0]), "s": static([100, 100]),
                                       "r": static(0), "o": static(100)}]}],
              p=(76, 100), r=keyed((0, -20), (45, 20), (FRAMES, -20))),
    ],
    # A cloud drifting over a device kept offline.
    "home_animation6": [
        layer(0, [group(ellipse(54), fill(PURPLE)),
                  {"ty": "gr", "it": [ellipse(40), fill(PURPLE),
                                      {"ty": "tr", "p": static([-34, 10]), "a": static([0, 0]), "s": static([100, 100]),
                                       "r": static(0), "o": static(100)}]},
                  {"ty": "gr", "it": [ellipse(40), fill(PURPLE),
                                      {"ty": "tr", "p": static([34, 10]), "a": static([0, 0]), "s": static([100, 100]),
                                       "r": static(0), "o": static(100)}]}],
              p=bob(100, 76, 10)),
        layer(0, [group(rect(96, 40, 8), stroke(BLUE, 6))], p=(100, 150)),
    ],
    # A speech bubble with three dots.
    "chatbot": [
        layer(0, [group(rect(140, 90, 26), fill(BLUE))], p=(100, 96)),
        layer(0, [group(ellipse(16), fill(WHITE))], p=bob(70, 96, 10)),
        layer(0, [group(ellipse(16), fill(WHITE))], p=bob(100, 96, 10, offset=15)),
        layer(0, [group(ellipse(16), fill(WHITE))], p=bob(130, 96, 10, offset=30)),
    ],
    # Something went wrong: a cross in a ring, wobbling.
    "error": [
        layer(0, [group(ellipse(130), stroke(RED, 10))], s=pulse(94, 104)),
        layer(0, [group(rect(70, 12, 6), fill(RED))], r=keyed((0, 40), (45, 50), (FRAMES, 40))),
        layer(0, [group(rect(70, 12, 6), fill(RED))], r=keyed((0, -40), (45, -50), (FRAMES, -40))),
    ],
}


def write(name, layers):
    data = json.dumps(animation(name, layers), separators=(",", ":"))
    manifest = {"version": "1", "generator": "quorvane make-animations", "animations": [{"id": name}]}
    target = OUT / f"{name}.lottie"
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, text in (("manifest.json", json.dumps(manifest)), (f"animations/{name}.json", data)):
            info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    for name, layers in ANIMATIONS.items():
        write(name, layers)
