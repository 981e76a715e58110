"""Reads what an analyzer run left, with the Python modules as independent readers.

  result_oracle.py xml <IndicadoresQuimicos.dat> <key>   the decrypted result XML
  result_oracle.py kvz <bak_file.kvz>                    the image archive
  result_oracle.py image <file>                          an image's shape

Each prints one JSON value on standard output.
"""
import base64
import json
import sys
import xml.etree.ElementTree as ET


def result_xml(path, key):
    raw = base64.b64decode(open(path, "rb").read())
    from Cryptodome.Cipher import AES

    text = AES.new(key.encode("ascii"), AES.MODE_CFB, raw[:16], segment_size=8).decrypt(raw[16:]).decode("ascii")
    root = ET.fromstring(text.encode("ascii"))
    out = {"text": text, "root": root.tag, "sn": root.findtext("Pexandro_sn"), "indicators": []}
    for ind in root.findall("IndicadorQuimico"):
        out["indicators"].append(
            {
                "name": ind.get("name"),
                "fields": [[f.tag, f.get("name"), f.text] for f in ind.find("Datamatrix")],
                "result": ind.find("Resultado/RES").text,
                "img": ind.find("Imagen/IMG").text,
                "error": ind.find("ErrorCode/ERR").text,
                "id": ind.find("Identifier/ID").text,
            }
        )
    return out


def archive(path):
    import h5py

    out = {}
    with h5py.File(path, "r") as f:
        for scanner in f:
            group = f[scanner]
            poly = group.attrs["poly"]
            poly = bytes(poly.tobytes() if hasattr(poly, "tobytes") else poly)
            models = {}
            for model in group["data"]:
                entries = {}
                for entry in group["data"][model]:
                    item = group["data"][model][entry]
                    entries[entry] = {
                        "shape": list(item["img"].shape),
                        "metadata": json.loads(item.attrs["metadata"]),
                    }
                models[model] = entries
            out[scanner] = {"poly": json.loads(poly.decode("ascii")), "models": models}
    return out


def image(path):
    import cv2

    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    return None if img is None else list(img.shape)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "xml":
        value = result_xml(sys.argv[2], sys.argv[3])
    elif command == "kvz":
        value = archive(sys.argv[2])
    else:
        value = image(sys.argv[2])
    print(json.dumps(value))
