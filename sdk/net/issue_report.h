// The issue tracker's JSON: the upload token read from the answer to a file
// upload, and the issue text that refers to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The "token" of {"upload":{"token":"..."}}; nullopt when the answer holds
// none, or one longer than 256 bytes or with bytes outside [A-Za-z0-9._-].
std::optional<std::string> ParseUploadToken(std::string_view answer);

// {"issue":{"fixed_version_id":6,"category_id":7,"project_id":2,"subject":..,
// "description":..,"uploads":[{"token":..,"filename":"logcat.txt",
// "content_type":"plain/text"}]}} with the texts escaped for JSON.
std::string IssueJson(const std::string& subject, const std::string& description, const std::string& token);

}  // namespace tavrin
