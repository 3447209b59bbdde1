// The dependency walk over tables of images made in memory: chains, cycles, API sets, delay
// imports, names the loader would not follow, exports by name and ordinal, and the bounds that
// end the walk on a hostile module.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modules/dependency_rules.h"
#include "modules/image_builder.h"
#include "modules/image_rules.h"

namespace {

namespace PAL = Tessmark::Meridox::PAL;
namespace Deps = PAL::ModuleDependencies;
namespace Image = PAL::ModuleImage;
using mxpal::test::ImageLayout;
using Dlls = std::vector<ImageLayout::Dll>;

// The tables below fill this by position, so the field order matters: {{"g"}, {}, {}, false} is a
// 32-bit module that exports g and imports nothing.
struct Module {
  std::vector<std::string> exports;  // "name", or "name=module.function" for a forwarder
  Dlls imports;
  Dlls delayImports;
  bool is64 = true;
};

// Turns the short table form into what the image builder takes. A plain export gets a one-byte
// body, a forwarder gets no body and a target instead.
ImageLayout layoutOf(const Module& m) {
  ImageLayout layout;
  layout.is64 = m.is64;
  for (const std::string& e : m.exports) {
    // The first '=' splits the entry: "fwd=elsewhere.g" becomes the export fwd with the target
    // elsewhere.g.
    const auto equals = e.find('=');
    if (equals == std::string::npos)
      layout.exports.push_back({e, {0xC3}, ""});
    else
      layout.exports.push_back({e.substr(0, equals), {}, e.substr(equals + 1)});
  }
  layout.imports = m.imports;
  layout.delayImports = m.delayImports;
  return layout;
}

// Images held with their parsed views, the views pointing into the held bytes.
struct Held {
  // Must stay declared before view: members are initialised in declaration order, and view is
  // parsed from this member, not from the constructor's argument, which has been moved from by
  // then.
  std::vector<std::uint8_t> bytes;
  Image::View view;
  explicit Held(std::vector<std::uint8_t> b) : bytes(std::move(b)), view(Image::parse(bytes)) {}
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F may have.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// DLLs by (case-folded) name; names given the same file stand for one file under two names.
class TableSource : public Deps::Source {
public:
  void add(const std::string& name, const Module& m, const std::string& file = "") {
    addBytes(name, mxpal::test::buildImage(layoutOf(m)).bytes, file);
  }
  // Without a file the case-folded name is its own key. If the key is already held, the new bytes
  // are dropped and the name becomes a further name for the held image, so the first add of a file
  // decides its contents.
  void addBytes(const std::string& name, std::vector<std::uint8_t> bytes, const std::string& file = "") {
    const std::string key = file.empty() ? lower(name) : file;
    if (!held_.count(key)) held_[key] = std::make_unique<Held>(std::move(bytes));
    files_[lower(name)] = key;
  }
  // Only marks the name for besideModule. It does not make find succeed, so a DLL can be missing
  // and still lie beside the module.
  void besideTheModule(const std::string& name) { beside_.insert(lower(name)); }

  // Notes the name before looking it up, so asked also counts the names that were not found. The
  // spelling is kept as the walk passed it; only the lookup folds case.
  std::optional<Deps::Found> find(std::string_view dll) override {
    asked.emplace_back(dll);
    const auto f = files_.find(lower(std::string(dll)));
    if (f == files_.end()) return std::nullopt;
    // Widens byte by byte, which is right for ASCII keys only. Two names of one file yield the
    // same key, and that is how the walk can tell that they are one file.
    const std::wstring key(f->second.begin(), f->second.end());
    return Deps::Found{key, L"fake:" + key, &held_.at(f->second)->view};
  }
  bool besideModule(std::string_view dll) override { return beside_.count(lower(std::string(dll))) != 0; }

