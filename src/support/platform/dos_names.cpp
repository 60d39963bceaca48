// Code page 437 names and UTF-8 host names: decoding, encoding and the screen form of name bytes.
#include "support/platform/dos_names.h"

#include <algorithm>

namespace ixo {
namespace {

static_assert(CODE_PAGE_437[0x1B] == 0x2190 && CODE_PAGE_437['A'] == 'A' && CODE_PAGE_437[0x7F] == 0x2302 &&
                  CODE_PAGE_437[0x80] == 0x00C7 && CODE_PAGE_437[0xFF] == 0x00A0,
              "the code page 437 table has one entry per byte, in order");

void append_utf8(std::string& text, char32_t code_point) {
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // The table holds nothing beyond the Basic Multilingual Plane.
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The code point of the UTF-8 character at the start of `text` and its length; none for
// bytes that are not one (a stray continuation byte, a cut or overlong sequence, a
// surrogate, beyond U+10FFFF).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& length) {
  length = 1;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return lead;
  // The sequence length, payload bits of the lead byte and smallest code point of each form.
  std::size_t count = 4;
  char32_t code_point = lead & 0x07;
  char32_t smallest = 0x10000;
  if ((lead & 0xE0) == 0xC0) {
    count = 2;
    code_point = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 3;
    code_point = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) != 0xF0) {
    return std::nullopt;
  }
  if (text.size() < count) return std::nullopt;
  for (std::size_t i = 1; i < count; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = code_point << 6 | (next & 0x3F);
  }
  if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  length = count;
  return code_point;
}

// Only bytes 128-255 stand for characters beyond ASCII in a name; 1-31 and 127 are control
// codes there, not their pictures.
std::optional<uint8_t> dos_byte_of(char32_t code_point) {
  if (code_point < 0x80) return static_cast<uint8_t>(code_point);
  const auto upper_half = CODE_PAGE_437.begin() + 0x80;
  const auto found = std::find(upper_half, CODE_PAGE_437.end(), code_point);
  if (found == CODE_PAGE_437.end()) return std::nullopt;
  return static_cast<uint8_t>(found - CODE_PAGE_437.begin());
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The path with each component (between the separators '/' and backslash) replaced by
// convert(component), joined by `separator`, or by the path's own separators where that is 0.
template <typename Convert>
std::string map_components(std::string_view path, char separator, Convert convert) {
  std::string mapped;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(), is_separator);
    const auto stop = static_cast<std::size_t>(end - path.begin());
    mapped += convert(path.substr(start, stop - start));
    if (stop < path.size()) mapped += separator != '\0' ? separator : path[stop];
    start = stop + 1;
  }
  return mapped;
}

}  // namespace

HostCharacter first_host_character(std::string_view host_text) {
  HostCharacter character;
  const std::optional<char32_t> code_point = decode_utf8(host_text, character.length);
  if (code_point) character.dos_byte = dos_byte_of(*code_point);
  return character;
}

std::optional<std::string> dos_name_from_host(std::string_view host_name) {
  std::string dos_name;
  while (!host_name.empty()) {
    const HostCharacter character = first_host_character(host_name);
    if (!character.dos_byte) return std::nullopt;
    dos_name += static_cast<char>(*character.dos_byte);
    host_name.remove_prefix(character.length);
  }
  return dos_name;
}

std::string host_name_from_dos(std::string_view dos_name) {
  std::string host_name;
  for (char c : dos_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      host_name += c;
    } else {
      append_utf8(host_name, CODE_PAGE_437[byte]);
    }
  }
  return host_name;
}

std::string dos_path_from_host(std::string_view host_path) {
  return map_components(host_path, '\0', [](std::string_view component) {
    return dos_name_from_host(component).value_or(std::string(component));
  });
}

std::string_view without_trailing_dots(std::string_view component) {
  if (component == "." || component == "..") return component;
  while (component.size() > 1 && component.back() == '.') component.remove_suffix(1);
  return component;
}

std::string host_path_from_dos(std::string_view dos_path) {
  return map_components(dos_path, '/', [](std::string_view component) {
    return host_name_from_dos(without_trailing_dots(component));
  });
}

std::string console_text_from_dos(std::string_view dos_name) {
  std::string text;
  for (char c : dos_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      text += ' ';
    } else {
      append_utf8(text, CODE_PAGE_437[byte]);
    }
  }
  return text;
}

}  // namespace ixo
