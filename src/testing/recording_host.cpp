// The recording plug-in loader host.
#include <cstdarg>
#include <cstdio>

#include "pal/testing.h"

namespace Tessmark::Meridox::PAL::Testing {

std::wstring RecordingLoaderHost::Message::text() const {
  std::wstring out = std::to_wstring(id);
  for (const Argument& argument : arguments) {
    out += L' ';
    if (const auto* wide = std::get_if<std::wstring>(&argument)) out += *wide;
    else if (const auto* narrow = std::get_if<std::string>(&argument)) out += std::wstring(narrow->begin(), narrow->end());
    else if (const auto* number = std::get_if<int>(&argument)) out += std::to_wstring(*number);
    else out += std::to_wstring(std::get<unsigned>(argument));
  }
  return out;
}

std::vector<std::wstring> RecordingLoaderHost::messageTexts() const {
  std::vector<std::wstring> texts;
  for (const Message& message : messages) texts.push_back(message.text());
  return texts;
}

void RecordingLoaderHost::reportMessage(int id, ...) {
  va_list args;
  va_start(args, id);
  Message message;
  message.id = id;
  auto wide = [&] {
    const wchar_t* text = va_arg(args, const wchar_t*);
    message.arguments.emplace_back(std::wstring(text ? text : L""));
  };
  auto number = [&] { message.arguments.emplace_back(va_arg(args, unsigned)); };
  // The arguments each message carries, as the loader's interface lists them.
  switch (id) {
    case 7634: number(); number(); break;
    case 7635: number(); wide(); break;
    case 7637: wide(); message.arguments.emplace_back(va_arg(args, int)); wide(); break;
    case 7638: {
      const char* symbol = va_arg(args, const char*);
      message.arguments.emplace_back(std::string(symbol ? symbol : ""));
      wide();
      break;
    }
    case 7642: wide(); wide(); wide(); break;
    case 7643: wide(); wide(); wide(); wide(); break;
    case 7644: wide(); wide(); break;
    default: wide(); break;
  }
  va_end(args);
  if (echo) {
    std::printf("message %ls\n", message.text().c_str());
    std::fflush(stdout);
  }
  messages.push_back(std::move(message));
}

bool RecordingLoaderHost::approveLoad(const wchar_t*) {
  calls.push_back("approveLoad");
  return approve;
}

bool RecordingLoaderHost::acceptToolsetMismatch(const wchar_t*) {
  calls.push_back("acceptToolsetMismatch");
  return acceptToolset;
}

void RecordingLoaderHost::notifyLoading() { calls.push_back("notifyLoading"); }

bool RecordingLoaderHost::checkBeforeLoad(const void* view, const wchar_t*, void* alreadyLoaded, bool qmz,
                                          const wchar_t* copy, bool kind3, bool, int* status, int refuse,
                                          int fatal) {
  calls.push_back("checkBeforeLoad");
  checkView = view;
  checkAlreadyLoaded = alreadyLoaded;
  checkQmz = qmz;
  checkKind3 = kind3;
  identityCopy = copy ? copy : L"";
  refuseCode = refuse;
  fatalCode = fatal;
  if (statusToSet && status) *status = *statusToSet;
  return favoured;
}

int RecordingLoaderHost::decideLoad(const wchar_t*, int moduleKind, const void*, void*) {
  calls.push_back("decideLoad");
  kindPassed = moduleKind;
  return decision;
}

int RecordingLoaderHost::hostKind() {
  calls.push_back("hostKind");
  return kind;
}

const wchar_t* RecordingLoaderHost::hostIdentity() { return identity; }

}  // namespace Tessmark::Meridox::PAL::Testing