  std::vector<std::string> asked;

private:
  std::map<std::string, std::unique_ptr<Held>> held_;
  std::map<std::string, std::string> files_;
  std::set<std::string> beside_;
};

struct Walked {
  PAL::DependencyDiagnosis diagnosis;
  std::string text;  // describe, narrowed (the tables use ASCII names)
};

// Builds the root in memory and walks from it. The image lives only until this returns, so the
// view handed to the walk must not be used afterwards; callers get the diagnosis and its text.
Walked walk(const Module& root, TableSource& source, const Deps::Limits& limits = {}) {
  const Held image(mxpal::test::buildImage(layoutOf(root)).bytes);
  // The root goes in under the key plugin.dll. A test that adds a DLL with that same file key
  // makes an import of plugin.dll lead back to the root instead of to a second module.
  Walked w{Deps::walk(L"plugin.dll", Deps::Found{L"plugin.dll", L"fake:plugin.dll", &image.view}, source, limits), {}};
  for (const wchar_t c : Deps::describe(w.diagnosis)) w.text += static_cast<char>(c);
  return w;
}

TEST(DependencyWalk, FindingsOfModuleTables) {
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'};
  struct Case {
    const char* what;
    Module root;
    std::map<std::string, Module> dlls;
    std::string expected;
  };
  // Some rows turn on details. a.dll with the three exports f, g and fwd satisfies #1 and #3 but
  // not #9. The imports "a" and "A.DLL" meet in one a.dll, so f is found there and g is reported
  // under the spelling of the import that asked for it. Where x.dll is both delay-imported by the
  // root and statically imported by a.dll, the longer static chain is reported, without the delay
  // note.
  const std::vector<Case> cases = {
      {"every import present, two levels",
       {{}, {{"a.dll", {"f"}}}, {}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}, {"b.dll", {{"g"}, {}, {}}}},
       ""},
      // Longer than the listings show a name (C++ names often are): judged whole.
      {"a long name present, another differing past the listed part missing",
       {{}, {{"a.dll", {std::string(300, 'n') + "1", std::string(300, 'n') + "2"}}}, {}},
       {{"a.dll", {{std::string(300, 'n') + "1"}, {}, {}}}},
       "missing function: a.dll!" + std::string(300, 'n') + "2 (plugin.dll -> a.dll)"},
      {"a DLL missing two levels down",
       {{}, {{"a.dll", {"f"}}}, {}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}},
       "missing DLL: b.dll (plugin.dll -> a.dll -> b.dll)"},
      {"functions and ordinals the DLL lacks; a forwarded export is present",
       {{}, {{"a.dll", {"f", "h", "#1", "#3", "#9", "fwd"}}}, {}},
       {{"a.dll", {{"f", "g", "fwd=elsewhere.g"}, {}, {}}}},
       "missing function: a.dll!h (plugin.dll -> a.dll)\nmissing ordinal: a.dll #9 (plugin.dll -> a.dll)"},
      {"a cycle back to the module and between DLLs ends",
       {{"r"}, {{"a.dll", {"f"}}}, {}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}, {"b.dll", {{"g"}, {{"a.dll", {"f"}}, {"absent.dll", {"x"}}}, {}}}},
       "missing DLL: absent.dll (plugin.dll -> a.dll -> b.dll -> absent.dll)"},
      {"API-set names count as present",
       {{}, {{"api-ms-win-core-file-l1-1-0.dll", {"CreateFileW"}}, {"EXT-MS-WIN-gdi-dc-l1-2-0.dll", {"x"}}}, {}},
       {},
       ""},
      {"a delay-imported DLL that is missing",
       {{}, {}, {{"late.dll", {"f"}}}},
       {},
       "missing DLL: late.dll (plugin.dll -> late.dll), delay-loaded: the module loads, the first call into it "
       "fails"},
      {"behind a delay import, every further DLL is delay-loaded too",
       {{}, {}, {{"a.dll", {"f"}}}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}},
       "missing DLL: b.dll (plugin.dll -> a.dll -> b.dll), delay-loaded: the module loads, the first call into it "
       "fails"},
      {"a static chain wins over a shorter delayed one",
       {{}, {{"a.dll", {"f"}}}, {{"x.dll", {"g"}}}},
       {{"a.dll", {{"f"}, {{"x.dll", {"g"}}}, {}}}},
       "missing DLL: x.dll (plugin.dll -> a.dll -> x.dll)"},
      {"a DLL reached by delay import first and statically later is walked as static",
       {{}, {{"a.dll", {"f"}}}, {{"b.dll", {"g"}}}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}, {"b.dll", {{"g"}, {{"c.dll", {"h"}}}, {}}}},
       "missing DLL: c.dll (plugin.dll -> a.dll -> b.dll -> c.dll)"},
      {"one entry per missing DLL, with its shortest chain",
       {{}, {{"a.dll", {"f"}}, {"z.dll", {"q"}}}, {}},
       {{"a.dll", {{"f"}, {{"b.dll", {"g"}}}, {}}}, {"b.dll", {{"g"}, {{"z.dll", {"q"}}}, {}}}},
       "missing DLL: z.dll (plugin.dll -> z.dll)"},
      {"a name without extension is searched with .dll; names compare without case",
       {{}, {{"a", {"f"}}, {"A.DLL", {"g"}}}, {}},
       {{"a.dll", {{"f"}, {}, {}}}},
       "missing function: A.DLL!g (plugin.dll -> A.DLL)"},
      {"names with a folder or drive are not followed",
       {{}, {{"..\\x.dll", {"f"}}, {"C:y.dll", {"g"}}, {"sub/z.dll", {"h"}}}, {}},
       {},
       "DLL named with a folder, not followed: ..\\x.dll (plugin.dll -> ..\\x.dll)\n"
       "DLL named with a folder, not followed: C:y.dll (plugin.dll -> C:y.dll)\n"
       "DLL named with a folder, not followed: sub/z.dll (plugin.dll -> sub/z.dll)"},
      {"a file that is no module, and a module for another machine",
       {{}, {{"bad.dll", {"f"}}, {"x86.dll", {"g"}}}, {}},
       {{"x86.dll", {{"g"}, {}, {}, false}}},
       "unusable DLL: bad.dll at fake:bad.dll (plugin.dll -> bad.dll)\n"
       "unusable DLL: x86.dll at fake:x86.dll (plugin.dll -> x86.dll)"},
  };
  for (const Case& c : cases) {
    // A new source for each case, so that asked and the files of one case do not leak into the
    // next.
    TableSource source;
    for (const auto& [name, m] : c.dlls) source.add(name, m);
    // Present in every case, but only the last one imports it. Its bytes are found yet do not
    // parse as a module, which must give "unusable" and not "missing".
    source.addBytes("bad.dll", text);
    source.add("plugin.dll", c.root, "plugin.dll");  // the module itself, found by its name
    const Walked w = walk(c.root, source);
    EXPECT_EQ(w.text, c.expected) << c.what;
    // Complete means that no bound cut the walk short. It holds with findings as well as without
    // them.
    EXPECT_TRUE(w.diagnosis.complete) << c.what;
    EXPECT_EQ(w.diagnosis.empty(), c.expected.empty()) << c.what;
    // API-set names and names with a folder or drive must be settled before the source is asked.
    // C:y.dll, for example, appears in the findings but never in asked.
    for (const std::string& asked : source.asked) {
      EXPECT_FALSE(Deps::isApiSetName(asked)) << c.what;
      EXPECT_EQ(asked.find_first_of("\\/:"), std::string::npos) << c.what;
    }
  }
}

