#!/usr/bin/env python3
# Makes the screen reader's interface sounds: short tones of our own, one AIFF file (16-bit mono,
# 22050 Hz) per name, into SpokelTouch/Resources/Sounds (the bundle's "Sounds" folder). Each sound
# is a list of notes (frequency in Hz, milliseconds, loudness 0..1; frequency 0 is a rest), shaped
# with a short attack and release so that none clicks. Run it again after changing a sound.
import math
import os
import struct
import sys

RATE = 22050

SOUNDS = {
    "Alert": [(880, 90, 0.5), (0, 30, 0), (880, 90, 0.5)],
    "AppSwitchBorder": [(392, 60, 0.4), (523, 60, 0.4)],
    "BrailleChordClockTick": [(2000, 15, 0.3)],
    "BrailleChordFailed": [(330, 80, 0.4), (247, 120, 0.4)],
    "BrailleChordMemorize": [(660, 50, 0.35), (990, 50, 0.35)],
    "BrailleDisplayConnected": [(523, 70, 0.4), (659, 70, 0.4), (784, 90, 0.4)],
    "BrailleDisplayDisconnected": [(784, 70, 0.4), (659, 70, 0.4), (523, 90, 0.4)],
    "BubbleAppear": [(600, 40, 0.3), (900, 40, 0.3)],
    "BubbleDisappear": [(900, 40, 0.3), (600, 40, 0.3)],
    "ContainerTouch": [(440, 35, 0.3)],
    "Drill": [(1200, 40, 0.35), (1000, 40, 0.35), (1200, 40, 0.35)],
    "Edge": [(220, 70, 0.45)],
    "ElementBorder": [(330, 45, 0.4)],
    "EmptySpace": [(180, 50, 0.25)],
    "FolderClosed": [(587, 50, 0.35), (440, 70, 0.35)],
    "FolderOpened": [(440, 50, 0.35), (587, 70, 0.35)],
    "FolderOpening": [(440, 40, 0.3), (494, 40, 0.3), (554, 40, 0.3)],
    "InsertionPoint": [(1500, 20, 0.3)],
    "KeyboardDown": [(700, 40, 0.3), (500, 40, 0.3)],
    "KeyboardUp": [(500, 40, 0.3), (700, 40, 0.3)],
    "PopupAppeared": [(740, 60, 0.4), (988, 60, 0.4)],
    "Reorder": [(523, 40, 0.35), (0, 20, 0), (523, 40, 0.35)],
    "RoadWalking": [(300, 25, 0.3)],
    "RoadWalkingNearBorder": [(300, 25, 0.3), (0, 15, 0), (300, 25, 0.3)],
    "RotorLeft": [(660, 30, 0.35), (550, 30, 0.35)],
    "RotorRight": [(550, 30, 0.35), (660, 30, 0.35)],
    "ScreenChange": [(392, 60, 0.4), (494, 60, 0.4), (587, 80, 0.4)],
    "ScreenOff": [(494, 60, 0.4), (392, 60, 0.4), (294, 100, 0.4)],
    "ScrollPage": [(800, 30, 0.35), (0, 20, 0), (800, 30, 0.35)],
    "SecureCharacter": [(1100, 25, 0.3)],
    "Select": [(988, 40, 0.35)],
    "StackShot": [(1400, 30, 0.4), (700, 60, 0.4)],
    "Volume": [(600, 80, 0.45)],
    "SPTQuassSound1-QuassHW": [(400, 30, 0.35)],
    "SPTQuassSound2-QuassHW": [(500, 30, 0.35)],
    "SPTQuassSound3-QuassHW": [(600, 30, 0.35)],
    "WebPageLoaded": [(659, 60, 0.4), (880, 90, 0.4)],
    "WebPageLoadingInProgress": [(440, 30, 0.25), (0, 60, 0), (440, 30, 0.25)],
    "WrapBack": [(784, 40, 0.35), (523, 60, 0.35)],
    "WrapBoundary": [(262, 90, 0.45)],
    "WrapForward": [(523, 40, 0.35), (784, 60, 0.35)],
}


def render(notes):
    samples = []
    for freq, ms, loud in notes:
        n = RATE * ms // 1000
        ramp = max(1, min(n // 4, RATE * 5 // 1000))
        for i in range(n):
            env = min(1.0, i / ramp, (n - 1 - i) / ramp) if freq else 0.0
            v = loud * env * math.sin(2 * math.pi * freq * i / RATE) if freq else 0.0
            samples.append(int(round(v * 32767)))
    return samples


def extended80(value):
    mantissa, exponent = math.frexp(value)
    return struct.pack(">HQ", exponent - 1 + 16383, int(mantissa * (1 << 64)))


def aiff(samples):
    comm = struct.pack(">hIh", 1, len(samples), 16) + extended80(RATE)
    data = b"".join(struct.pack(">h", s) for s in samples)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "Resources", "Sounds")
    os.makedirs(folder, exist_ok=True)
    for name, notes in SOUNDS.items():
        with open(os.path.join(folder, name + ".aiff"), "wb") as f:
            f.write(aiff(render(notes)))
    print(f"{len(SOUNDS)} sounds in {os.path.normpath(folder)}")


if __name__ == "__main__":
    main()
