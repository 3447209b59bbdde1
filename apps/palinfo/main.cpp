/*
 * Turns the command line into one command or a run of sections and the outcome into the process
 * exit code. Sections and commands arrive through addSection and addCommand during static
 * initialisation and wait in two function-local vectors, which the lookups and the help text read
 * once wmain runs. wmain drops the virtual-registry switch, run chooses between help, JSON and
 * plain output, and runSections checks names before it prints. A command wins over a section of
 * the same name, because sections are tried after the command lookup fails.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "pal/version.h"
#include "palinfo.h"

namespace palinfo {
namespace {

// Sections and commands register themselves at start-up, in link order.
std::vector<Section>& sections() {
  // A local static is built on first use, so a registration made while another file is being
  // initialised finds a constructed vector, whatever order the files start in.
  static std::vector<Section> all;
  return all;
}
std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

// The result points into the vector, so a later registration can leave it dangling; look up after
// start-up.
const Section* findSection(const std::wstring& name) {
  for (const Section& s : sections())
    if (name == s.name) return &s;
  return nullptr;
}
const Command* findCommand(const std::wstring& name) {
  for (const Command& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

void usage() {
  line(L"palinfo " MXPAL_VERSION_STRING_W L": the platform layer's view of this machine");
  line(std::wstring(L"library loaded: ") + mxpalGetLibraryVersionString());
  line(L"");
  line(L"usage: palinfo                      print every section");
  line(L"       palinfo SECTION...           print the named sections");
  line(L"       palinfo COMMAND [ARGS...]    run one command");
  line(L"       palinfo --json [SECTION...]  the same facts as one JSON document");
  line(L"       palinfo --help");
  line(L"  -isKestraDoc anywhere on the command line selects the virtual registry.");
  line(L"");
  line(L"sections:");
  size_t width = 0;
  for (const Section& s : sections()) width = std::max(width, std::wcslen(s.name));
  for (const Section& s : sections()) {
    std::wstring name = s.name;
    name.resize(width, L' ');
    line(L"  " + name + L"  " + s.summary);
  }
  line(L"");
  line(L"commands:");
  for (const Command& c : commands())
    line(std::wstring(L"  ") + c.name + L" " + c.usage + L"\n      " + c.summary);
  line(L"");
  line(L"exit codes: 0 success, 1 what was asked for failed, 2 bad arguments");
}

int runSections(std::span<const std::wstring> names, bool blankAfterEach) {
  // Checking the whole list first means that one misspelt name gives kUsage before any section has
  // printed.
  for (const std::wstring& name : names) {
    if (!findSection(name)) {
      error(L"unknown section or command " + quoted(name) + L" (see palinfo --help)");
      return kUsage;
    }
  }
  int result = kOk;
  auto one = [&](const Section& s) {
    heading(s.name);
    // A failing section does not stop the later ones, and a later success does not reset the
    // result.
    if (s.run() != kOk) result = kFailed;
    if (blankAfterEach) line(L"");
  };
  if (names.empty())
    for (const Section& s : sections()) one(s);
  else
    for (const std::wstring& name : names) one(*findSection(name));
  return result;
}

int run(const std::vector<std::wstring>& args) {
  if (args.empty()) return runSections({}, true);
  if (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"/?" || args[0] == L"help") {
    usage();
    return kOk;
  }
  if (args[0] == L"--json") {
    const std::span<const std::wstring> rest = std::span<const std::wstring>(args).subspan(1);
    const Command* command = rest.empty() ? nullptr : findCommand(rest[0]);
    output::startJson(command ? command->name : L"palinfo");
    const int result = command ? command->run(rest.subspan(1)) : runSections(rest, false);
    // After bad arguments the document is dropped, so standard output stays empty and the message
    // on standard error stands alone.
    if (result != kUsage) output::finishJson();
    return result;
  }
  if (const Command* command = findCommand(args[0]))
    return command->run(std::span<const std::wstring>(args).subspan(1));
  // Otherwise every argument must name a section.
  return runSections(args, false);
}

}  // namespace

bool addSection(const Section& section) {
  // Static registration runs in no useful order: keep the sections in reading order, the
  // configuration first since later sections report what it chose.
  static const wchar_t* const order[] = {
      L"registry", L"settings",    L"filesystem", L"locale",  L"text",   L"time",
      L"package",  L"cloud",       L"fonts",      L"modules", L"resources", L"trust",
      L"diagnostics", L"process",  L"memory",     L"display"};
  // The rank is the position in the table; a name missing from it gets 16, the table's size, and
  // so sorts last.
  auto rank = [](const wchar_t* name) {
    size_t i = 0;
    while (i < std::size(order) && std::wcscmp(order[i], name) != 0) ++i;
    return i;
  };
  auto& all = sections();
  // Goes past equal ranks too, so unlisted sections keep their registration order. With registry
  // (0) and locale (3) present, filesystem (2) lands between them.
  auto at = all.begin();
  while (at != all.end() && rank(at->name) <= rank(section.name)) ++at;
  all.insert(at, section);
  return true;
}
bool addCommand(const Command& command) {
  commands().push_back(command);
  return true;
}

}  // namespace palinfo

int wmain(int argc, wchar_t** argv) {
  // The virtual-registry switch is for the library (it reads the command line itself).
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i)
    if (!palinfo::holdsVirtualRegistrySwitch(argv[i]))
      args.emplace_back(argv[i]);
  // An exception from a section or command ends as exit code 1. With --json the collected document
  // is then not written, because finishJson is skipped.
  try {
    const int result = palinfo::run(args);
    std::fflush(stdout);
    return result;
  } catch (const std::exception& e) {
    palinfo::error(L"internal error: " + std::wstring(e.what(), e.what() + std::strlen(e.what())));
    return palinfo::kFailed;
  }
}