TEST(DependencyWalk, FindingsCarryTheirParts) {
  TableSource source;
  source.add("a.dll", {{"f"}, {{"gone.dll", {"x"}}}, {}});
  source.besideTheModule("near.dll");
  const Walked w = walk({{}, {{"a.dll", {"f", "#7", "g"}}, {"near.dll", {"n"}}}, {}}, source);
  const auto& d = w.diagnosis;
  // An ASSERT, because the lines below index into the vector and would read past its end if a
  // finding were absent.
  ASSERT_EQ(d.missingModules.size(), 2u) << w.text;
  EXPECT_EQ(d.missingModules[0].name, L"near.dll");  // the shorter chain first
  EXPECT_EQ(d.missingModules[0].chain, (std::vector<std::wstring>{L"plugin.dll", L"near.dll"}));
  EXPECT_TRUE(d.missingModules[0].besideModule);
  // gone.dll is imported by a.dll, one level further down than near.dll, so it comes second
  // although a.dll stands first in the root's imports.
  EXPECT_EQ(d.missingModules[1].chain, (std::vector<std::wstring>{L"plugin.dll", L"a.dll", L"gone.dll"}));
  EXPECT_EQ(d.missingModules[1].reason, PAL::MissingDependency::Reason::kNotFound);
  EXPECT_FALSE(d.missingModules[1].besideModule);
  EXPECT_FALSE(d.missingModules[1].delayed);
  ASSERT_EQ(d.missingImports.size(), 2u) << w.text;
  // Missing imports keep the order of the import list: of f, #7 and g, the first is present, so #7
  // comes before g.
  EXPECT_TRUE(d.missingImports[0].byOrdinal);
  EXPECT_EQ(d.missingImports[0].ordinal, 7u);
  EXPECT_EQ(d.missingImports[0].dll, L"a.dll");
  EXPECT_EQ(d.missingImports[0].chain, (std::vector<std::wstring>{L"plugin.dll", L"a.dll"}));
  EXPECT_FALSE(d.missingImports[1].byOrdinal);
  EXPECT_EQ(d.missingImports[1].function, "g");
  // Missing DLLs are not counted: near.dll and gone.dll were asked for but there was nothing to
  // read.
  EXPECT_EQ(d.modulesRead, 2u);  // the module and a.dll
  EXPECT_NE(w.text.find("missing DLL: near.dll (plugin.dll -> near.dll); a file of that name lies beside the module"),
            std::string::npos)
      << w.text;
}

