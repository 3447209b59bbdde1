/*
 * Walks the import graph of a module best chain first and turns what is missing into findings and
 * text. walk vets the root and hands it to a Walker, whose queue yields modules reached by static
 * imports before delay-loaded ones, and shallow before deep. For a module taken from the queue,
 * its import names are resolved to files through the Source, the imported functions are looked up
 * in the exporter, and the exporter is queued with the chain that led to it. Modules live in one
 * growing vector and are referred to by index. Bounds shared by the whole walk clear the complete
 * flag when they are hit, and describe renders the result.
 */
#include "modules/dependency_rules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace Tessmark::Meridox::PAL::ModuleDependencies {
namespace {

// The functions a descriptor imports as the loader reads them ("#n" for an ordinal): the
// listing cuts long names (C++ names often are) and lists a name table that several descriptors
// share once, under the first of them.
std::vector<std::string> wholeNames(const ModuleImage::View& view, const std::vector<ModuleImage::Import>& imports,
                                    std::size_t at) {
  std::vector<std::string> names;
  const auto add = [&](const ModuleImage::ImportedFunction& f) {
    if (f.byOrdinal) {
      names.push_back("#" + std::to_string(f.ordinal));
      return;
    }
    std::string_view name = f.name;
    if (f.nameCut) {
      // The view is cut, not the file: the name runs on to its terminator.
      const auto* begin = reinterpret_cast<const std::uint8_t*>(name.data());
      // The search for the terminator is bounded by the end of the view, so a name that lacks one
      // ends there. A name whose start lies outside the view stays cut.
      const std::uint8_t* end = view.base + view.size;
      if (begin >= view.base && begin < end)
        name = std::string_view(name.data(), static_cast<std::size_t>(std::find(begin, end, 0) - begin));
    }
    names.emplace_back(name);
  };
  for (const auto& f : imports[at].functions) add(f);
  // A shared table's further entries were listed under an earlier descriptor (always earlier,
  // so the chain ends).
  std::optional<std::size_t> shared = imports[at].sharedWith;
  std::size_t from = imports[at].sharedFrom;
  // The test against at makes the descriptor index fall at every step, so the loop ends whatever
  // the listing says. With at 5 sharing from entry 10 of descriptor 2, entries 10 onward of
  // descriptor 2 are added, then descriptor 2's own share is followed if it points to 0 or 1.
  while (shared && *shared < at) {
    const auto& owner = imports[*shared];
    for (std::size_t i = from; i < owner.functions.size(); ++i) add(owner.functions[i]);
    at = *shared;
    shared = owner.sharedWith;
    from = owner.sharedFrom;
  }
  return names;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = foldAscii(c);
  return result;
}

// Folds text but not prefix, so the prefix must be passed in lower case.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (foldAscii(text[i]) != prefix[i]) return false;
  return true;
}

// Names in a module are bytes: one character per byte, as palinfo shows them.
std::wstring widen(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  // The unsigned type matters: byte 0xE9 becomes 0x00E9, where a signed char would be
  // sign-extended to 0xFFE9.
  for (const unsigned char b : bytes) text += static_cast<wchar_t>(b);
  return text;
}

