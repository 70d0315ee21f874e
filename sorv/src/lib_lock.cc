// lib_lock.cc: the library-wide lock.
#include "lib_lock.h"

namespace tavrin {

SorvMutex_t* SorvLibMutex() {
  static SorvMutex_t* m = [] {
    auto* made = new SorvMutex_t();  // never freed: writers may run until exit
    SorvMutexInit(made, "SorvLib");
    return made;
  }();
  return m;
}

}  // namespace tavrin
