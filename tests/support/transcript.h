// What ccommit writes, written once for every test: the type menu, the
// prompts (for a piped dialogue each is followed by the line feed written
// after its answer), the usage text and the lines that end a run or stand
// for output left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ccommit::testing {

inline const std::string kMenu =
    "[1] feat:\t新的功能\n[2] fix:\t修补错误\n[3] docs:\t文档修改\n[4] style:\t格式变化\n"
    "[5] refactor:\t重构代码\n[6] perf:\t性能提高\n[7] test:\t测试用例\n[8] chore:\t构建变动\n";
// The six prompts, in the order they are asked.
inline const std::vector<std::string> kPromptList = {
    "选择或输入一个提交类型(必填): ",
    "说明本次提交的影响范围(必填): ",
    "对本次提交进行简短描述(必填): ",
    "对本次提交进行完整描述(选填): ",
    "如果当前代码版本与上一版本不兼容, 对变动、变动的理由及迁移的方法进行描述(选填): ",
    "如果本次提交针对某个issue, 列出关闭的issues(选填): ",
};
inline const std::string kPrompts = [] {
  std::string all;
  for (const std::string& prompt : kPromptList) all += prompt + "\n";
  return all;
}();
// The options' lines of the usage text, after its first line ("Usage of
// <invocation>:").
inline const std::string kUsageOptions =
    "  -S\t对commit进行签名\n  -amend\n    \t覆盖上次提交信息\n  -author\n    \t关于本软件开发者\n";
inline std::string UsageText(std::string_view invocation) {
  return "Usage of " + std::string(invocation) + ":\n" + kUsageOptions;
}

// The last line when input ends before a required answer, and when an
// answer does not fit in memory.
inline const std::string kInputEnded = "输入已结束, 未提交任何内容";
inline const std::string kOutOfMemory = "内存不足, 未提交任何内容";

// The line that stands for git's output left out between head and tail.
inline const std::string kLeftOutBefore = "[ccommit: 此处略去 git 输出的 ";
inline const std::string kLeftOutAfter = " 字节]";
inline std::string LeftOutLine(std::size_t bytes) {
  return kLeftOutBefore + std::to_string(bytes) + kLeftOutAfter;
}
// Whether `line` is such a line, for some count.
inline bool IsLeftOutLine(std::string_view line) {
  if (line.size() <= kLeftOutBefore.size() + kLeftOutAfter.size() || !line.starts_with(kLeftOutBefore) ||
      !line.ends_with(kLeftOutAfter)) {
    return false;
  }
  line.remove_prefix(kLeftOutBefore.size());
  line.remove_suffix(kLeftOutAfter.size());
  return line.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace ccommit::testing
