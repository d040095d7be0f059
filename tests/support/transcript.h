// What ccommit writes to standard output for a piped dialogue: the type
// menu, and each prompt followed by the line feed written after its answer.
#pragma once

#include <string>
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

}  // namespace ccommit::testing