TEST(DependencyWalk, EachFileIsReadOnce) {
  TableSource source;
  // Two names of one file, a cycle between two DLLs and a DLL that imports the module back.
  source.add("a.dll", {{"f"}, {{"b.dll", {"g"}}, {"plugin.dll", {"r"}}}, {}}, "file-a");
  // The empty module given here is ignored because file-a is already held. This must come after
  // a.dll, or file-a would be the empty module and the imports of f would be missing.
  source.add("alias.dll", {}, "file-a");
  source.add("b.dll", {{"g"}, {{"a.dll", {"f"}}, {"alias.dll", {"f"}}}, {}});
  source.add("plugin.dll", {{"r"}, {}, {}}, "plugin.dll");
  const Walked w = walk({{"r"}, {{"a.dll", {"f"}}, {"alias.dll", {"f"}}, {"b.dll", {"g"}}}, {}}, source);
  EXPECT_TRUE(w.diagnosis.empty()) << w.text;
  EXPECT_EQ(w.diagnosis.modulesRead, 3u);  // the module, file-a, b.dll
  // Four names are asked for but three files are read, as alias.dll leads to file-a and plugin.dll
  // to the root. Each name is asked for once, however many modules import it, and the root's own
  // imports come before those of a.dll.
  EXPECT_EQ(source.asked, (std::vector<std::string>{"a.dll", "alias.dll", "b.dll", "plugin.dll"}));
}

// Modules that chain DLLs without end, or name many, end at a bound and say so.
TEST(DependencyWalk, BoundsEndTheWalk) {
  TableSource chain;  // d1 -> d2 -> ... -> d40 -> absent.dll
  // Each DLL exports f and imports f from the next, so no function is missing on the way and the
  // only possible finding is absent.dll at the end.
  for (int i = 1; i <= 40; ++i)
    chain.add("d" + std::to_string(i) + ".dll",
              {{"f"}, {{i == 40 ? std::string("absent.dll") : "d" + std::to_string(i + 1) + ".dll", {"f"}}}, {}});
  const Module intoChain{{}, {{"d1.dll", {"f"}}}, {}};
  Deps::Limits limits;
  limits.depth = 40;
  EXPECT_EQ(walk(intoChain, chain, limits).diagnosis.missingModules.size(), 0u);  // absent.dll is at depth 41
  EXPECT_FALSE(walk(intoChain, chain, limits).diagnosis.complete);
  limits.depth = 41;
  const Walked deep = walk(intoChain, chain, limits);
  EXPECT_TRUE(deep.diagnosis.complete);
  ASSERT_EQ(deep.diagnosis.missingModules.size(), 1u);
  // The chain counts the root too: plugin.dll, d1 to d40 and absent.dll make 42 names at depth 41.
  EXPECT_EQ(deep.diagnosis.missingModules[0].chain.size(), 42u);
  EXPECT_FALSE(walk(intoChain, chain).diagnosis.complete);  // the default depth is shorter

  Module wide;  // 300 DLLs, each missing, each importing 200 functions (within the listing's budget)
  std::vector<std::string> functions;
  for (int i = 0; i < 200; ++i) functions.push_back("f" + std::to_string(i));
  for (int i = 0; i < 300; ++i) wide.imports.push_back({"m" + std::to_string(i) + ".dll", functions});
  // The limits are given by position: modules, depth, names, findings, then work. Each row makes
  // one of them small. With 100 names, m0.dll is present but exports nothing, so 100 of its 200
  // functions are reported before the walk ends, and m1.dll is never asked for. With no work
  // allowed, the walk ends before its first question.
  const struct {
    const char* what;
    Deps::Limits limits;
    bool present;  // the DLLs exist but export nothing
    std::size_t asked, findings;
  } bounds[] = {
      {"files", {10, 24, 200000, 512}, false, 10, 10},
      {"findings", {256, 24, 200000, 5}, false, 6, 5},  // the sixth is found missing, not kept
      {"names", {256, 24, 100, 512}, true, 1, 100},
      {"work", {256, 24, 200000, 512, 0}, false, 0, 0},
  };
  for (const auto& b : bounds) {
    TableSource source;
    // A DLL that exists without exports moves the findings from missing DLLs to missing functions,
    // which is what the names bound needs to be reached.
    if (b.present)
      for (const auto& dll : wide.imports) source.add(dll.name, {});
    const Walked w = walk(wide, source, b.limits);
    EXPECT_FALSE(w.diagnosis.complete) << b.what;
    EXPECT_EQ(source.asked.size(), b.asked) << b.what;
    EXPECT_EQ(w.diagnosis.missingModules.size() + w.diagnosis.missingImports.size(), b.findings) << b.what;
    EXPECT_NE(w.text.find("the walk stopped at a bound: more may be missing"), std::string::npos) << b.what;
  }
  // Unbounded enough, the same module is walked to the end.
  TableSource source;
  // A missing DLL gives one finding, not one for each function wanted from it: 300 findings for
  // 60,000 imported names, well below the 1000 allowed.
  const Walked all = walk(wide, source, {1000, 24, 200000, 1000});
  EXPECT_TRUE(all.diagnosis.complete);
  EXPECT_EQ(all.diagnosis.missingModules.size(), 300u);

  // Past the module listing's budget of names the further imports are not seen: never complete.
  Module wider = wide;
  // Goes from 200 to 300 functions for each DLL, 90,000 names in all. The walk's limits are the
  // same as in the complete walk above and still leave room, so the listing is what falls short.
  for (auto& dll : wider.imports)
    for (int i = 200; i < 300; ++i) dll.functions.push_back("f" + std::to_string(i));
  TableSource more;
  EXPECT_FALSE(walk(wider, more, {1000, 24, 200000, 1000}).diagnosis.complete);
}

