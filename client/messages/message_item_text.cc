/*
 * Builds the text behind message list items: a local "MM-DD hh:mm" time, a share account with its
 * middle masked, and the "user|cid|time" item user data with its parser. The one-argument parser
 * only takes the user up to the first "|" and hands the text to the two-argument one.
 */
#include "client/messages/message_item_text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tavrin {

std::string MessageTimeText(int64_t timeStamp) {
  const std::time_t t = static_cast<std::time_t>(timeStamp);
  std::tm tm{};
  // A null from localtime_r means the time has no local form, so the caller gets an empty text.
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
    // The length given is at + 4, so for at = 1 the tail is "@long" and for at = 0 it is "@hos".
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

std::optional<ItemUserData> ParseItemUserData(std::string_view text, std::string_view user) {
  // A device id and a user name may both hold "|"; the time cannot, so it is
  // what follows the last one, and the id what lies between the name and it.
  const size_t last = text.rfind('|');
  // last <= user.size() also refuses text whose only "|" follows the user, as in "me|5", where
  // last is 2 and the user has 2 characters.
  if (user.empty() || last == std::string_view::npos || last <= user.size() ||
      text.substr(0, user.size()) != user || text[user.size()] != '|')
    return std::nullopt;
  ItemUserData data;
  data.user = std::string(user);
  data.cid = std::string(text.substr(user.size() + 1, last - user.size() - 1));
  const std::string_view timeText = text.substr(last + 1);
  if (data.cid.empty() || timeText.empty()) return std::nullopt;
  const char* end = timeText.data() + timeText.size();
  const auto [ptr, ec] = std::from_chars(timeText.data(), end, data.time);
  if (ec != std::errc() || ptr != end || data.time == 0) return std::nullopt;
  return data;
}

std::optional<ItemUserData> ParseItemUserData(std::string_view text) {
  // With no "|" in the text, the whole text is taken as the user and then fails for want of a
  // separator.
  return ParseItemUserData(text, text.substr(0, text.find('|')));
}

}  // namespace tavrin
