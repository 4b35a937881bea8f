// How Windows starts a host: its program files from App Paths (RegEnumKeyExW) and shortcuts,
// their compatibility layers (RegEnumValueW), manifests and type.
#include "platform/windows/run_as_administrator.h"

#include <algorithm>
#include <vector>

#include "platform/windows/handles.h"
#include "platform/windows/paths.h"
#include "platform/windows/program_manifest.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"

namespace aggiorna::windows {
namespace {

constexpr const wchar_t* kLayers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr const wchar_t* kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";

bool same_path(std::wstring_view a, std::wstring_view b) { return lies_in(a, b) && lies_in(b, a); }

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view start) {
    return text.size() >= start.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(start.size()), start.data(),
                                static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
}

bool is_uninstaller(std::wstring_view program) {
    const std::size_t separator = program.find_last_of(L"\\/");
    const std::wstring_view name = separator == std::wstring_view::npos ? program : program.substr(separator + 1);
    return starts_with_ignoring_case(name, L"unins") || starts_with_ignoring_case(name, L"uninst");
}

// Whether any value of the Layers key of `root`, in the view `view`, names `program` and asks for
// administrator rights.
bool layers_key_asks(HKEY root, REGSAM view, const std::wstring& program) {
    ScopedKey owned;
    if (RegOpenKeyExW(root, kLayers, 0, KEY_QUERY_VALUE | view, owned.put()) != ERROR_SUCCESS) return false;
    const HKEY key = owned.get();
    bool asks = false;
    std::vector<wchar_t> name(32768);
    std::vector<BYTE> data(8192);
    for (DWORD index = 0; !asks; ++index) {
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
        DWORD type = 0;
        const LONG status =
            RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        const std::wstring_view layers(reinterpret_cast<const wchar_t*>(data.data()), data_size / sizeof(wchar_t));
        asks = layers_ask_for_administrator(layers.substr(0, layers.find(L'\0'))) &&
               same_path(std::wstring(name.data(), name_length), program);
    }
    return asks;
}

// The default value of each subkey of App Paths under `root` in `view`.
void app_paths_of(HKEY root, REGSAM view, std::vector<std::wstring>& programs) {
    ScopedKey owned;
    if (RegOpenKeyExW(root, kAppPaths, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | view, owned.put()) != ERROR_SUCCESS) {
        return;
    }
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        const LONG status = RegEnumKeyExW(owned.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        ScopedKey entry;
        if (RegOpenKeyExW(owned.get(), name, 0, KEY_QUERY_VALUE | view, entry.put()) != ERROR_SUCCESS) continue;
        std::vector<wchar_t> value(32768);
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, with its variables expanded.
        if (RegGetValueW(entry.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
            continue;
        }
        std::wstring program(value.data());
        if (program.size() >= 2 && program.front() == L'"') {
            const std::size_t close = program.find(L'"', 1);
            program = program.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        }
        if (!program.empty()) programs.push_back(std::move(program));
    }
}

}  // namespace

bool layers_ask_for_administrator(std::wstring_view layers) {
    constexpr std::wstring_view kWord = L"RUNASADMIN";
    std::size_t at = 0;
    while (at < layers.size()) {
        const std::size_t start = layers.find_first_not_of(L" \t", at);
        if (start == std::wstring_view::npos) break;
        const std::size_t end = std::min(layers.find_first_of(L" \t", start), layers.size());
        const std::wstring_view word = layers.substr(start, end - start);
        if (CompareStringOrdinal(word.data(), static_cast<int>(word.size()), kWord.data(),
                                 static_cast<int>(kWord.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
        at = end;
    }
    return false;
}

std::vector<std::wstring> host_programs_in(const std::wstring& folder, const std::vector<std::wstring>& app_paths,
                                           const std::vector<Shortcut>& shortcuts) {
    std::vector<std::wstring> programs;
    const auto add = [&](const std::wstring& program) {
        if (!same_path(folder_of(program), folder) || is_uninstaller(program)) return;
        if (std::none_of(programs.begin(), programs.end(), [&](const std::wstring& p) { return same_path(p, program); })) {
            programs.push_back(program);
        }
    };
    for (const std::wstring& program : app_paths) add(program);
    if (!programs.empty()) return programs;
    for (const Shortcut& shortcut : shortcuts) add(shortcut.target);
    return programs;
}

HostStart decide_host_start(const std::vector<ProgramFacts>& programs) {
    for (const ProgramFacts& p : programs) {
        if (p.layers_run_as_administrator || p.shortcut_run_as_administrator ||
            manifest_asks_for_administrator(p.manifest) || manifest_asks_for_administrator(p.external_manifest)) {
            return HostStart::run_as_administrator;
        }
    }
    for (const ProgramFacts& p : programs) {
        if (p.is_64_bit || manifest_names_execution_level(p.manifest) ||
            manifest_names_execution_level(p.external_manifest)) {
            return HostStart::not_virtualized;
        }
    }
    return HostStart::virtualized;
}

std::vector<std::wstring> app_paths_programs() try {
    std::vector<std::wstring> programs;
    app_paths_of(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, programs);
    app_paths_of(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, programs);
    app_paths_of(HKEY_CURRENT_USER, 0, programs);
    return programs;
} catch (...) {
    return {};
}

ProgramFacts program_facts(const std::wstring& program, const std::vector<Shortcut>& shortcuts) {
    ProgramFacts facts;
    // The user's own settings, and those for all users, which a 32-bit program finds in either
    // view depending on the tool that wrote them.
    facts.layers_run_as_administrator = layers_key_asks(HKEY_CURRENT_USER, 0, program) ||
                                        layers_key_asks(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, program) ||
                                        layers_key_asks(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, program);
    facts.shortcut_run_as_administrator = std::any_of(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) {
        return (s.flags & SLDF_RUNAS_USER) != 0 && same_path(s.target, program);
    });
    facts.is_64_bit = is_64_bit_program(program);
    facts.manifest = program_manifest(program);
    facts.external_manifest = external_manifest(program);
    return facts;
}

HostStart host_start(const std::string& folder) try {
    const std::vector<Shortcut> shortcuts = find_shortcuts(shortcut_places());
    std::vector<ProgramFacts> facts;
    for (const std::wstring& program : host_programs_in(to_wide_lossy(folder), app_paths_programs(), shortcuts)) {
        facts.push_back(program_facts(program, shortcuts));
    }
    return decide_host_start(facts);
} catch (...) {
    return HostStart::virtualized;
}

bool host_set_to_run_as_administrator(const std::string& folder) {
    return host_start(folder) == HostStart::run_as_administrator;
}

bool host_never_virtualized(const std::string& folder) { return host_start(folder) == HostStart::not_virtualized; }

}  // namespace aggiorna::windows
