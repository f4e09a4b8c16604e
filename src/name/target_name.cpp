#include "name/target_name.h"

#include <algorithm>

namespace ulpurge::name {
namespace {

unsigned char upper_byte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c & ~0x20);
  switch (c) {
    case 0x81:
      return 0x9A;  // u diaeresis
    case 0x82:
      return 0x90;  // e acute
    case 0x84:
      return 0x8E;  // a diaeresis
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    case 0x94:
      return 0x99;  // o diaeresis
    case 0xA4:
      return 0xA5;  // n tilde
    default:
      return c;
  }
}

}  // namespace

std::string command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
  });
  return out;
}

std::string target_name(std::string_view tail) {
  const auto first = tail.find_first_not_of(' ');
  std::string name =
      upper_case(first == std::string_view::npos ? std::string_view{} : tail.substr(first));
  if (name == "SYSOP") name = "Sysop";
  return name;
}

}  // namespace ulpurge::name
