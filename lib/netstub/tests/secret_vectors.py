#!/usr/bin/python3
# Prints the secret-value vectors of lsa_test.cpp: each clear UTF-16 value and its cipher text
# under the 16-byte key 10 11 ... 1F, as impacket.crypto.encryptSecret makes it.
import contextlib
import io

from impacket.crypto import encryptSecret

KEY = bytes(range(0x10, 0x20))
for text in ["abc", "correct horse!"]:
    value = text.encode("utf-16le")
    with contextlib.redirect_stdout(io.StringIO()):  # encryptSecret prints its key pieces
        cipher = encryptSecret(KEY, value)
    print(value.hex(), cipher.hex())
