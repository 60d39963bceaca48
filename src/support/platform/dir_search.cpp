// DOS names of host names: the 8.3 rule, aliases, the naming of one directory, wildcards.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "support/platform/dir_search.h"
#include "support/platform/dos_names.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

constexpr std::size_t BASE_LENGTH = 8;       // characters of a DOS base name
constexpr std::size_t EXTENSION_LENGTH = 3;  // characters of a DOS extension
constexpr std::size_t ALIAS_BASE_LENGTH = 6;  // base characters an alias keeps before ~N

// A letter, digit, byte 128-255 or one of the punctuation marks DOS allows in names.
bool is_dos_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// The upper-cased DOS characters of host text that DOS allows in names, at most `limit`
// of them. A character code page 437 lacks, or bytes that are not UTF-8, are dropped
// whole, so no character is ever split.
std::string filtered_upper(std::string_view host_text, std::size_t limit) {
  std::string result;
  while (!host_text.empty() && result.size() < limit) {
    const HostCharacter character = first_host_character(host_text);
    host_text.remove_prefix(character.length);
    if (!character.dos_byte) continue;
    const char c = static_cast<char>(*character.dos_byte);
    if (is_dos_name_char(c)) result += upper_ascii(c);
  }
  return result;
}

// One field of a pattern: '*' fills the rest with '?', longer text is cut, blanks pad.
std::string pattern_field(std::string_view text, std::size_t width) {
  std::string field;
  for (char c : text) {
    if (field.size() == width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field += upper_ascii(c);
  }
  field.append(width - field.size(), ' ');
  return field;
}
}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  std::string_view name_base = name;
  std::string_view name_ext;
  if (name != "." && name != "..") {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
      name_base = name.substr(0, dot);
      name_ext = name.substr(dot + 1);
    }
  }
  if (name_base.size() > BASE_LENGTH || name_ext.size() > EXTENSION_LENGTH) return false;
  if (name_ext.find('.') != std::string_view::npos) return false;

  const std::size_t dot = pattern.find('.');
  const std::string_view pattern_base = pattern.substr(0, dot);
  std::string_view pattern_ext;
  if (dot != std::string_view::npos) {
    pattern_ext = pattern.substr(dot + 1);
    pattern_ext = pattern_ext.substr(0, pattern_ext.find('.'));
  }
  const std::string base_field = pattern_field(pattern_base, BASE_LENGTH);
  const std::string ext_field = pattern_field(pattern_ext, EXTENSION_LENGTH);

  auto field_matches = [](const std::string& field, std::string_view text) {
    for (std::size_t i = 0; i < field.size(); ++i) {
      const char c = i < text.size() ? upper_ascii(text[i]) : ' ';
      if (field[i] != '?' && field[i] != c) return false;
    }
    return true;
  };
  return field_matches(base_field, name_base) && field_matches(ext_field, name_ext);
}

std::string dos_short_name(std::string_view host_name) {
  std::optional<std::string> dos_name = dos_name_from_host(host_name);
  if (!dos_name) return {};
  std::string& name = *dos_name;
  const std::size_t dot = name.find('.');
  const std::string_view base = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (base.empty() || base.size() > BASE_LENGTH) return {};
  if (dot != std::string::npos && (ext.empty() || ext.size() > EXTENSION_LENGTH)) return {};
  if (!std::all_of(base.begin(), base.end(), is_dos_name_char)) return {};
  if (!std::all_of(ext.begin(), ext.end(), is_dos_name_char)) return {};
  return upper_copy(name);
}

std::string DosNameAssigner::assign(std::string_view host_name) {
  int number = 0;
  std::string name = choose(host_name, number);
  // The alias stem's next number to try is the one after this.
  if (number > 0) next_number_[dos_alias(host_name, 1)] = number + 1;
  taken_.insert(name);
  return name;
}

std::string DosNameAssigner::peek(std::string_view host_name) const {
  int number = 0;
  return choose(host_name, number);
}

std::string DosNameAssigner::choose(std::string_view host_name, int& number) const {
  std::string name = dos_short_name(host_name);
  number = 0;
  if (name.empty() || taken_.count(name) != 0) {
    // First alias (N = 1) of a host name -> smallest N not yet tried for that alias stem.
    const auto next = next_number_.find(dos_alias(host_name, 1));
    number = next == next_number_.end() ? 1 : next->second;
    name = dos_alias(host_name, number);
    while (taken_.count(name) != 0) name = dos_alias(host_name, ++number);
  }
  return name;
}

std::string dos_alias(std::string_view host_name, int n) {
  const std::size_t first = host_name.find_first_not_of('.');
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : host_name.substr(first);
  const std::size_t dot = rest.rfind('.');
  const std::string_view base = rest.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  std::string suffix = "~";
  suffix += std::to_string(n);
  // Large numbers shorten the base so that the alias stays a valid 8.3 name.
  const std::size_t room = suffix.size() < BASE_LENGTH ? BASE_LENGTH - suffix.size() : 0;
  std::string alias = filtered_upper(base, std::min(ALIAS_BASE_LENGTH, room)) + suffix;
  const std::string extension = filtered_upper(ext, EXTENSION_LENGTH);
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

}  // namespace ixo
