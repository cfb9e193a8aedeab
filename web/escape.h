#pragma once

// Text as each web format needs it, so that names from the file system (a
// pyramid's folder, an export's --name) cannot break out of the URL, HTML
// or script they are written into. One place for every page and document.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bmp2pyr {

// `text` with & < > " ' as character references: for HTML text and
// attribute values.
std::string HtmlText(std::string_view text);

// `text` with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded: one
// segment of a URL's path.
std::string UrlPart(std::string_view text);

// `text` as a JSON string, quotes included, bytes that are not UTF-8
// replaced by U+FFFD and '<' escaped, so that it may stand inside an HTML
// <script> element.
std::string JsonString(std::string_view text);

// `json` as text (`indent` spaces a level; -1: one line), strings that are
// not UTF-8 with U+FFFD in place of their bad bytes rather than an
// exception, and a final line break.
std::string JsonText(const nlohmann::ordered_json& json, int indent = 2);

// `text` inside a <script> or <style> element: an end tag within it
// ("</script", "</style", any case) would end the element early, so its
// '/' is escaped, which JavaScript strings, regular expressions and
// comments read alike ("<\/").
std::string InElement(std::string_view text);

}  // namespace bmp2pyr
