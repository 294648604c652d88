#!/usr/bin/env python3
"""Writes a root public key as the byte list that src/param_sig.cpp includes.

Usage: embed_root_key.py KEY.der OUT.inc

The key must be the DER encoding of a PKCS#1 RSAPublicKey with a 1024-bit modulus and
exponent 65537: exactly 140 bytes, SEQUENCE { INTEGER (129 bytes), INTEGER 65537 }. The
CMake build checks the same in cmake/RootKey.cmake; the Soong build runs this script.
Like CMake, it warns when the key is the development key of keys/dev/, known by its
content. Exit status: 0 written, 1 not such a key (nothing written), 2 bad usage.
"""
import hashlib
import os
import sys

# SHA-256 of keys/dev/root_public.der, whose private half is public.
DEV_ROOT_KEY_SHA256 = "1f630e12a8a9913c04d49d3dbe60f618557bc60fb1a18e83f1d365d437d8a317"


def is_root_key(der: bytes) -> bool:
    # 00 before a modulus whose top bit is set makes the INTEGER 129 bytes long.
    return (len(der) == 140 and der.startswith(bytes.fromhex("30818902818100"))
            and der[7] >= 0x80 and der.endswith(bytes.fromhex("0203010001")))


def main(argv):
    if len(argv) != 3:
        print("usage: embed_root_key.py KEY.der OUT.inc", file=sys.stderr)
        return 2
    key, out = argv[1], argv[2]
    try:
        with open(key, "rb") as f:
            der = f.read()
    except OSError as e:
        print(f"root public key: cannot read {key}: {e.strerror}", file=sys.stderr)
        return 1
    if not is_root_key(der):
        print(f"root public key: {key} ({len(der)} bytes) is not a 140-byte DER PKCS#1 "
              "RSAPublicKey with a 1024-bit modulus and exponent 65537. Make one with: "
              "smartpa-sign keygen --out ROOT.pem --public ROOT.der", file=sys.stderr)
        return 1
    if hashlib.sha256(der).hexdigest() == DEV_ROOT_KEY_SHA256:
        print(f"warning: root public key: {key} is the development root key of keys/dev/, "
              "whose private half is public: anyone can sign tuning files for this build",
              file=sys.stderr)
    text = f"// Generated from {key}\n" + "".join(f"0x{b:02x}, " for b in der) + "\n"
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
