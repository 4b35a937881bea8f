// The execution level a program file's own manifest asks for: a host whose manifest asks for
// administrator rights always runs elevated, and reads the real files.
#pragma once

#include <string>
#include <string_view>

namespace aggiorna::windows {

// Whether a manifest's text asks to run as administrator: its requestedExecutionLevel element
// has level "requireAdministrator" or "highestAvailable" (for an administrator, the same).
bool manifest_asks_for_administrator(std::string_view manifest);

// Whether a manifest's text names an execution level at all (a requestedExecutionLevel element,
// "asInvoker" included): Windows never virtualizes a program whose manifest does.
bool manifest_names_execution_level(std::string_view manifest);

// The manifest of a program file (its RT_MANIFEST resource 1, as Windows reads it at start) as
// UTF-8 text; empty when it has none or the file cannot be read as a program. Loaded as data
// only: nothing of it runs.
std::string program_manifest(const std::wstring& program);

// The external manifest beside a program file ("quintrel.exe.manifest" for "quintrel.exe") as
// text; empty when there is none or it cannot be read.
std::string external_manifest(const std::wstring& program);

// Whether a program file is a 64-bit program (GetBinaryTypeW): Windows never virtualizes one.
bool is_64_bit_program(const std::wstring& program);

}  // namespace aggiorna::windows
