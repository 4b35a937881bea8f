// The command line's switches, and the boxes of a quiet run.
#include "update/opzioni.h"

#include <utility>

namespace aggiorna {
namespace {

// Only ASCII A–Z are lowered. Any other byte, UTF-8 included, is kept, so "/QUIET" matches and a
// non-ASCII letter does not.
std::string Minuscolo(std::string_view testo) {
    std::string out(testo);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void Rifiuta(Opzioni& opzioni, const std::string& argomento, const char* perche) {
    // Only the first refused argument is kept, with its reason. Later refusals still leave the run
    // refused but are not recorded.
    if (!opzioni.rifiutato.empty()) return;
    // An empty argument ("" on the command line) is still named, so that the log shows it.
    opzioni.rifiutato = argomento.empty() ? std::string("\"\"") : argomento;
    opzioni.perche = perche;
}

}  // namespace

Opzioni LeggiOpzioni(const std::vector<std::string>& argomenti, Convenzione convenzione) {
    Opzioni opzioni;
    bool visto_log = false;
    for (const std::string& argomento : argomenti) {
        std::string_view nome = argomento;
        std::string confronto;
        if (convenzione == Convenzione::windows) {
            // On Windows a single "/" or "-" starts a switch. "--quiet" thus leaves "-quiet" to
            // compare and is refused as unknown.
            if (nome.empty() || (nome[0] != '/' && nome[0] != '-')) {
                Rifiuta(opzioni, argomento, "not a switch");
                continue;
            }
            nome.remove_prefix(1);
            // The lowered copy is used only to compare. The log file below is cut from `nome`, so
            // its path keeps its case.
            confronto = Minuscolo(nome);
        } else {
            if (!nome.starts_with("--")) {
                Rifiuta(opzioni, argomento, "not a switch");
                continue;
            }
            nome.remove_prefix(2);
            confronto = std::string(nome);
        }
        const bool windows = convenzione == Convenzione::windows;
        if (confronto == "quiet") {
            opzioni.silenzioso = true;
        } else if (windows ? confronto == "?" : confronto == "help") {
            // A second help request is refused, yet `aiuto` stays set.
            if (opzioni.aiuto) Rifiuta(opzioni, argomento, "given twice");
            opzioni.aiuto = true;
        } else if (confronto.starts_with("log=")) {
            // The switch name has four characters, so the file starts right after "log=".
            // "/LOG=C:\x.txt" gives "C:\x.txt".
            const std::string file(nome.substr(4));
            if (file.empty()) {
                Rifiuta(opzioni, argomento, "no file named");
            } else if (visto_log) {
                Rifiuta(opzioni, argomento, "a second log file");
            } else {
                visto_log = true;
                opzioni.log = file;
            }
        } else {
            // A refusal does not stop the loop. A later "/quiet" still sets `silenzioso`.
            Rifiuta(opzioni, argomento, "unknown switch");
        }
    }
    return opzioni;
}

int ScatoleSilenziose::message_box(std::string_view, std::uint32_t style, std::string_view) {
    if (style != box_style::confirmation) {
        diario_.Riga("  not shown: quiet run");
        return box_answer::ok;
    }
    // `std::exchange` clears the permission as it reads it, so one Consenti answers exactly one
    // confirmation with OK. The next one gets Cancel unless Consenti is called again.
    if (!std::exchange(consentita_, false)) {
        diario_.Riga("  not shown: quiet run, and nothing checked for it: taken as Cancel");
        return box_answer::cancel;
    }
    diario_.Riga("  not shown: quiet run, taken as OK after its check");
    return box_answer::ok;
}

}  // namespace aggiorna
