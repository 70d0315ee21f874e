#include "client/messages/message_item_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tavrin {

std::string MessageTimeText(int64_t timeStamp) {
  const std::time_t t = static_cast<std::time_t>(timeStamp);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return text;
}

std::string MaskShareAccount(std::string_view text) {
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    std::string out(text.substr(0, at < 2 ? at : 2));
    out += "****";
    out += text.substr(at, at + 4);
    return out;
  }
  std::string out(text);
  if (out.size() >= 11) {
    for (size_t i = 3; i <= 6; ++i) out[i] = '*';
  }
  return out;
}

std::string MakeItemUserData(const ItemUserData& data) {
  return data.user + "|" + data.cid + "|" + std::to_string(data.time);
}

std::optional<ItemUserData> ParseItemUserData(std::string_view text) {
  const size_t first = text.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find('|');
  if (second == std::string_view::npos) return std::nullopt;
  ItemUserData data;
  data.user = std::string(text.substr(0, first));
  data.cid = std::string(rest.substr(0, second));
  const std::string_view timeText = rest.substr(second + 1);
  if (data.user.empty() || data.cid.empty() || timeText.empty()) return std::nullopt;
  const char* end = timeText.data() + timeText.size();
  const auto [ptr, ec] = std::from_chars(timeText.data(), end, data.time);
  if (ec != std::errc() || ptr != end || data.time == 0) return std::nullopt;
  return data;
}

}  // namespace tavrin