// Damaged modules: every DLL any name leads to is another damaged copy of one module, so that
// hostile tables meet at every depth. The walk ends within its bounds and each finding is whole.
TEST(DependencyWalk, DamagedModulesStayWithinTheBounds) {
  // The undamaged module has one of each kind of entry, so that damage can reach them all: a
  // forwarder, an import by ordinal, a name without extension, a DLL imported twice and a delay
  // import.
  const auto original = mxpal::test::buildImage(layoutOf(
      {{"f", "g", "fwd=x.y"}, {{"a.dll", {"f", "#2", "h"}}, {"b", {"g"}}, {"a.dll", {"g"}}}, {{"c.dll", {"f"}}}}));
  // A fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(20240105);
  // Overwrites up to 12 bytes, fewer if a position is drawn twice. The generator is shared by
  // reference, so each call gives a different copy.
  const auto damaged = [&] {
    std::vector<std::uint8_t> bytes = original.bytes;
    for (int i = 0; i < 12; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    return bytes;
  };
  class Damaging : public Deps::Source {
  public:
    explicit Damaging(const std::function<std::vector<std::uint8_t>()>& make) : make_(make) {}
    std::optional<Deps::Found> find(std::string_view) override {
      ++asked;
      held_.push_back(std::make_unique<Held>(make_()));
      // The count makes a new key for each answer, and none equals the "root" key used below. The
      // walk therefore never meets a file it knows, and only its limits can end it.
      const std::wstring key = std::to_wstring(held_.size());
      return Deps::Found{key, key, &held_.back()->view};
    }
    bool besideModule(std::string_view) override { return false; }
    std::size_t asked = 0;

  private:
    std::function<std::vector<std::uint8_t>()> make_;
    // Held by pointer because the vector moves its elements when it grows, while the walk may
    // still use the addresses of views returned earlier.
    std::vector<std::unique_ptr<Held>> held_;
  };
  const Deps::Limits limits{24, 5, 5000, 40};
  std::size_t findings = 0;
  for (int round = 0; round < 300; ++round) {
    const Held root(damaged());
    // Only the root has to parse. Damaged DLLs found later are left in, as the walk has to cope
    // with them itself.
    if (root.view.status != Image::kValidImage) continue;
    Damaging source(damaged);
    const auto d = Deps::walk(L"plugin.dll", Deps::Found{L"root", L"root", &root.view}, source, limits);
    EXPECT_LE(source.asked, limits.modules);
    EXPECT_LE(d.missingModules.size() + d.missingImports.size(), limits.findings);
    // One more than the limit, since the root is read without being asked for.
    EXPECT_LE(d.modulesRead, limits.modules + 1);
    for (const auto& m : d.missingModules) {
      ASSERT_GE(m.chain.size(), 2u);
      // With a depth of 5 a chain has at most 6 names, the root included.
      EXPECT_LE(m.chain.size(), limits.depth + 1);
      EXPECT_EQ(m.chain.front(), L"plugin.dll");
      EXPECT_EQ(m.chain.back(), m.name);
    }
    for (const auto& m : d.missingImports) {
      ASSERT_GE(m.chain.size(), 2u);
      EXPECT_LE(m.chain.size(), limits.depth + 1);
      EXPECT_EQ(m.chain.front(), L"plugin.dll");
      EXPECT_EQ(m.chain.back(), m.dll);
    }
    const std::wstring text = Deps::describe(d);
    // The text has no newline at its end, so its lines are its newlines plus one. A damaged name
    // holding a raw newline would upset this count, which makes it a check of the escaping too.
    const std::size_t lines = text.empty() ? 0 : 1 + std::count(text.begin(), text.end(), L'\n');
    EXPECT_EQ(lines, d.missingModules.size() + d.missingImports.size() + (d.complete ? 0 : 1));
    findings += d.missingModules.size() + d.missingImports.size();
  }
  // Without this the test would also pass if every round were skipped or no walk found anything.
  EXPECT_GT(findings, 0u);  // the damage was seen
}

TEST(DependencyWalk, TextKeepsOneFindingToALine) {
  PAL::DependencyDiagnosis d;
  // With an error set, the text is that error alone, worded by its number: 193 says that the file
  // is no module, 2 only that it could not be read.
  d.error = 2;
  EXPECT_EQ(Deps::describe(d), L"the module could not be read (error 2)");
  d.error = 193;
  EXPECT_EQ(Deps::describe(d), L"the file is not a module (error 193)");
  // Where a file was found comes from the source, and is shown as safely as the names.
  PAL::DependencyDiagnosis unusable;
  unusable.missingModules.push_back({L"x.dll", {L"plugin.dll", L"x.dll"}, PAL::MissingDependency::Reason::kNotAModule,
                                     false, false, L"/srv/a\nb/x.dll"});
  EXPECT_EQ(Deps::describe(unusable), L"unusable DLL: x.dll at /srv/a\\x0Ab/x.dll (plugin.dll -> x.dll)");
  TableSource source;
  source.add("a.dll", {{"f"}, {}, {}});
  // Control characters are escaped in the text only; names are compared as they are. The import
  // "f\r\x7f" is therefore not satisfied by the export f.
  const Walked w = walk({{}, {{"evil\ndll.dll", {"f"}}, {"a.dll", {"f\r\x7f"}}}, {}}, source);
  EXPECT_EQ(w.text,
            "missing DLL: evil\\x0Adll.dll (plugin.dll -> evil\\x0Adll.dll)\n"
            "missing function: a.dll!f\\x0D\\x7F (plugin.dll -> a.dll)");
}

TEST(DependencyWalk, SearchNames) {
  // ".dll" is added only to a name without a dot, so a.b.c stays as it is.
  EXPECT_EQ(Deps::searchName("kernel32"), "kernel32.dll");
  EXPECT_EQ(Deps::searchName("mrdx.exe"), "mrdx.exe");
  EXPECT_EQ(Deps::searchName("a.b.c"), "a.b.c");
  for (const char* refused : {"", "..\\x.dll", "C:x.dll", "\\\\server\\share\\x.dll", "sub/x.dll"})
    EXPECT_FALSE(Deps::searchName(refused)) << refused;
  EXPECT_TRUE(Deps::isApiSetName("API-MS-WIN-crt-runtime-l1-1-0.dll"));
  EXPECT_TRUE(Deps::isApiSetName("ext-ms-win-ntuser-window-l1-1-0.dll"));
  // The prefix must be whole and at the very start: api-ms.dll stops short of it, and
  // my-api-ms-win-x.dll has it too late.
  EXPECT_FALSE(Deps::isApiSetName("api-ms.dll"));
  EXPECT_FALSE(Deps::isApiSetName("my-api-ms-win-x.dll"));
}

}  // namespace
