// Names and access rights of the named inter-process objects.
#pragma once

#include <windows.h>

#include <string_view>

namespace Tessmark::Meridox::PAL::IPC::Detail {

// The objects live as files in one folder: a name must stay a single plain file name there.
inline bool isValidObjectName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Security attributes that grant full access to the current user and the system account
// only; built once. Null when the process token cannot be read (the objects are then not
// made: wider default rights are never used instead).
SECURITY_ATTRIBUTES* objectSecurity();

}  // namespace Tessmark::Meridox::PAL::IPC::Detail
