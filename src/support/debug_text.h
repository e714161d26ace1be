// The diagnostic ("debug") renderings that error texts and log fields share:
// quoted texts and paths, lists, optional values.
//
// Texts are quoted with backslash, double quote, tab, CR, LF and NUL
// escaped as \\ \" \t \r \n \0 and other non-printable characters as
// \u{hex}. A path is a byte string: what is not UTF-8 shows as \xHH
// (upper-case hex). Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ze::debug {

// "say \"hi\"\n" style quoting of UTF-8 text.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// The same for an operating-system path, whose bytes need not be UTF-8.
void append_quoted_path(std::string& out, std::string_view path_bytes);
std::string quoted_path(std::string_view path_bytes);

// ["a", "b"]: each item quoted, separated by ", ".
std::string list_form(std::span<const std::string> items);

// None, or Some("text").
std::string optional_form(const std::optional<std::string>& value);

}  // namespace ze::debug