// "#n" is how the reader lists an import by ordinal.
std::optional<std::uint32_t> ordinalOf(std::string_view function) {
  // Admits one to five digits after the '#', so value stays at or below 99999 and cannot overflow.
  // The range check at the end then turns down 65536 to 99999.
  if (function.size() < 2 || function.size() > 6 || function[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : function.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return value;
}

// Static before delayed, then shorter: the order in which chains are preferred.
bool better(bool delayed, std::size_t depth, bool thanDelayed, std::size_t thanDepth) {
  // Equal pairs give false, as the sorts and the queue need from a strict order. A static chain of
  // depth 5 beats a delayed one of depth 1; among chains of one kind the smaller depth wins.
  return delayed != thanDelayed ? !delayed : depth < thanDepth;
}

// Holds the state of a single walk. It is good for one run, because run moves the result out, and
// it keeps references to the source and the limits, which must outlive it.
class Walker {
public:
  // The root's view must not be null, since its machine type is read here and becomes the one that
  // DLLs must match. The work count is a running total, so its value at the start is kept and
  // later subtracted. Registering the root's key lets an import cycle lead back to node 0.
  Walker(const Found& root, std::wstring_view rootName, Source& source, const Limits& limits)
      : source_(source), limits_(limits), machine_(root.view->machine), workStart_(ModuleImage::workCount()) {
    Node node;
    node.found = root;
    node.chain = {std::wstring(rootName)};
    node.reached = true;
    nodes_.push_back(std::move(node));
    byKey_.emplace(root.key, 0);
    queue_.push(Entry{false, 0, sequence_++, 0});
  }

  DependencyDiagnosis run() {
    while (!queue_.empty() && !stopped_) {
      const Entry e = queue_.top();
      queue_.pop();
      Node& n = nodes_[e.node];
      // Entries are not removed from the queue when a node gets a better chain; the outdated ones
      // are skipped here. A node queued as delayed at depth 1 and then as static at depth 4 has
      // two entries: the static one pops first and marks it done, and the delayed one is dropped.
      if (n.done || n.delayed != e.delayed || n.depth != e.depth) continue;  // a better chain came first
      n.done = true;
      process(e.node);
    }
    result_.modulesRead = nodes_.size();
    const auto order = [](const auto& a, const auto& b) {
      return better(a.delayed, a.chain.size(), b.delayed, b.chain.size());
    };
    // Chains may have been improved in place and delayed findings may precede static ones, so the
    // order is set at the end. Sorting earlier would break the indices kept in missingByName_.
    // Being stable, it leaves equals in the order they were found.
    std::stable_sort(result_.missingModules.begin(), result_.missingModules.end(), order);
    std::stable_sort(result_.missingImports.begin(), result_.missingImports.end(), order);
    return std::move(result_);
  }

private:
  // chain, delayed and depth describe the best chain so far and are meaningful once reached is
  // set. Nodes are appended and not removed, so an index stays valid while a reference may not.
  struct Node {
    Found found;
    std::vector<std::wstring> chain;
    bool delayed = false;
    std::size_t depth = 0;
    bool reached = false;
    bool done = false;
  };
  // A snapshot of the node's rank when it was queued; comparing it with the node's present rank
  // shows whether the entry is outdated.
  struct Entry {
    bool delayed;
    std::size_t depth;
    std::uint64_t sequence;
    std::size_t node;
    // The priority queue pops its largest: the worst entry compares smallest.
    bool operator<(const Entry& other) const {
      // The arguments are swapped on purpose: this entry is smaller when the other one is better.
      // Equal ranks fall to the sequence number, so the earlier push pops first.
      if (delayed != other.delayed || depth != other.depth) return better(other.delayed, other.depth, delayed, depth);
      return sequence > other.sequence;
    }
  };
  // What a searched name came to, kept per name: the search does not depend on the importer.
  struct Resolved {
    bool missing = false;
    MissingDependency::Reason reason = MissingDependency::Reason::kNotFound;
    bool besideModule = false;
    std::wstring file;
    std::size_t node = 0;
  };

  // Ends the whole walk. Places that set complete to false without calling this let the walk go on
  // with what it can still reach.
  void cut() {
    result_.complete = false;
    stopped_ = true;
  }
  bool overBudget() {
    if (ModuleImage::workCount() - workStart_ > limits_.work) cut();
    return stopped_;
  }
  bool findingsFull() {
    // Asked just before a finding is added, so the limit itself can be filled: with 512, the 513th
    // finding is what stops the walk.
    if (result_.missingModules.size() + result_.missingImports.size() >= limits_.findings) cut();
    return stopped_;
  }

  void process(std::size_t index) {
    const ModuleImage::View& view = *nodes_[index].found.view;
    // A module at the depth limit has had its exports checked by its importer, but its own imports
    // are left alone. One without import descriptors loses nothing, so the result stays complete.
    if (nodes_[index].depth >= limits_.depth) {
      if (!view.descriptors.empty()) result_.complete = false;  // its imports are not followed
      return;
    }
    const ModuleImage::Listing listing = ModuleImage::list(view);
    // Past the listing's bounds the module's further imports are not seen.
    if (listing.namesNotListed || listing.dllsNotListed) result_.complete = false;
    for (std::size_t at = 0; at < listing.imports.size(); ++at) {
      const ModuleImage::Import& import = listing.imports[at];
      if (overBudget()) return;
      if (isApiSetName(import.dll)) continue;
      // Used up to the copy of the chain and not after resolve, which may append to nodes_ and
      // move its elements. The view reference above survives that, because it refers to the image
      // and not to the node.
      const Node& importer = nodes_[index];
      // Delay loading is inherited: a static import of a module that was itself reached through a
      // delay import counts as delayed.
      const bool delayed = importer.delayed || import.delayed;
      const std::size_t depth = importer.depth + 1;
      std::vector<std::wstring> chain = importer.chain;
      chain.push_back(widen(import.dll));
      const auto name = searchName(import.dll);
      if (!name) {
        // The raw name serves as key here. It is empty or holds a separator or colon, so it cannot
        // collide with a key made from a search name.
        addMissing(folded(import.dll), chain, Resolved{true, MissingDependency::Reason::kNotAPlainName, false, {}, 0},
                   delayed);
        continue;
      }
      const auto resolved = resolve(*name);
      // Goes on to the next import rather than returning, since names resolved earlier are still
      // answered from the cache.
      if (!resolved) continue;  // the bound on files was reached
      if (resolved->missing) {
        addMissing(folded(*name), chain, *resolved, delayed);
        continue;
      }
      for (const std::string& function : wholeNames(view, listing.imports, at)) {
        if (stopped_) return;
        check(index, resolved->node, import.dll, function, chain, delayed);
      }
      reach(resolved->node, std::move(chain), delayed, depth);
    }
  }

  // Looks up a name once, ignoring ASCII case, and remembers failures too. Different names that
  // lead to one file share a node through its key. The bound counts new searches, whether or not
  // they find a file.
  std::optional<Resolved> resolve(const std::string& name) {
    const std::string key = folded(name);
    if (const auto known = resolved_.find(key); known != resolved_.end()) return known->second;
    if (finds_ >= limits_.modules) {
      result_.complete = false;
      return std::nullopt;
    }
    ++finds_;
    Resolved r;
    auto found = source_.find(name);
    if (!found) {
      r.missing = true;
      r.besideModule = source_.besideModule(name);
    } else if (!found->view || found->view->status != ModuleImage::kValidImage || found->view->machine != machine_) {
      r.missing = true;
      r.reason = MissingDependency::Reason::kNotAModule;
      r.file = found->file;
    } else if (const auto known = byKey_.find(found->key); known != byKey_.end()) {
      r.node = known->second;
    } else {
      r.node = nodes_.size();
      byKey_.emplace(found->key, r.node);
      Node node;
      node.found = std::move(*found);
      nodes_.push_back(std::move(node));
    }
    resolved_.emplace(key, r);
    return r;
  }

  void reach(std::size_t index, std::vector<std::wstring> chain, bool delayed, std::size_t depth) {
    Node& n = nodes_[index];
    // A chain through an importer never ranks better than the importer's own, and the queue pops
    // the best first, so a node already done has its best chain and needs no update.
    if (n.done || (n.reached && !better(delayed, depth, n.delayed, n.depth))) return;
    n.chain = std::move(chain);
    n.delayed = delayed;
    n.depth = depth;
    n.reached = true;
    queue_.push(Entry{delayed, depth, sequence_++, index});
  }

  // Keeps one finding per key. A later, better chain replaces the stored chain, spelling and delay
  // flag, for example a static chain of four names over a delayed one of two; this adds no
  // finding, so the limit is not consulted.
  void addMissing(const std::string& key, const std::vector<std::wstring>& chain, const Resolved& r, bool delayed) {
    if (const auto known = missingByName_.find(key); known != missingByName_.end()) {
      MissingDependency& m = result_.missingModules[known->second];
      if (better(delayed, chain.size(), m.delayed, m.chain.size())) {
        m.chain = chain;
        m.name = chain.back();
        m.delayed = delayed;
      }
      return;
    }
    if (findingsFull()) return;
    MissingDependency m;
    m.name = chain.back();
    m.chain = chain;
    m.reason = r.reason;
    m.delayed = delayed;
    m.besideModule = r.besideModule;
    m.file = r.file;
    missingByName_.emplace(key, result_.missingModules.size());
    result_.missingModules.push_back(std::move(m));
  }

  void check(std::size_t importer, std::size_t exporter, std::string_view dll, const std::string& function,
             const std::vector<std::wstring>& chain, bool delayed) {
    if (names_ >= limits_.names) return cut();
    ++names_;
    if (overBudget()) return;
    const ModuleImage::View& view = *nodes_[exporter].found.view;
    const auto ordinal = ordinalOf(function);
    // A forwarder is present: the loader resolves it in the module it names, which the walk
    // does not follow.
    const bool present = ordinal ? ModuleImage::functionRva(view, *ordinal, false).has_value() ||
                                       ModuleImage::functionRva(view, *ordinal, true).has_value()
                                 : ModuleImage::exportIndex(view, function).has_value();
    if (present) return;
    // The same import repeated by one importer is reported once, while another importer lacking it
    // gets its own finding. The duplicate test comes first, so a repeat cannot trip the findings
    // limit.
    if (!reported_.emplace(importer, folded(dll), function).second || findingsFull()) return;
    MissingImport m;
    m.dll = chain.back();
    m.byOrdinal = ordinal.has_value();
    if (ordinal)
      m.ordinal = *ordinal;
    else
      m.function = function;
    m.chain = chain;
    m.delayed = delayed;
    result_.missingImports.push_back(std::move(m));
  }

  Source& source_;
  const Limits& limits_;
  const std::uint16_t machine_;
  const std::uint64_t workStart_;
  DependencyDiagnosis result_;
  std::vector<Node> nodes_;
  std::map<std::wstring, std::size_t> byKey_;
  std::map<std::string, Resolved> resolved_;
  std::map<std::string, std::size_t> missingByName_;
  std::set<std::tuple<std::size_t, std::string, std::string>> reported_;
  std::priority_queue<Entry> queue_;
  std::uint64_t sequence_ = 0;
  std::size_t finds_ = 0;
  std::size_t names_ = 0;
  bool stopped_ = false;
};

// Control characters and DEL as \xNN, so that one finding stays one line.
std::wstring shown(std::wstring_view text) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring result;
  for (const wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) {
      result += L"\\x";
      result += kDigits[(c >> 4) & 0xF];
      result += kDigits[c & 0xF];
    } else {
      result += c;
    }
  }
  return result;
}

