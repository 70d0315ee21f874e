/*
 * Checks a server cid before it becomes a path component, joins folder, cid and suffix, and
 * rewrites a display name into a file-name part cut to a byte limit.
 */
#include "client/common/server_text_path.h"

namespace tavrin {

bool IsSafeCid(std::string_view cid) {
  // "." and ".." would name the folder itself or its parent, so they are refused whole, while
  // "..x" passes.
  if (cid.empty() || cid == "." || cid == "..") return false;
  for (unsigned char c : cid) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string CidPath(std::string_view folder, std::string_view cid, std::string_view suffix) {
  if (folder.empty() || !IsSafeCid(cid)) return std::string();
  std::string path(folder);
  if (path.back() != '/') path += '/';
  path.append(cid);
  path.append(suffix);
  return path;
}

std::string SafeFileNamePart(std::string_view name, size_t maxBytes) {
  std::string out;
  for (unsigned char c : name) {
    const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                        c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    // Dots are skipped only while nothing is kept yet, so "..." gives "" and ".a.b" gives "a.b".
    if (out.empty() && c == '.') continue;
    out += unsafe ? '_' : static_cast<char>(c);
  }
  if (out.size() > maxBytes) {
    size_t cut = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace tavrin
