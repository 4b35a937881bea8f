// The program's entry point on Windows: hardened start, COM apartment, the update run.
#include <optional>

#include "platform/platform.h"
#include "platform/windows/components.h"
#include "platform/windows/dll_search.h"
#include "platform/windows/files.h"
#include "platform/windows/locale.h"
#include "platform/windows/message_boxes.h"
#include "platform/windows/process.h"
#include "platform/windows/registry.h"
#include "platform/windows/run_log.h"
#include "platform/windows/shell.h"
#include "platform/windows/text.h"
#include "platform/windows/win.h"
#include "update/aggiornamento.h"
#include "update/esito.h"

#include <shellapi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

// The arguments after the program's name, as Windows parses the command line (quotes, spaces and
// backslashes as every program sees them), in UTF-8.
std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // A command line that cannot be read is refused, never taken for none: a quiet run must not
    // become one that waits on boxes.
    if (argv == nullptr) return {std::string()};
    for (int i = 1; i < count; ++i) arguments.push_back(aggiorna::windows::to_utf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

}  // namespace

// The standard library's default end for an exception nobody catches writes its demangled type to
// standard error, which a program without a console does not have, and brings the demangler (about
// 48 KiB) into the program. The run catches everything itself; should anything still get here, the
// process ends as that handler would end it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    aggiorna::windows::restrict_dll_search();
    const bool com_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    aggiorna::windows::WindowsProcess process;
    aggiorna::windows::WindowsMessageBoxes boxes;
    std::optional<aggiorna::windows::FileRunLog> log;
    try {
        log.emplace();
        aggiorna::windows::WindowsRegistry registry;
        aggiorna::windows::WindowsFileSystem files;
        aggiorna::windows::WindowsShell shell;
        aggiorna::windows::WindowsLocale locale;
        aggiorna::windows::WindowsComponents components;
        aggiorna::Platform platform{registry, boxes, files, shell, locale, components, process, *log};
        aggiorna::EseguiAggiornamento(platform, command_line_arguments(), aggiorna::Convenzione::windows);
    } catch (...) {
        // The run handles everything of its own; this is a failure while the platform was being
        // made, after unwinding has released every component object. It is said, and never ends
        // as success.
        try {
            aggiorna::FineImprevista(boxes, process, log ? &*log : nullptr, std::current_exception());
        } catch (...) {
        }
    }
    // The run ends the process itself (WindowsProcess, apartment left open); only a failure of the
    // unexpected-error message itself comes here.
    if (com_initialized) CoUninitialize();
    ExitProcess(aggiorna::esito::kImprevisto);
}
