// RenderCallIds: random non-zero ids, one per device.
#include "client/main_window/render_call_ids.h"

#include <limits>
#include <random>

namespace tavrin {

// The map's operator[] inserts 0 for an unseen cid, and Forget also stores 0, so both get a fresh
// id.
int RenderCallIds::Take(const std::string& cid) {
  int& id = ids_[cid];
  if (id == 0) {
    static std::mt19937 random{std::random_device{}()};
    // The range starts at 1, so 0 stays free to mean none. One generator is shared by every
    // instance.
    id = std::uniform_int_distribution<int>(1, std::numeric_limits<int>::max())(random);
  }
  return id;
}

int RenderCallIds::Of(const std::string& cid) const {
  const auto it = ids_.find(cid);
  return it == ids_.end() ? 0 : it->second;
}

}  // namespace tavrin
