"""Reads a KVZ image archive with h5py, independently of the analyzer's own reader.

  archive_oracle.py <archive> [<picture>]

Prints one JSON value: the archive as result_oracle.py reads it, each entry with the
SHA-256 of its pixels and how its dataset is stored, and, when given, the SHA-256 of
the pixels of <picture> as OpenCV reads it (null when it cannot be read).
"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "Pexandro", "main_module"))
import result_oracle  # noqa: E402


def pixels(array):
    return hashlib.sha256(array.astype("uint8").tobytes()).hexdigest()


def main():
    import h5py

    path = sys.argv[1]
    out = {"archive": result_oracle.archive(path)}
    with h5py.File(path, "r") as f:
        for scanner, content in out["archive"].items():
            for model, entries in content["models"].items():
                for entry, item in entries.items():
                    dataset = f[scanner]["data"][model][entry]["img"]
                    item["sha256"] = pixels(dataset[()])
                    item["dtype"] = str(dataset.dtype)
                    item["compression"] = [dataset.compression, dataset.compression_opts]
                    item["chunked"] = dataset.chunks is not None
            content["groups"] = sorted(f[scanner].keys())
    if len(sys.argv) > 2:
        import cv2

        picture = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
        out["picture"] = None if picture is None else pixels(picture)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
