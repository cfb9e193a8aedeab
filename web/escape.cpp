/*
 * Rewrites text so that it can stand in HTML, a URL's path, JSON or an inline script without
 * ending the place it is written to. Each function builds a new string from its input and keeps no
 * state. The functions do not stand in for one another, so a caller picks the one for the place it
 * writes to, as ViewerPage and CataloguePage do.
 */
#include "web/escape.h"

#include <cctype>
#include <cstdio>

namespace bmp2pyr {

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlPart(std::string_view text) {
  std::string out;
  // Unsigned, so that byte 0xE9 becomes "%E9"; a negative char would widen to eight hex digits and
  // not fit in hex.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string JsonText(const nlohmann::ordered_json& json, int indent) {
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string JsonString(std::string_view text) {
  const std::string quoted = nlohmann::ordered_json(std::string(text))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(quoted.size());
  for (const char c : quoted) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string InElement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
    std::string next(text.substr(at + 2, 6));
    for (char& c : next) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (next.rfind("script", 0) != 0 && next.rfind("style", 0) != 0) continue;
    out.append(text, from, at + 1 - from);
    out += '\\';
    // The '/' begins the next piece, so "a</script" comes out as "a<\/script".
    from = at + 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace bmp2pyr
