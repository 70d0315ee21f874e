// RC4 stream cipher, used for the saved password when no secret store is
// reachable.
#pragma once

namespace tavrin {

struct Rc4State {
  int i = 0;
  int j = 0;
  int s[256] = {};
};

// Key schedule; returns 0.
int Rc4Init(Rc4State& state, const unsigned char* key, int keyLength);
// XORs the keystream into buffer in place: one call enciphers or deciphers.
void Rc4Crypt(Rc4State& state, char* buffer, int length);

}  // namespace tavrin
