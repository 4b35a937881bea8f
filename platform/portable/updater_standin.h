// The program's own stand-in for the outside update component, for machines without it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace aggiorna::portable {

// The stand-in's two boxes, worded by the program: success, and the archive not replaced in a
// folder (given as the host stored it).
struct UpdaterTexts {
    std::string success;
    std::function<std::string(const std::string& folder)> not_replaced;
};

// Completes a version 4 update the way the outside component leaves the host folder: the new
// archive "Estr.bi_" takes the place of "Estr.bin" in one rename, "bl.bin" stays where the copy
// put it, and the user is told the outcome in a box of its own. While another process holds
// "Estr.bin" open (the host running) it replaces nothing and throws Error(75), as the real
// component fails, so that the run shows the in-use message. An archive it could not replace is
// said in its box and then thrown as Error(70), so that the run knows the update failed too.
class ComponenteAggiornamentoSostitutivo : public ComponenteAggiornamento {
public:
    ComponenteAggiornamentoSostitutivo(std::filesystem::path prefix, MessageBoxes& boxes, UpdaterTexts texts)
        : prefix_(std::move(prefix)), boxes_(boxes), texts_(std::move(texts)) {}

    // `cartella` is the version 4 folder as the host stored it (a trailing backslash allowed).
    void CompletaAggiornamento(const std::string& cartella) override;

private:
    std::filesystem::path prefix_;
    MessageBoxes& boxes_;
    UpdaterTexts texts_;
};

}  // namespace aggiorna::portable
