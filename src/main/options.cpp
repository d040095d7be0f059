#include <algorithm>
#include <array>

#include "main/main.h"

namespace ccommit {
namespace {

struct OptionSpec {
  std::string_view name;
  std::string_view usage;
  bool Options::*field;
};

// Declaration order; the usage text sorts by name.
constexpr std::array<OptionSpec, 3> kOptions = {{
    {"amend", "覆盖上次提交信息", &Options::amend},
    {"S", "对commit进行签名", &Options::sign},
    {"author", "关于本软件开发者", &Options::author},
}};

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The accepted spellings of a boolean; anything else is a parse error.
bool ParseBool(std::string_view text, bool& value) {
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) {
    value = true;
    return true;
  }
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) {
    value = false;
    return true;
  }
  return false;
}

ParsedOptions Error(std::string message) {
  ParsedOptions parsed;
  parsed.action = ParsedOptions::Action::kError;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

ParsedOptions ParseOptions(int argc, const char* const* argv) {
  ParsedOptions parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;

    std::string_view text = arg.substr(arg[1] == '-' ? 2 : 1);
    if (text.empty() || text[0] == '-' || text[0] == '=') {
      return Error("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = text;
    std::string_view value;
    bool has_value = false;
    if (std::size_t equals = text.find('=', 1); equals != std::string_view::npos) {
      name = text.substr(0, equals);
      value = text.substr(equals + 1);
      has_value = true;
    }

    const OptionSpec* option = FindOption(name);
    if (!option) {
      if (name == "help" || name == "h") {
        parsed.action = ParsedOptions::Action::kHelp;
        return parsed;
      }
      return Error("flag provided but not defined: -" + std::string(name));
    }
    bool on = true;
    if (has_value && !ParseBool(value, on)) {
      return Error("invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": parse error");
    }
    parsed.options.*(option->field) = on;
  }
  return parsed;
}

std::string Usage(std::string_view invocation) {
  std::array<const OptionSpec*, kOptions.size()> sorted;
  std::transform(kOptions.begin(), kOptions.end(), sorted.begin(), [](const OptionSpec& o) { return &o; });
  std::sort(sorted.begin(), sorted.end(), [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

  std::string text = "Usage of ";
  text.append(invocation).append(":\n");
  for (const OptionSpec* option : sorted) {
    std::size_t start = text.size();
    text.append("  -").append(option->name);
    // A one-letter name leaves room for the tab on its own line.
    text.append(text.size() - start <= 4 ? "\t" : "\n    \t");
    text.append(option->usage).append("\n");
  }
  return text;
}

}  // namespace ccommit
