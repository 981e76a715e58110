#!/usr/bin/python3
"""Prepares an analyzer installation for a demonstration run with SANE's `pnm` device.

    analyzer_demo.py ANALYZER_FOLDER DATA_FOLDER WORK_FOLDER PEXCRYPT

Writes, with the installation's default key (pexcrypt's own):
  ANALYZER_FOLDER/bin/config.ini, settings_iqs.conf, settings_mics.conf, log.conf, scanner.ini
                             production run, output folder DATA_FOLDER, the scan program in
                             ANALYZER_FOLDER/scanner_driver, one washer-indicator model
  WORK_FOLDER/page.ppm       the page SANE's pnm device "scans": one washer strip, its ink
                             turned (magenta), its Data Matrix code made with dmtxwrite
  WORK_FOLDER/sane/dll.conf  SANE with its virtual devices (SANE_CONFIG_DIR)
  WORK_FOLDER/quorvel.ini    the installation settings: the scanner is SANE's pnm device
Runs under Debian's /usr/bin/python3 (python3-opencv).
"""
import json
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

GTIN = "02513486050486"  # the maker's MNHU cleaning indicator, as quorvel-setup --demo-models has it
GS1 = "\x1d01" + GTIN + "17261231" + "10" + "L24010721"


def symbol(text, module=6):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "symbol.png")
        subprocess.run(["dmtxwrite", "-d", str(module), "-m", str(module), "-G", "29", "-o", out],
                       input=text.encode("latin-1"), check=True)
        return cv2.imread(out, cv2.IMREAD_COLOR)


def page():
    # A 50 x 18 mm strip at 10 pixels per millimetre on a light sheet (BGR colours).
    scan = np.full((520, 620, 3), (236, 240, 238), np.uint8)
    strip = np.full((180, 500, 3), (248, 250, 250), np.uint8)
    cv2.rectangle(strip, (200, 30), (449, 149), (200, 235, 240), cv2.FILLED)
    cv2.circle(strip, (320, 90), 35, (200, 40, 200), cv2.FILLED)
    code = symbol(GS1)
    margin = 6
    finder = (30, 150)  # the code's finder corner in the strip
    x, y = finder[0] - margin, finder[1] - (code.shape[0] - margin)
    strip[y:y + code.shape[0], x:x + code.shape[1]] = code
    # The finder corner lands at (140, 420) of the page.
    ox, oy = 140 - finder[0], 420 - finder[1]
    scan[oy:oy + strip.shape[0], ox:ox + strip.shape[1]] = strip
    return scan


def washer_model():
    geometry = {"shape": [18, 50], "bounding": [-3, -15, 50, 18], "pad": [0, 0], "bounding_roi": None}
    return {"GTIN": [GTIN], "type": "washer", "dims": {"default": geometry}, "ink_roi": [20, 3, 25, 12],
            "hls_magenta_lims": [[140, 60, 100], [160, 200, 255]], "lims": 200}


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    analyzer, data, work, pexcrypt = sys.argv[1:5]
    bin_folder = os.path.join(analyzer, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    os.makedirs(os.path.join(work, "sane"), exist_ok=True)
    page_file = os.path.join(work, "page.ppm")
    cv2.imwrite(page_file, page())
    with open(os.path.join(work, "sane", "dll.conf"), "w") as f:
        f.write("pnm\ntest\n")
    with open(os.path.join(work, "quorvel.ini"), "w") as f:
        f.write("ScannerName = Noname PNM file reader\n")

    config = ("[DEFAULT]\nDEVELOP_MODE = false\nBY_PASS_SCANNER = false\nMULTI_MODE = true\nFORCE_IMAGE = false\n"
              "DATA_EXPORT = true\nPPM = 10\n\n[Paths]\nOUTPUT = %s\nSCANNER_DRIVER = scanner_driver\n"
              "FORCED_IMAGE = forced.bmp\n\n[Export]\nEXPORT_FOLDER = reading_results\nBACKUP_FOLDER = to_export\n"
              "IQS_IMG_FILE = IndicadorQuimico\nSCANNER_FILE = Scanner_process.txt\nRESIZE_AREA = 0\n"
              "BACKUP_FILE = bak_file.kvz\n" % data)
    logging = {"version": 1, "formatters": {"plain": {"format": "%(asctime)s %(name)s|%(levelname)s|%(message)s"}},
               "handlers": {"file": {"class": "logging.FileHandler", "filename": os.path.join(data, "pexandro.log"),
                                     "level": "DEBUG", "formatter": "plain"}},
               "root": {"level": "DEBUG", "handlers": ["file"]}}
    scanner = ("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n"
               "LogFile = C:/ProgramData/quorvel/scan.log\n[Device options]\nfilename = %s\n" % page_file)
    files = [("config.ini", config, False), ("settings_iqs.conf", json.dumps({"WASH-A": washer_model()}), True),
             ("settings_mics.conf", "{}", True), ("log.conf", json.dumps(logging), True),
             ("scanner.ini", scanner, False)]
    for name, text, json_value in files:
        plain = os.path.join(work, name + ".plain")
        with open(plain, "w") as f:
            f.write(text)
        argv = [pexcrypt, "encrypt"] + (["--json-value"] if json_value else []) + [plain, os.path.join(bin_folder, name)]
        subprocess.run(argv, check=True)
        os.remove(plain)


if __name__ == "__main__":
    main()
