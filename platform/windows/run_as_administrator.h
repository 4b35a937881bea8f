// Whether Windows runs a host virtualized: only the host's own program file counts (not an
// uninstaller or a helper beside it), with its compatibility setting "Run this program as an
// administrator", the shortcuts that start it, its manifest and its type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/shortcuts.h"

namespace aggiorna::windows {

// Whether the data of a compatibility layers value asks for the program to run as administrator:
// one of its blank-separated words is RUNASADMIN ("~ RUNASADMIN WINXPSP3"), in any case.
bool layers_ask_for_administrator(std::wstring_view layers);

// The host's own program files in `folder`: the targets of App Paths entries that stand directly
// in it (version 3.0's "quintrel.exe"); where there is none, the programs that the shortcuts start
// from it, but uninstallers ("unins000.exe", "Uninstall.exe"). Each once.
std::vector<std::wstring> host_programs_in(const std::wstring& folder, const std::vector<std::wstring>& app_paths,
                                           const std::vector<Shortcut>& shortcuts);

// What decides how Windows starts one program file.
struct ProgramFacts {
    bool layers_run_as_administrator = false;    // its compatibility setting asks for it
    bool shortcut_run_as_administrator = false;  // a shortcut that starts it is set so
    bool is_64_bit = false;
    std::string manifest;           // embedded (resource 1 of RT_MANIFEST)
    std::string external_manifest;  // "<program>.manifest" beside it
};
enum class HostStart {
    virtualized,           // a legacy 32-bit program run by a standard user: it reads the VirtualStore
    run_as_administrator,  // elevated, however it is started: it reads the real files
    not_virtualized,       // run as the user, but never virtualized: it reads the real files too
};
// Run as administrator when one of the host's programs is set so (compatibility setting,
// shortcut, or a manifest asking "requireAdministrator" or "highestAvailable"); else never
// virtualized when one is 64-bit or its manifest, embedded or external, names any execution
// level ("asInvoker" included); else virtualized. No program known: virtualized.
HostStart decide_host_start(const std::vector<ProgramFacts>& programs);

// The App Paths entries' programs (HKEY_LOCAL_MACHINE in both views, HKEY_CURRENT_USER), as
// stored, variables expanded and quotation marks taken off.
std::vector<std::wstring> app_paths_programs();

// The facts of `program` as Windows has them: its Layers values in HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE (both views), `shortcuts`, its manifests, its type.
ProgramFacts program_facts(const std::wstring& program, const std::vector<Shortcut>& shortcuts);

// How Windows starts the host installed in `folder`, from its own program files. Never throws.
HostStart host_start(const std::string& folder);

// The two questions of the file backend.
bool host_set_to_run_as_administrator(const std::string& folder);
bool host_never_virtualized(const std::string& folder);

}  // namespace aggiorna::windows
