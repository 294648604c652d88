#!/usr/bin/env python3
"""Writes a root public key as the byte list that src/param_sig.cpp includes.

Usage: embed_root_key.py [--payload-digest-required] --out OUT.inc [--digest-out DIGEST.inc] KEY.der

With --digest-out it also writes the key's SHA-256, as the string that
src/build_settings.cpp records among the plug-in's build settings.

The key must be the DER encoding of a PKCS#1 RSAPublicKey with a 1024-bit modulus and
exponent 65537: exactly 140 bytes, SEQUENCE { INTEGER (129 bytes), INTEGER 65537 }. The
CMake build checks the same in cmake/RootKey.cmake; the Soong build runs this script,
with the key of the product's root_public_key setting. Like CMake, it warns when the key
is the development key of keys/dev/, known by its content, and when any other key is
embedded without --payload-digest-required (the build's require_payload_digest).
Exit status: 0 written, 1 no such key (nothing written), 2 bad usage.
"""
import argparse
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
    parser = argparse.ArgumentParser(prog="embed_root_key.py", add_help=False)
    parser.add_argument("--payload-digest-required", action="store_true")
    parser.add_argument("--out", required=True)
    parser.add_argument("--digest-out")
    parser.add_argument("key", nargs="*")
    try:
        args = parser.parse_args(argv[1:])
    except SystemExit:
        return 2
    if not args.key:
        print("root public key: this product sets none. Name a filegroup holding its "
              "140-byte DER key in the product's makefiles: "
              "SOONG_CONFIG_smartpa_root_public_key := FILEGROUP (docs/android.md)",
              file=sys.stderr)
        return 1
    if len(args.key) > 1:
        print(f"root public key: one key, not {len(args.key)}: {' '.join(args.key)}",
              file=sys.stderr)
        return 1
    key, out = args.key[0], args.out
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
    elif not args.payload_digest_required:
        print(f"warning: root public key: {key} is embedded with require_payload_digest "
              "off: any valid signature file without the payload digest lets anyone, with "
              "no key, forge one for another tuning file. Unless such files must still "
              "load, set SOONG_CONFIG_smartpa_require_payload_digest := true "
              "(smartpa-sign always writes the digest)", file=sys.stderr)
    write(out, f"// Generated from {key}\n" + "".join(f"0x{b:02x}, " for b in der) + "\n")
    if args.digest_out:
        write(args.digest_out, f'// Generated from {key}\n"{hashlib.sha256(der).hexdigest()}"\n')
    return 0


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
