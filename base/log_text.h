// Making outside text and secrets safe to write into a log line.
//
// Every log line already passes through EscapeControlChars, so a peer cannot
// start a forged line or move the terminal cursor with what it sends. Secrets
// are the caller's business: passwords, their hashes, session ids and Wi-Fi
// keys never go into a statement as they are; write Redacted(value) instead,
// or run a text that may carry them (a form body, a settings line, a JSON
// answer) through RedactFields first.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

// Returns `text` with every control byte (0x00-0x1f and 0x7f) written as an
// escape: "\n", "\r", "\t", or "\x" and two lower-case hex digits. Other
// bytes, including UTF-8 sequences and backslashes, pass unchanged; the result
// is for reading, not meant to be unescaped.
std::string EscapeControlChars(std::string_view text);

// What stands in a log line for a secret.
inline constexpr char kRedactedText[] = "***";

// kRedactedText for a non-empty secret, "" for an empty one (whether a value
// was given at all is worth seeing; the value is not).
std::string Redacted(std::string_view secret);

// Field names RedactFields hides by default: passwords, their hashes, session
// ids and Wi-Fi keys under the names our peers and files use.
inline constexpr std::string_view kSecretFieldNames[] = {
    "pass",     "password", "passwd",    "pwd",        "passhash", "pass_hash",
    "session",  "sessionid", "session_id", "sessid", "sid",      "token",    "wifikey",
    "wifi_key", "wifipass", "wifi_pass", "psk",
};

// Returns `text` with the value of every named field replaced by
// kRedactedText. Names match without regard to case and only as whole words
// (not inside "bypass" or "passport"); a field is the name, optionally in
// double quotes, then optional blanks, then '=' or ':', then its value:
//   user=bob&pass=x1  ->  user=bob&pass=***
//   {"password": "a\"b", "n":1}  ->  {"password": "***", "n":1}
//   session_id: 9f2c extra  ->  session_id: *** extra
// A quoted value ends at its closing quote (backslash escapes honoured); an
// unquoted one at a blank, '&', ',', ';', '}', ']' or the end. An empty value
// stays empty.
std::string RedactFields(std::string_view text,
                         std::span<const std::string_view> names = kSecretFieldNames);
// The same with a list of names written in place: RedactFields(t, {"key"}).
std::string RedactFields(std::string_view text, std::initializer_list<std::string_view> names);

}  // namespace tavrin
