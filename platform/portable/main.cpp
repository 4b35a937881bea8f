// Entry point of the portable build: the core over a Wine prefix, the terminal and POSIX files.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable/components.h"
#include "platform/portable/files.h"
#include "platform/portable/locale.h"
#include "platform/portable/message_boxes.h"
#include "platform/portable/prefix.h"
#include "platform/portable/process.h"
#include "platform/portable/registry.h"
#include "platform/portable/run_log.h"
#include "platform/portable/shell.h"
#include "update/aggiornamento.h"
#include "update/esito.h"
#include "update/messaggi.h"

int main(int argc, char** argv) {
    using namespace aggiorna;
    using namespace aggiorna::portable;

    // A closed terminal or pipe makes writes fail (the boxes then close) instead of ending the run
    // silently between two steps.
    std::signal(SIGPIPE, SIG_IGN);
    TerminalMessageBoxes boxes(std::cin, std::cout);
    std::optional<PosixProcess> process;
    std::optional<FileRunLog> log;
    try {
        const auto prefix = wine_prefix();
        process.emplace(prefix);
        log.emplace();
        WineRegistry registry(prefix);
        PosixFileSystem files(prefix);
        XdgShell shell;
        PosixLocale locale;
        PortableComponents components(prefix, boxes, UpdaterTexts{messaggi::Riuscito(), messaggi::SostituzioneFallita});
        Platform platform{registry, boxes, files, shell, locale, components, *process, *log};
        EseguiAggiornamento(platform, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                            Convenzione::posix);
    } catch (...) {
        // The run handles everything of its own; this is a failure while the platform was being
        // made. It is said, and never ends as success.
        try {
            if (!process) process.emplace(std::filesystem::path());
            FineImprevista(boxes, *process, log ? &*log : nullptr, std::current_exception());
        } catch (...) {
        }
    }
    // Only a failure of the unexpected-error message itself, or of the process's own setup, comes here.
    return esito::kImprevisto;
}