std::wstring chainText(const std::vector<std::wstring>& chain) {
  std::wstring text;
  for (const std::wstring& name : chain) {
    if (!text.empty()) text += L" -> ";
    text += shown(name);
  }
  return text;
}

const wchar_t kDelayedNote[] = L", delay-loaded: the module loads, the first call into it fails";

}  // namespace

bool isApiSetName(std::string_view dll) {
  return startsWithFolded(dll, "api-ms-win-") || startsWithFolded(dll, "ext-ms-");
}

// Any dot counts as an extension: "foo" becomes "foo.dll", while "foo.bar" and "foo." stay as they
// are.
std::optional<std::string> searchName(std::string_view dll) {
  if (dll.empty() || dll.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  std::string name(dll);
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

DependencyDiagnosis walk(std::wstring_view rootName, const Found& root, Source& source, const Limits& limits) {
  // Checked before a Walker is built, because its constructor reads through the view.
  if (!root.view || root.view->status != ModuleImage::kValidImage) {
    DependencyDiagnosis d;
    d.error = 193;  // ERROR_BAD_EXE_FORMAT
    return d;
  }
  return Walker(root, rootName, source, limits).run();
}

// Gives one line per finding, joined without a trailing line break. The text is empty when there
// is no error, no finding and the walk was complete.
std::wstring describe(const DependencyDiagnosis& d) {
  std::vector<std::wstring> lines;
  if (d.error == 193)
    lines.push_back(L"the file is not a module (error 193)");
  else if (d.error != 0)
    lines.push_back(L"the module could not be read (error " + std::to_wstring(d.error) + L")");
  for (const MissingDependency& m : d.missingModules) {
    std::wstring text;
    switch (m.reason) {
      case MissingDependency::Reason::kNotFound: text = L"missing DLL: " + shown(m.name); break;
      case MissingDependency::Reason::kNotAModule:
        text = L"unusable DLL: " + shown(m.name) + L" at " + shown(m.file);
        break;
      case MissingDependency::Reason::kNotAPlainName:
        text = L"DLL named with a folder, not followed: " + shown(m.name);
        break;
    }
    text += L" (" + chainText(m.chain) + L")";
    if (m.delayed) text += kDelayedNote;
    if (m.besideModule) text += L"; a file of that name lies beside the module, where its dependencies are not searched";
    lines.push_back(std::move(text));
  }
  for (const MissingImport& m : d.missingImports) {
    std::wstring text = m.byOrdinal ? L"missing ordinal: " + shown(m.dll) + L" #" + std::to_wstring(m.ordinal)
                                           : L"missing function: " + shown(m.dll) + L"!" + shown(widen(m.function));
    text += L" (" + chainText(m.chain) + L")";
    if (m.delayed) text += kDelayedNote;
    lines.push_back(std::move(text));
  }
  if (!d.complete) lines.push_back(L"the walk stopped at a bound: more may be missing");
  std::wstring text;
  for (const std::wstring& l : lines) {
    if (!text.empty()) text += L'\n';
    text += l;
  }
  return text;
}

}  // namespace Tessmark::Meridox::PAL::ModuleDependencies
