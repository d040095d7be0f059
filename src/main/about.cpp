#include "main/about_config.h"
#include "main/main.h"

namespace ccommit {

void WriteAboutBlock(Output& out) {
  constexpr std::string_view kRule = "----------------------------------------";
  static_assert(kRule.size() == 40);
  out << "welcome to our website " << kAboutWebsite << "\n"
      << kRule << "\n"
      << "腾讯扣扣：" << kAboutContact << "\n"
      << "电子邮箱：" << kAboutEmail << "\n"
      << kRule << "\n"
      << kAboutRights << "\n";
}

}  // namespace ccommit
