// Fuzzes the option parser and the quoting of bad option values.
//
// The input is cut at NUL bytes into up to kMaxArguments arguments, which
// follow a fixed invocation name.  ParseOptions must agree with a small model
// of the option rules written here, and every quoted value it shows, as well
// as Quote of the whole raw input, must read back to the exact bytes quoted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/main.h"
#include "support/transcript.h"
#include "utf8_check.h"

namespace {

using ccommit::ParsedOptions;
using fuzzcheck::DecodeFirst;

constexpr std::size_t kMaxArguments = 8;

// ---------------------------------------------------------------------------
// Reading quoted text back.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are not what Quote writes
}

// Reads `count` lower-case hexadecimal digits at `text[at]`.
std::optional<char32_t> ReadHex(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() - at < count) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int digit = HexDigit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

struct Unquoted {
  std::string bytes;
  // Where in `bytes` each \xHH escape of a byte 0x80..0xFF put its byte.
  std::vector<std::size_t> raw_high_bytes;
};

// Reads back the inside of a quoted value (without its two double quotes).
// Accepts only the escapes Quote is meant to write, each for the characters
// it is meant for; returns nothing for anything else.
std::optional<Unquoted> Unquote(std::string_view inside) {
  Unquoted out;
  std::size_t i = 0;
  while (i < inside.size()) {
    char c = inside[i];
    if (c == '"') return std::nullopt;  // a double quote must be escaped
    if (c != '\\') {
      out.bytes += c;
      ++i;
      continue;
    }
    if (i + 1 >= inside.size()) return std::nullopt;
    char kind = inside[i + 1];
    i += 2;
    switch (kind) {
      case '"': out.bytes += '"'; continue;
      case '\\': out.bytes += '\\'; continue;
      case 'a': out.bytes += '\a'; continue;
      case 'b': out.bytes += '\b'; continue;
      case 'f': out.bytes += '\f'; continue;
      case 'n': out.bytes += '\n'; continue;
      case 'r': out.bytes += '\r'; continue;
      case 't': out.bytes += '\t'; continue;
      case 'v': out.bytes += '\v'; continue;
      default: break;
    }
    std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0) return std::nullopt;
    std::optional<char32_t> value = ReadHex(inside, i, digits);
    if (!value) return std::nullopt;
    i += digits;
    char32_t v = *value;
    if (kind == 'x') {
      // A control byte without a letter escape, DEL, or a byte that does not
      // start valid UTF-8 (checked by the caller against the original).
      bool control = (v < 0x20 && !(v >= 0x07 && v <= 0x0D)) || v == 0x7F;
      if (!control && v < 0x80) return std::nullopt;
      if (v >= 0x80) out.raw_high_bytes.push_back(out.bytes.size());
      out.bytes += static_cast<char>(static_cast<unsigned char>(v));
    } else {
      // \u for a character of the first plane past ASCII, \U beyond it.
      bool fits = kind == 'u' ? (v >= 0x80 && v <= 0xFFFF) : (v >= 0x10000);
      if (!fits || !IsScalarValue(v)) return std::nullopt;
      fuzzcheck::AppendUtf8(out.bytes, v);
    }
  }
  return out;
}

// `quoted` must be Quote(original): in double quotes, free of control bytes,
// valid UTF-8, and reading back to `original` byte for byte.
void CheckQuoted(std::string_view quoted, std::string_view original) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (char c : quoted) {
    auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F);
  }
  FUZZ_CHECK(fuzzcheck::IsValidUtf8(quoted));
  std::optional<Unquoted> back = Unquote(quoted.substr(1, quoted.size() - 2));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->bytes == original);
  // A byte shown as \xHH above 0x7F must be one that starts no character:
  // valid characters are either kept or shown as \u or \U.
  for (std::size_t at : back->raw_high_bytes) {
    char32_t cp = 0;
    FUZZ_CHECK(DecodeFirst(original.substr(at), cp) == 0);
  }
}

// ---------------------------------------------------------------------------
// A model of the option rules.

struct Expected {
  ParsedOptions::Action action = ParsedOptions::Action::kRun;
  ccommit::Options options;
  std::string error;         // the whole message, except for a bad boolean
  bool bad_boolean = false;  // then the name and the value instead
  std::string name, value;
};

bool* Field(ccommit::Options& options, std::string_view name) {
  if (name == "amend") return &options.amend;
  if (name == "S") return &options.sign;
  if (name == "author") return &options.author;
  return nullptr;
}

Expected Model(const std::vector<std::string>& arguments) {
  Expected e;
  for (const std::string& arg : arguments) {
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    std::string text = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    if (text.empty() || text[0] == '-' || text[0] == '=') {
      e.action = ParsedOptions::Action::kError;
      e.error = "bad flag syntax: " + arg;
      return e;
    }
    std::string name = text;
    std::optional<std::string> value;
    for (std::size_t k = 1; k < text.size(); ++k) {
      if (text[k] == '=') {
        name = text.substr(0, k);
        value = text.substr(k + 1);
        break;
      }
    }
    bool* field = Field(e.options, name);
    if (field == nullptr) {
      if (name == "help" || name == "h") {
        e.action = ParsedOptions::Action::kHelp;
      } else {
        e.action = ParsedOptions::Action::kError;
        e.error = "flag provided but not defined: -" + name;
      }
      return e;
    }
    if (!value) {
      *field = true;
      continue;
    }
    const std::string& v = *value;
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
      *field = true;
    } else if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
      *field = false;
    } else {
      e.action = ParsedOptions::Action::kError;
      e.bad_boolean = true;
      e.name = name;
      e.value = v;
      return e;
    }
  }
  return e;
}

void CheckParse(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  argv.push_back("ccommit");
  for (const std::string& arg : arguments) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  ParsedOptions parsed = ccommit::ParseOptions(static_cast<int>(argv.size() - 1), argv.data());

  Expected e = Model(arguments);
  FUZZ_CHECK(parsed.action == e.action);
  if (e.action == ParsedOptions::Action::kRun) {
    FUZZ_CHECK(parsed.options.amend == e.options.amend);
    FUZZ_CHECK(parsed.options.sign == e.options.sign);
    FUZZ_CHECK(parsed.options.author == e.options.author);
  }
  if (e.action != ParsedOptions::Action::kError) return;
  if (!e.bad_boolean) {
    FUZZ_CHECK(parsed.error == e.error);
    return;
  }
  // invalid boolean value "<quoted>" for -NAME: parse error
  const std::string prefix = "invalid boolean value ";
  const std::string suffix = " for -" + e.name + ": parse error";
  const std::string& error = parsed.error;
  FUZZ_CHECK(error.size() >= prefix.size() + suffix.size());
  FUZZ_CHECK(error.starts_with(prefix));
  FUZZ_CHECK(error.ends_with(suffix));
  std::string_view quoted = std::string_view(error).substr(prefix.size(), error.size() - prefix.size() - suffix.size());
  CheckQuoted(quoted, e.value);
  FUZZ_CHECK(quoted == ccommit::Quote(e.value));
}

void CheckUsage(std::string_view invocation) {
  const std::string expected = ccommit::testing::UsageText(invocation);
  FUZZ_CHECK(ccommit::Usage(invocation) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> arguments;
  std::string_view rest = input;
  while (arguments.size() < kMaxArguments) {
    std::size_t nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  CheckParse(arguments);

  std::string quoted = ccommit::Quote(input);
  CheckQuoted(quoted, input);
  CheckUsage(input);
  return 0;
}
