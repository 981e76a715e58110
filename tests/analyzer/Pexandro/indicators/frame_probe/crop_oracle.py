# Reference for placing an indicator box and cutting it upright, written with
# python3-opencv and numpy on their own. Arguments: the image (PNG), a JSON file with a
# list of cases, the folder for the result images. Each case holds "origin", "angle"
# and either "dims" and "iq_dim" (offsets in pixels and the upright size) or
# "bounding", "shape", "pad" and "ppm" (millimetres, as an indicator's settings give
# them). Prints one JSON object per case: clipped, points, box and the result's shape;
# the result picture is written as case_<i>.png when it is not empty.
import json
import math
import sys

import cv2
import numpy as np


def point_box(dims, origin, angle, img_shape=None):
    x0, y0 = origin
    points = []
    for dx, dy in dims:
        x = dx * math.cos(angle) + dy * math.sin(angle)
        y = -dx * math.sin(angle) + dy * math.cos(angle)
        points.append([int(x0 + x), int(y0 + y)])
    x_min = min(p[0] for p in points)
    x_max = max(p[0] for p in points)
    y_min = min(p[1] for p in points)
    y_max = max(p[1] for p in points)
    clipped = False
    if img_shape:
        h, w, _ = img_shape
        if x_min < 0:
            x_min, clipped = 0, True
        if y_min < 0:
            y_min, clipped = 0, True
        if x_max > w:
            x_max, clipped = w, True
        if y_max > h:
            y_max, clipped = h, True
    return clipped, points, [y_min, y_max, x_min, x_max]


def rotate_and_crop(frame, iq_dim, angle):
    pad = int((iq_dim[1] - frame.shape[1]) / 2)
    if pad < 0:
        pad = 0
    image_pad = cv2.copyMakeBorder(frame, 0, 0, pad, pad, cv2.BORDER_CONSTANT, value=(0, 0, 0))
    height, width, _ = image_pad.shape
    center = (width / 2, height / 2)
    rot_m = cv2.getRotationMatrix2D(center, np.degrees(-angle), 1.0)
    cos = np.abs(rot_m[0, 0])
    sin = np.abs(rot_m[0, 1])
    bound_w = int(height * sin + width * cos)
    bound_h = int(height * cos + width * sin)
    rot_m[0, 2] += bound_w / 2 - center[0]
    rot_m[1, 2] += bound_h / 2 - center[1]
    rotated = cv2.warpAffine(image_pad, rot_m, (bound_w, bound_h))
    h, w, _ = rotated.shape
    x_min = int((w - iq_dim[1]) / 2)
    x_max = int((w + iq_dim[1]) / 2)
    y_min = int((h - iq_dim[0]) / 2)
    y_max = int((h + iq_dim[0]) / 2)
    x_min = max(x_min, 0)
    y_min = max(y_min, 0)
    x_max = min(x_max, w)
    y_max = min(y_max, h)
    return rotated[y_min:y_max, x_min:x_max]


def main():
    image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    for i, case in enumerate(cases):
        if "bounding" in case:
            r = case["ppm"]
            b0, b1, b2, b3 = [v * r for v in case["bounding"]]
            dims = [[b0, b1], [b0 + b2, b1], [b0 + b2, b1 + b3], [b0, b1 + b3]]
            shape, pad = case["shape"], case["pad"]
            iq_dim = [(shape[0] - pad[0]) * r, (shape[1] - pad[1]) * r]
        else:
            dims, iq_dim = case["dims"], case["iq_dim"]
        clipped, points, box = point_box(dims, case["origin"], case["angle"], image.shape)
        frame = image[box[0]:box[1], box[2]:box[3]]
        result = rotate_and_crop(frame, iq_dim, case["angle"])
        if result.size:
            cv2.imwrite("%s/case_%d.png" % (sys.argv[3], i), result)
        print(json.dumps({"clipped": clipped, "points": points, "box": box, "shape": list(result.shape)}))


main()
