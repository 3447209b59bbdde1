#include "process/process_rules.h"

namespace Tessmark::Meridox::PAL::Process::Detail {

std::wstring purgePathList(std::wstring_view list, std::wstring_view fileName,
                           const std::function<bool(const std::wstring&)>& exists) {
  constexpr size_t kLongestElement = 258;
  constexpr size_t kPathLimit = 260;
  std::wstring result;
  size_t at = 0;
  while (at < list.size()) {
    if (list[at] == L';') {
      result += L';';
      ++at;
      continue;
    }
    // One element: up to the next ';' outside quotes.
    const size_t start = at;
    std::wstring folder;
    bool quoted = false;
    bool tooLong = false;
    for (; at < list.size() && (quoted || list[at] != L';'); ++at) {
      if (list[at] == L'"') {
        quoted = !quoted;
      } else if (folder.size() == kLongestElement) {
        tooLong = true;
      } else {
        folder += list[at];
      }
    }
    if (tooLong) {
      result.append(list.substr(start));
      return result;
    }
    bool drop = false;
    if (!folder.empty()) {
      std::wstring candidate = folder;
      if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
      candidate += fileName;
      drop = candidate.size() < kPathLimit && exists(candidate);
    }
    if (drop) {
      while (at < list.size() && list[at] == L';') ++at;
    } else {
      result.append(list.substr(start, at - start));
    }
  }
  return result;
}

std::wstring launchCommandLine(const std::wstring& program, const std::wstring* arguments,
                               const std::function<bool(const std::wstring&)>& isFile) {
  std::wstring line = program;
  const bool needsQuotes = !program.empty() && program.front() != L'"' &&
                           program.find_first_of(L" \t") != std::wstring::npos && isFile(program);
  if (needsQuotes) line = L"\"" + program + L"\"";
  if (arguments) line += L" " + *arguments;
  return line;
}

std::optional<std::wstring> quoteArgument(std::wstring_view text) {
  if (text.find(L'"') != std::wstring_view::npos) return std::nullopt;
  std::wstring quoted = L"\"";
  quoted.append(text);
  // Trailing backslashes would escape the closing quote.
  size_t backslashes = 0;
  while (backslashes < text.size() && text[text.size() - 1 - backslashes] == L'\\') ++backslashes;
  quoted.append(backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> workingSetTarget(std::uint64_t minimum,
                                                                       std::uint64_t maximum) {
  constexpr std::uint64_t kMinimumFloor = 0x400000;
  constexpr std::uint64_t kMaximumFloor = 0x800000;
  if (minimum >= kMinimumFloor && maximum >= kMaximumFloor) return std::nullopt;
  return std::pair{minimum < kMinimumFloor ? kMinimumFloor : minimum,
                   maximum < kMaximumFloor ? kMaximumFloor : maximum};
}

std::optional<int> cpuUsagePercent(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user) {
  const std::uint64_t total = kernel + user;
  if (total == 0) return std::nullopt;
  const std::uint64_t busy = total > idle ? total - idle : 0;
  return static_cast<int>(100 * busy / total);
}

}  // namespace Tessmark::Meridox::PAL::Process::Detail
