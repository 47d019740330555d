#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Asks a CRI runtime's image service for one image, as kubelet does before
it starts a container: ImageStatus with the name as the pod spec gives it.
Prints the image's id and names; exit status 1 when the runtime does not
know the image (an empty answer), which is what ends a pod with
imagePullPolicy: Never in ErrImageNeverPull.

The two messages are a few fields each, so they are written and read here
by hand (protobuf's wire format) instead of from generated code.
Usage: cri_image_status.py SOCKET NAME
"""
import sys

import grpc


def field(number, payload):
    """A length-delimited field: its key, its length, its bytes."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def fields(data):
    """(number, value) of each field; value is bytes or an int."""
    at = 0
    while at < len(data):
        key, at = read_varint(data, at)
        number, kind = key >> 3, key & 7
        if kind == 0:
            value, at = read_varint(data, at)
        elif kind == 2:
            length, at = read_varint(data, at)
            value, at = data[at:at + length], at + length
        elif kind in (1, 5):
            size = 8 if kind == 1 else 4
            value, at = data[at:at + size], at + size
        else:
            raise ValueError(f"wire type {kind}")
        yield number, value


def read_varint(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def main():
    socket, name = sys.argv[1], sys.argv[2]
    # ImageStatusRequest { ImageSpec image = 1 { string image = 1 } }
    request = field(1, field(1, name.encode()))
    with grpc.insecure_channel(f"unix://{socket}") as channel:
        call = channel.unary_unary("/runtime.v1.ImageService/ImageStatus")
        response = call(request, timeout=30)
    # ImageStatusResponse { Image image = 1 { string id = 1; repeated
    # string repo_tags = 2; repeated string repo_digests = 3 } }
    image = next((value for number, value in fields(response) if number == 1), None)
    if image is None:
        print(f"the CRI image service does not know {name}", file=sys.stderr)
        return 1
    found = dict(id=[], repo_tags=[], repo_digests=[])
    for number, value in fields(image):
        if number in (1, 2, 3):
            found[("id", "repo_tags", "repo_digests")[number - 1]].append(value.decode())
    print(f"{name}: id {found['id'][0]}, tags {' '.join(found['repo_tags'])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
