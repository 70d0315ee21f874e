// Random bytes from the system CSPRNG (getrandom(2)).
#pragma once

#include <cstddef>

namespace tavrin {

// Fills buffer completely; false only when the kernel refuses.
bool GetRandomBytes(void* buffer, size_t length);

}  // namespace tavrin
