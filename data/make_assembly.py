#!/usr/bin/env python3
"""Writes assembly.gltf: a small bearing-block assembly of our own, in metres
(glTF's unit), as one self-contained glTF 2.0 file with an embedded buffer.

A base plate, two bearing blocks, a shaft through them, a wheel on the shaft
and four bolts; each part is its own node and mesh with its own material.
Run it again to regenerate the file: python3 data/make_assembly.py
"""
import base64
import json
import math
import os
import struct


def box(sx, sy, sz):
    """A box centred on the origin: flat faces, 24 vertices."""
    hx, hy, hz = sx / 2, sy / 2, sz / 2
    faces = [
        ((1, 0, 0), [(hx, -hy, -hz), (hx, hy, -hz), (hx, hy, hz), (hx, -hy, hz)]),
        ((-1, 0, 0), [(-hx, -hy, hz), (-hx, hy, hz), (-hx, hy, -hz), (-hx, -hy, -hz)]),
        ((0, 1, 0), [(-hx, hy, -hz), (-hx, hy, hz), (hx, hy, hz), (hx, hy, -hz)]),
        ((0, -1, 0), [(-hx, -hy, hz), (-hx, -hy, -hz), (hx, -hy, -hz), (hx, -hy, hz)]),
        ((0, 0, 1), [(-hx, -hy, hz), (hx, -hy, hz), (hx, hy, hz), (-hx, hy, hz)]),
        ((0, 0, -1), [(hx, -hy, -hz), (-hx, -hy, -hz), (-hx, hy, -hz), (hx, hy, -hz)]),
    ]
    positions, normals, indices = [], [], []
    for normal, corners in faces:
        base = len(positions)
        positions += corners
        normals += [normal] * 4
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, indices


def cylinder(radius, length, segments=32):
    """A cylinder along X centred on the origin: smooth side, flat caps."""
    positions, normals, indices = [], [], []
    h = length / 2
    for i in range(segments + 1):
        a = 2 * math.pi * i / segments
        y, z = math.cos(a), math.sin(a)
        positions += [(-h, radius * y, radius * z), (h, radius * y, radius * z)]
        normals += [(0, y, z), (0, y, z)]
    for i in range(segments):
        a, b, c, d = 2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 3
        indices += [a, c, b, b, c, d]
    for side, x in ((-1, -h), (1, h)):
        centre = len(positions)
        positions.append((x, 0, 0))
        normals.append((side, 0, 0))
        for i in range(segments + 1):
            a = 2 * math.pi * i / segments
            positions.append((x, radius * math.cos(a), radius * math.sin(a)))
            normals.append((side, 0, 0))
        for i in range(segments):
            p, q = centre + 1 + i, centre + 2 + i
            indices += [centre, p, q] if side > 0 else [centre, q, p]
    return positions, normals, indices


def rotated_to_y(mesh):
    """The same mesh turned so that its X axis points along Y (bolts stand up)."""
    positions, normals, indices = mesh
    turn = lambda v: (-v[1], v[0], v[2])
    return [turn(p) for p in positions], [turn(n) for n in normals], indices


MATERIALS = [
    ("Plate steel", (0.55, 0.58, 0.62, 1.0), 0.8),
    ("Block cast iron", (0.20, 0.36, 0.62, 1.0), 0.4),
    ("Shaft steel", (0.82, 0.82, 0.80, 1.0), 0.9),
    ("Wheel red", (0.80, 0.16, 0.12, 1.0), 0.1),
    ("Bolt black", (0.12, 0.12, 0.13, 1.0), 0.6),
]

# name, mesh, material, translation (metres)
PARTS = [
    ("Base plate", box(0.40, 0.02, 0.20), 0, (0.0, 0.01, 0.0)),
    ("Bearing block left", box(0.06, 0.10, 0.10), 1, (-0.12, 0.07, 0.0)),
    ("Bearing block right", box(0.06, 0.10, 0.10), 1, (0.12, 0.07, 0.0)),
    ("Shaft", cylinder(0.015, 0.38), 2, (0.0, 0.09, 0.0)),
    ("Wheel", cylinder(0.07, 0.03, 48), 3, (0.0, 0.09, 0.0)),
]
for i, (x, z) in enumerate(((-0.17, -0.07), (-0.17, 0.07), (0.17, -0.07), (0.17, 0.07))):
    PARTS.append(("Bolt %d" % (i + 1), rotated_to_y(cylinder(0.008, 0.03, 16)), 4, (x, 0.025, z)))


def main():
    blob = bytearray()
    buffer_views, accessors, meshes, nodes = [], [], [], []

    def add_view(data, target):
        while len(blob) % 4:
            blob.append(0)
        buffer_views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
        blob.extend(data)
        return len(buffer_views) - 1

    for name, (positions, normals, indices), material, translation in PARTS:
        pos = add_view(b"".join(struct.pack("<3f", *p) for p in positions), 34962)
        nor = add_view(b"".join(struct.pack("<3f", *n) for n in normals), 34962)
        ind = add_view(b"".join(struct.pack("<H", i) for i in indices), 34963)
        lo = [min(p[k] for p in positions) for k in range(3)]
        hi = [max(p[k] for p in positions) for k in range(3)]
        accessors.append({"bufferView": pos, "componentType": 5126, "count": len(positions), "type": "VEC3",
                          "min": lo, "max": hi})
        accessors.append({"bufferView": nor, "componentType": 5126, "count": len(normals), "type": "VEC3"})
        accessors.append({"bufferView": ind, "componentType": 5123, "count": len(indices), "type": "SCALAR"})
        first = len(accessors) - 3
        meshes.append({"name": name, "primitives": [{
            "attributes": {"POSITION": first, "NORMAL": first + 1}, "indices": first + 2, "material": material}]})
        nodes.append({"name": name, "mesh": len(meshes) - 1, "translation": list(translation)})

    document = {
        "asset": {"version": "2.0", "generator": "Kalvo data/make_assembly.py"},
        "scene": 0,
        "scenes": [{"name": "Bearing block assembly", "nodes": [len(nodes)]}],
        "nodes": nodes + [{"name": "Assembly", "children": list(range(len(nodes)))}],
        "meshes": meshes,
        "materials": [{"name": name, "pbrMetallicRoughness": {
            "baseColorFactor": list(colour), "metallicFactor": metal, "roughnessFactor": 0.5}}
            for name, colour, metal in MATERIALS],
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(blob)).decode()}],
        "bufferViews": buffer_views,
        "accessors": accessors,
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assembly.gltf")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)
        out.write("\n")
    print(path)


if __name__ == "__main__":
    main()
