# The marked card picture, computed with numpy and OpenCV from the card picture, the
# warning mark, the banner and the result boxes (millimetres, card frame).
# Arguments: card.png mark.b64 banner.b64 job.json out.png
import base64
import json
import sys

import cv2
import numpy as np


def picture(path):
    with open(path, "rb") as f:
        raw = base64.b64decode(f.read())
    return cv2.imdecode(np.frombuffer(raw, np.uint8), cv2.IMREAD_COLOR)


card_path, mark_path, banner_path, job_path, out_path = sys.argv[1:6]
card = cv2.imread(card_path, cv2.IMREAD_COLOR)
mark = picture(mark_path)
banner = picture(banner_path)
with open(job_path) as f:
    job = json.load(f)

k = job["ppm"]
bx, by = job["bounding"][0], job["bounding"][1]
ey, ex = job["pad"][0], job["pad"][1]
h, w = mark.shape[:2]
for rx, ry, rw, rh in (box[:4] for box in job["boxes"]):
    x0 = (rx - bx - ex / 2) * k
    y0 = (ry - by - ey / 2) * k
    x1 = (rw + rx - bx - ex / 2) * k
    y1 = (rh + ry - by - ey / 2) * k
    cx = (x1 + x0) / 2
    cy = (y1 + y0) / 2
    left, right = int(cx - w / 2), int(cx + w / 2)
    top, bottom = int(cy - h / 2), int(cy + h / 2)
    region = card[top:bottom, left:right]
    card[top:bottom, left:right] = cv2.addWeighted(region, 0.0, mark, 1.0, 0)

cv2.imwrite(out_path, cv2.vconcat([card, banner]))
