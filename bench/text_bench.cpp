// Text conversions and comparison, each against the direct Win32 call that does the same work
// into a string of the same size. Each case runs as "<case>/lib" and "<case>/win32". Run with
// --benchmark_enable_random_interleaving=true (tools/bench does): in registration order the
// first of each pair runs on a colder heap and reads up to 30% slower.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "pal/string.h"

namespace {

namespace UnicodeConvert = Tessmark::Meridox::PAL::UnicodeConvert;
namespace String = Tessmark::Meridox::PAL::String;

// Builds the sample texts, converts them between UTF-8 and UTF-16 and compares two paths without
// regard to case. One index selects a sample throughout: the switch here, the names in
// kSampleNames and the registration loop must agree on its order. The UTF-8 input of the decoding
// cases is made with the library's own encoder before timing, so both twins decode the same bytes.
// Output strings live outside the timed loops, so their capacity can be reused.
std::wstring sampleWide(int which) {
  switch (which) {
    case 0:
      return L"C:\\Projects\\Tower\\Drawings\\Level-03.dwg";  // 40 characters
    case 1: {
      std::wstring ascii;
      while (ascii.size() < 4096) ascii += L"The quick brown fox jumps over the lazy dog. ";
      // The sentence has 45 characters, so 92 copies make 4140 and the excess is cut to give
      // exactly 4096.
      ascii.resize(4096);
      return ascii;
    }
    default: {
      std::wstring mixed;
      while (mixed.size() < 4096) mixed += L"\u56F3\u9762 plan \u65E5\u672C\u8A9E \uC11C\uC6B8 ";
      // Each of these characters takes one UTF-16 unit, so the cut cannot split a surrogate pair.
      // A repeat is 15 units but 29 UTF-8 bytes, and the 4096 units encode to 7920 bytes.
      mixed.resize(4096);
      return mixed;
    }
  }
}

std::string sampleUtf8(int which) {
  std::string out;
  UnicodeConvert::wideCharToUtf8(sampleWide(which).c_str(), out);
  return out;
}

const char* const kSampleNames[] = {"path40", "ascii4k", "cjk4k"};

void BM_utf8ToWideChar(benchmark::State& state, int which) {
  const std::string text = sampleUtf8(which);
  std::wstring out;
  for (auto _ : state) {
    UnicodeConvert::utf8ToWideChar(text.c_str(), out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_MultiByteToWideChar(benchmark::State& state, int which) {
  const std::string text = sampleUtf8(which);
  std::wstring out;
  for (auto _ : state) {
    // Emptying the string first makes resize() fill the whole length with zeros on every pass
    // instead of only the part that grew.
    out.clear();
    // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count plus a terminator is
    // always enough.
    out.resize(std::strlen(text.c_str()) + 1);
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()));
    // A length of -1 makes the result include the terminator, hence n - 1. A result of 0 means
    // failure and leaves an empty string.
    out.resize(n > 0 ? n - 1 : 0);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_wideCharToUtf8(benchmark::State& state, int which) {
  const std::wstring text = sampleWide(which);
  std::string out;
  for (auto _ : state) {
    UnicodeConvert::wideCharToUtf8(text.c_str(), out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_WideCharToMultiByte(benchmark::State& state, int which) {
  const std::wstring text = sampleWide(which);
  std::string out;
  for (auto _ : state) {
    out.clear();
    // Six bytes per unit is more than UTF-8 needs, which is at most three. For 4096 units the
    // buffer is 24,582 bytes, all zeroed on each pass.
    out.resize(std::wcslen(text.c_str()) * 6 + 6);
    // The last two arguments, a default character and its flag, must be null for CP_UTF8 or the
    // call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? n - 1 : 0);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_compareString(benchmark::State& state) {
  const MxLocale locale(L"en", L"US");
  const std::wstring a = L"C:\\Projects\\Tower\\Drawings\\Level-03.dwg";
  // Differs from the first path only in case, so no early mismatch can end a comparison that
  // ignores case.
  const std::wstring b = L"c:\\projects\\tower\\drawings\\level-03.DWG";
  for (auto _ : state) benchmark::DoNotOptimize(String::compareString(locale, a.c_str(), b.c_str(), 1));
}

void BM_CompareStringEx(benchmark::State& state) {
  const std::wstring a = L"C:\\Projects\\Tower\\Drawings\\Level-03.dwg";
  const std::wstring b = L"c:\\projects\\tower\\drawings\\level-03.DWG";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CompareStringEx(L"en-US", NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1, nullptr, nullptr, 0));
}

const bool registered = [] {
  // Registers four conversions for each sample, twelve in all, with the index passed on as the
  // second argument of the case.
  for (int which = 0; which < 3; ++which) {
    const std::string sample = kSampleNames[which];
    benchmark::RegisterBenchmark(("utf8ToWideChar/" + sample + "/lib").c_str(), BM_utf8ToWideChar, which);
    benchmark::RegisterBenchmark(("utf8ToWideChar/" + sample + "/win32").c_str(), BM_MultiByteToWideChar, which);
    benchmark::RegisterBenchmark(("wideCharToUtf8/" + sample + "/lib").c_str(), BM_wideCharToUtf8, which);
    benchmark::RegisterBenchmark(("wideCharToUtf8/" + sample + "/win32").c_str(), BM_WideCharToMultiByte, which);
  }
  benchmark::RegisterBenchmark("compareString/lib", BM_compareString);
  benchmark::RegisterBenchmark("compareString/win32", BM_CompareStringEx);
  return true;
}();

}  // namespace
