// RC4 stream cipher.
#include "client/settings/rc4.h"

#include <utility>

namespace tavrin {

// Starts from the identity permutation; a null key or a non-positive length returns it unshuffled.
// The key repeats over the 256 steps: a 20-byte key is read 12 full times, then 16 more bytes.
int Rc4Init(Rc4State& state, const unsigned char* key, int keyLength) {
  for (int k = 0; k < 256; ++k) state.s[k] = k;
  state.i = 0;
  state.j = 0;
  if (!key || keyLength <= 0) return 0;
  int j = 0;
  for (int k = 0; k < 256; ++k) {
    j = (j + state.s[k] + key[k % keyLength]) & 0xff;
    std::swap(state.s[k], state.s[j]);
  }
  return 0;
}

void Rc4Crypt(Rc4State& state, char* buffer, int length) {
  int i = state.i;
  int j = state.j;
  for (int k = 0; k < length; ++k) {
    i = (i + 1) & 0xff;
    j = (j + state.s[i]) & 0xff;
    std::swap(state.s[i], state.s[j]);
    buffer[k] = static_cast<char>(static_cast<unsigned char>(buffer[k]) ^
                                  state.s[(state.s[i] + state.s[j]) & 0xff]);
  }
  // i and j are stored back so the next call continues the keystream rather than restarting it.
  state.i = i;
  state.j = j;
}

}  // namespace tavrin
