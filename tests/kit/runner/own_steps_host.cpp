// The steps of the rows on which program of the host decides, short names, a share's permissions
// and a junction in the user's VirtualStore: program files with a manifest of their own, the App
// Paths value in short form, the log's lines, a junction made and checked.
#include <lmerr.h>

#include <memory>
#include <stdexcept>

#include "dacl.h"
#include "launch.h"
#include "platform/windows/handles.h"
#include "platform/windows/text.h"
#include "run_logs.h"
#include "scenarios.h"
#include "share.h"
#include "system_state.h"

namespace kit {
namespace {

using aggiorna::windows::ScopedHandle;
using aggiorna::windows::to_utf8;

Scenario* row_named(std::vector<Scenario>& all, const std::string& name) {
    for (Scenario& s : all) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// A program file at `to`: the kit's holder, carrying `level` in its own manifest (resource 1 of
// RT_MANIFEST), as a host's or an uninstaller's build carries it.
void program_asking(const std::wstring& holder, const std::wstring& to, const char* level) {
    if (!CopyFileW(holder.c_str(), to.c_str(), FALSE)) throw std::runtime_error("cannot copy the holder to " + to_utf8(to));
    const std::string manifest =
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1" )"
                    R"(manifestVersion="1.0"><trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security>)"
                    R"(<requestedPrivileges><requestedExecutionLevel level=")") +
        level + R"(" uiAccess="false"/></requestedPrivileges></security></trustInfo></assembly>)";
    const HANDLE update = BeginUpdateResourceW(to.c_str(), FALSE);
    if (update == nullptr ||
        !UpdateResourceW(update, RT_MANIFEST, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         const_cast<char*>(manifest.data()), static_cast<DWORD>(manifest.size())) ||
        !EndUpdateResourceW(update, FALSE)) {
        throw std::runtime_error("cannot give " + to_utf8(to) + " its manifest");
    }
}

// The newest run log of the program, whole.
std::string newest_run_log(const Places& p) {
    const std::vector<std::wstring> logs = run_logs_in(p.run_logs);
    return logs.empty() ? std::string() : read_file(p.run_logs + L"\\" + logs.back()).value_or("");
}

std::wstring short_form(const std::wstring& path) {
    wchar_t found[MAX_PATH + 1] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), found, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(found, length);
}

// Runs cmd.exe's own command (mklink /J makes a junction) and waits for it.
bool command(const std::wstring& arguments, const std::wstring& folder) {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return false;
    const Started started = start(std::wstring(system, length) + L"\\cmd.exe", L"/c " + arguments, folder);
    if (started.process == nullptr) return false;
    const ScopedHandle owned(started.process);
    DWORD status = 1;
    return WaitForSingleObject(started.process, 30000) == WAIT_OBJECT_0 && GetExitCodeProcess(started.process, &status) &&
           status == 0;
}

}  // namespace

void add_host_program_steps(std::vector<Scenario>& all) {
    if (Scenario* s = row_named(all, "disinstallatore_come_amministratore")) {
        s->before = [](Scenario& self, const Places& p) {
            program_asking(p.test + L"\\e2e_holder.exe", self.folder30 + L"\\unins000.exe", "requireAdministrator");
        };
    }
    if (Scenario* s = row_named(all, "host_asinvoker")) {
        s->before = [](Scenario& self, const Places& p) {
            program_asking(p.test + L"\\e2e_holder.exe", self.folder30 + L"\\quintrel.exe", "asInvoker");
        };
    }
    if (Scenario* s = row_named(all, "nome_corto_30")) {
        s->before = [](Scenario& self, const Places& p) {
            const std::wstring program = self.folder30 + L"\\quintrel.exe";
            const std::wstring short_program = short_form(program);
            if (short_program.empty() || short_program == program) {
                throw NotRun{"the volume gives " + to_utf8(program) + " no short name (8.3 names off)"};
            }
            set_string(HKEY_LOCAL_MACHINE, kAppPath, L"", short_program, KEY_WOW64_32KEY);
            // The log names the real archive as stored, the virtual copy under its long names.
            const std::wstring short_folder = short_program.substr(0, short_program.find_last_of(L'\\'));
            self.landed = {short_folder + L"\\Estr.bin", p.virtual_copy(self.folder30 + L"\\Estr.bin")};
        };
    }
    if (Scenario* s = row_named(all, "condivisione_modifica_permessi_propri")) {
        s->before = [](Scenario& self, const Places&) {
            grant_users_modify(self.folder30);
            grant_everyone(self.folder30 + L"\\Estr.bin");
            const DWORD status = make_share(kShareName, self.folder30);
            if (status == NERR_ServerNotStarted) throw NotRun{"the Server service is not running: no folder can be shared"};
            if (status != 0) {
                throw std::runtime_error("NetShareAdd of " + to_utf8(self.folder30) + " failed with " + std::to_string(status));
            }
            const std::wstring share = L"\\\\localhost\\" + std::wstring(kShareName) + L"\\";
            if (GetFileAttributesW(share.c_str()) == INVALID_FILE_ATTRIBUTES) {
                throw NotRun{"the kit's share " + to_utf8(share) + " cannot be reached"};
            }
        };
        s->after = [](const Scenario&, const Places& p) {
            std::vector<std::string> problems;
            if (newest_run_log(p).find("permissions not handed over") == std::string::npos) {
                problems.push_back("the run's log does not say that the permissions were not handed over");
            }
            if (!remove_share(kShareName)) problems.push_back("the share " + to_utf8(kShareName) + " cannot be removed");
            return problems;
        };
    }
    if (Scenario* s = row_named(all, "giunzione_nel_virtualstore")) {
        const auto target = std::make_shared<std::wstring>();
        s->before = [target](Scenario& self, const Places& p) {
            // The user's VirtualStore folder of the kit's Program Files folder, a junction to a folder
            // of the kit's holding an archive of its own where the virtual copy would be.
            const std::wstring link = p.virtual_copy(p.program_files);
            const std::wstring elsewhere = p.root + L"\\Bersaglio";
            *target = elsewhere + self.folder30.substr(p.program_files.size()) + L"\\Estr.bin";
            make_folders(target->substr(0, target->find_last_of(L'\\')));
            write_file(*target, kVecchioEstr30Virtuale);
            make_folders(link.substr(0, link.find_last_of(L'\\')));
            remove_tree(link);
            if (!command(L"mklink /J \"" + link + L"\" \"" + elsewhere + L"\"", p.test) ||
                (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                throw NotRun{"no junction could be made at " + to_utf8(link)};
            }
            if (read_file(p.virtual_copy(self.folder30 + L"\\Estr.bin")) != kVecchioEstr30Virtuale) {
                throw std::runtime_error("the junction does not lead to the planted archive");
            }
        };
        s->after = [target](const Scenario&, const Places& p) {
            std::vector<std::string> problems;
            if (read_file(*target) != kVecchioEstr30Virtuale) {
                problems.push_back("the archive behind the junction was written: " + to_utf8(*target));
            }
            if (newest_run_log(p).find("refused: ") == std::string::npos) {
                problems.push_back("the run's log does not say that the write through the junction was refused");
            }
            // The junction goes first, so that nothing removes what it leads to through it.
            RemoveDirectoryW(p.virtual_copy(p.program_files).c_str());
            remove_tree(p.root + L"\\Bersaglio");
            return problems;
        };
    }
}

}  // namespace kit
