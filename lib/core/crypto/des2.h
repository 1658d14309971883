// The bit-per-byte DES of the second implementation. Its key schedule and expansion table are
// per-thread statics: des2_setkey rebuilds both.
#pragma once

namespace ozk_crypto {

// key and block: one bit per byte, most significant bit of the first byte first.
void des2_setkey(const unsigned char key[64]);
void des2_encrypt(unsigned char block[64], int decrypt);

} // namespace ozk_crypto
