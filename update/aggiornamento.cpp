// The update run: finds the hosts, asks per version, copies the new archive and reports.
#include "update/aggiornamento.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "settings/impostazioni.h"
#include "update/consegna.h"
#include "update/diario.h"
#include "update/esito.h"
#include "update/gestore_errori.h"
#include "update/messaggi.h"
#include "update/opzioni.h"
#include "update/passo_impostazioni.h"

namespace aggiorna {
namespace {

using namespace messaggi;
static_assert(esito::kImpostazioni == kEsitoFileImpostazioni);

std::string SiNo(const std::optional<bool>& valore) {
    return !valore ? "(not on this system)" : *valore ? "yes" : "no";
}

// The platform's end of the process, with the end and its exit code written to the log first,
// whichever step ends the run (the settings file's messages included).
class ProcessoConDiario final : public Process {
public:
    ProcessoConDiario(Process& processo, Diario& diario) : processo_(processo), diario_(diario) {}
    bool claim_single_run() override { return processo_.claim_single_run(); }
    RunFacts facts() override { return processo_.facts(); }
    std::vector<std::string> programs_running_from(const std::string& cartella) override {
        return processo_.programs_running_from(cartella);
    }
    [[noreturn]] void end_process(int codice) override {
        in_corso_ = true;
        diario_.Riga("end: exit code " + std::to_string(codice) + " (" + esito::Significato(codice) + ")");
        processo_.end_process(codice);
        std::abort();  // not reached: the platform ends the process
    }
    // The end of the process was asked for (what unwinds from there is the platform's own way out).
    bool in_corso() const { return in_corso_; }

private:
    Process& processo_;
    Diario& diario_;
    bool in_corso_ = false;
};

// What escaped, for the log.
std::string Descrizione(const std::exception_ptr& fallito) {
    try {
        std::rethrow_exception(fallito);
    } catch (const Error& e) {
        return "run-time error " + std::to_string(e.code()) + " (" + e.what() + ")";
    } catch (const std::exception& e) {
        return std::string("an exception: ") + e.what();
    } catch (...) {
        return "an exception of no standard type";
    }
}

// Anything the run could not handle: written to the log, said to the user, and the run's own exit code.
[[noreturn]] void FineImprevista(Diario& diario, MessageBoxes& scatole, Process& processo, RunLog& log,
                                 const std::exception_ptr& fallito) {
    diario.Riga("unexpected failure: " + Descrizione(fallito));
    try {
        scatole.message_box(messaggi::Imprevisto(log.where()), box_style::error, kTitoloAggiornamento);
    } catch (...) {
        diario.Riga("the unexpected-error message could not be shown: " + Descrizione(std::current_exception()));
    }
    processo.end_process(esito::kImprevisto);
    std::abort();  // not reached: the platform ends the process
}

class Aggiornamento {
public:
    Aggiornamento(Platform& p, const std::vector<std::string>& argomenti, Convenzione convenzione)
        : diario_(p.log),
          opzioni_(LeggiOpzioni(argomenti, convenzione)),
          convenzione_(convenzione),
          argomenti_(argomenti),
          silenziose_(diario_),
          scatole_(opzioni_.silenzioso ? static_cast<MessageBoxes&>(silenziose_) : p.boxes, diario_),
          processo_(p.process, diario_),
          p_{p.registry, scatole_, p.files, p.shell, p.locale, p.components, processo_, p.log},
          gestore_(p_, diario_) {}

    [[noreturn]] void Esegui() {
        try {
            Passi();
        } catch (...) {
            if (processo_.in_corso()) throw;
            // Nothing the run could not handle ends it silently, or with success.
            const std::exception_ptr fallito = std::current_exception();
            componente_.reset();
            FineImprevista(diario_, scatole_, processo_, p_.log, fallito);
        }
    }

private:
    [[noreturn]] void Passi() {
        // The deployer's log gets the whole run, or the run does nothing: a log asked for and
        // lost would leave them without the run's story. Not opened for a command line refused
        // anyway, which is not trusted to name a file worth making.
        if (!opzioni_.log.empty() && opzioni_.rifiutato.empty() && !opzioni_.aiuto &&
            !p_.log.also_write_to(opzioni_.log)) {
            opzioni_.rifiutato = (convenzione_ == Convenzione::windows ? "/log=" : "--log=") + opzioni_.log;
            opzioni_.perche = "the log file cannot be written";
        }
        Intestazione();
        if (!p_.process.claim_single_run()) {
            // A double click: the first run is still asking or copying.
            Messaggio(GiaInCorso(), box_style::information);
            Fine(esito::kGiaInCorso);
        }
        gestore_.Esegui("creating ComponenteAggiornamento", [&] { componente_ = p_.components.create_updater(); });
        Ricerche();

        if (cartella4_.empty() && cartella30_.empty()) {
            Messaggio(NonTrovato(), box_style::error);
            Esito(esito::kNessunaVersione);
        } else if (ConsegnaCompleta()) {
            // Nothing of the version 3.0 installation is read here. A folder that is no full path
            // names no settings file of the host's.
            if (!cartella4_.empty() && PercorsoAssoluto(cartella4_)) PassoImpostazioni(p_, gestore_, cartella4_);
            if (!cartella4_.empty()) Versione4();
            if (!cartella30_.empty()) Versione30();
        }

        Rilascia();
        Fine(esito_);
    }

    int Messaggio(const std::string& testo, std::uint32_t stile) {
        return p_.boxes.message_box(testo, stile, kTitoloAggiornamento);
    }
    // The first failure of the run gives its exit code.
    void Esito(int codice) {
        if (esito_ == esito::kRiuscito) esito_ = codice;
    }
    [[noreturn]] void Fine(int codice) {
        p_.process.end_process(codice);
        std::abort();  // not reached: the platform ends the process
    }
    void Rilascia() {
        if (componente_) gestore_.Esegui("releasing ComponenteAggiornamento", [&] { componente_.reset(); });
    }

    void Intestazione() {
        fatti_ = p_.process.facts();
        diario_.Riga("Aggiorna Archivio: the log of one run");
        diario_.Riga("program: " + fatti_.program);
        diario_.Riga("system: " + fatti_.system);
        diario_.Riga("run as administrator: " + SiNo(fatti_.elevated));
        diario_.Riga("virtualized (UAC): " + SiNo(fatti_.virtualized));
        diario_.Riga("user: " + fatti_.user);
        diario_.Riga("log: " + p_.log.where());
        RigaDiComando();
        if (!gestore_.Esegui("finding the program's folder", [&] { origine_ = p_.files.executable_folder(); })) return;
        diario_.Riga("program's folder: " + Citato(origine_));
        for (const char* nome : {"Estr.bin", "bl.bin", "SHA256SUMS"}) {
            const auto fatti = p_.files.file_facts(origine_ + "\\" + nome);
            diario_.Riga(std::string("  ") + nome + ": " +
                         (!fatti             ? std::string("missing")
                          : fatti->directory ? std::string("a folder")
                          : !fatti->regular  ? std::string("not a plain file")
                                             : std::to_string(fatti->size) + " bytes, last written " + fatti->modified));
        }
    }

    // The switches, before anything of the machine is read: a refused argument ends the run here
    // with the usage, and so does the request for it.
    void RigaDiComando() {
        if (argomenti_.empty()) return;
        std::string riga = "command line:";
        for (const std::string& argomento : argomenti_) riga += " " + Citato(argomento);
        diario_.Riga(riga);
        const bool windows = convenzione_ == Convenzione::windows;
        const std::string uso = windows ? Uso("AggiornaArchivio.exe", "/", "/?") : Uso("AggiornaArchivio", "--", "--help");
        if (!opzioni_.rifiutato.empty()) {
            diario_.Riga("refused argument " + Citato(opzioni_.rifiutato) + ": " + opzioni_.perche);
            Messaggio(uso, box_style::error);
            Fine(esito::kArgomentoRifiutato);
        }
        if (opzioni_.aiuto) {
            // Asked for the usage: nothing else is done, and nothing failed.
            diario_.Riga("usage asked for: no host looked up, nothing written");
            Messaggio(uso, box_style::information);
            Fine(esito::kRiuscito);
        }
        if (!opzioni_.log.empty()) diario_.Riga("log also written to: " + Citato(opzioni_.log));
        if (opzioni_.silenzioso) {
            diario_.Riga("quiet run: no box shown, each confirmation taken only after its check");
        }
    }

    void Ricerche() {
        LetturaRegistro letto4, letto30;
        gestore_.Esegui("looking up version 4", [&] { cartella4_ = PercorsoVersione4(p_.registry, p_.locale, &letto4); });
        diario_.Riga("HKLM\\Software\\Quibex\\Quintrel! 4 \"InstallPath\" (32-bit view): " + letto4.come +
                     (letto4.come == "missing" ? "" : " " + Citato(letto4.valore)) + " -> version 4 " +
                     (cartella4_.empty() ? "not installed" : "in " + Citato(cartella4_)));
        gestore_.Esegui("looking up version 3.0",
                        [&] { cartella30_ = PercorsoVersione30(p_.registry, p_.locale, &letto30); });
        diario_.Riga("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quintrel.exe (default, "
                     "32-bit view): " + letto30.come + (letto30.come == "missing" ? "" : " " + Citato(letto30.valore)) +
                     " -> version 3.0 " + (cartella30_.empty() ? "not installed" : "in " + Citato(cartella30_)));
    }

    // Opened from inside the downloaded zip, the program is extracted alone into a temporary
    // folder, without the files it installs; an extraction or a download that failed leaves them
    // empty or cut short. That is said before anything is asked, instead of a confirmation
    // followed by failed copies, or by a host's archive replaced with nothing. A folder that
    // cannot be had is left to the copies, which report it.
    bool ConsegnaCompleta() {
        if (origine_.empty()) return true;
        std::vector<std::string> nomi = {"Estr.bin"};
        if (!cartella4_.empty()) nomi.push_back("bl.bin");
        const Consegna consegna = ControllaConsegna(p_.files, diario_, origine_, nomi);
        if (!consegna.mancanti.empty()) {
            Messaggio(Mancanti(consegna.mancanti, origine_), box_style::error);
            Esito(esito::kConsegnaMancante);
            return false;
        }
        if (!consegna.danneggiati.empty()) {
            Messaggio(Danneggiati(consegna.danneggiati, origine_), box_style::error);
            Esito(esito::kConsegnaDanneggiata);
            return false;
        }
        somme_ = consegna.somme;
        return true;
    }

    // A run that Windows virtualizes writes only the user's VirtualStore, which a host set to run
    // as administrator never reads: its update would be invisible to it, and nothing is written.
    bool OspiteAmministratore(const char* prodotto, const std::string& cartella) {
        if (p_.files.host_runs_elevated(cartella)) {
            diario_.Riga(std::string(prodotto) + ": set to run as administrator, and this run's writes there would land "
                         "in the VirtualStore");
            Messaggio(messaggi::OspiteAmministratore(prodotto), box_style::error);
        } else if (p_.files.host_not_virtualized(cartella)) {
            // Never virtualized, the host reads the real files in its protected folder.
            diario_.Riga(std::string(prodotto) + ": not virtualized (it reads the real files), and this run's writes "
                         "there would land in the VirtualStore");
            Messaggio(messaggi::CartellaProtetta(prodotto), box_style::error);
        } else {
            return false;
        }
        Esito(esito::kOspiteAmministratore);
        return true;
    }

    // What the user can do about a failed write of `file`; `consegnato`: its source was a delivered
    // file (a download not done shows there), not one of the host's.
    Rimedio RimedioPer(const Error& e, const std::string& file, bool consegnato = true) {
        if (e.side() == Side::source || e.code() == code::file_not_found) {
            return consegnato ? Rimedio::scaricamento : Rimedio::nessuno;
        }
        if (e.code() == code::disk_full) return Rimedio::spazio;
        if (e.code() == code::permission_denied && e.side() != Side::source) {
            // A share's own permissions bind an administrator too: only whoever runs the network
            // can help there. A read-only file, or a folder in its place, stays so for an
            // administrator too; the user can clear the first.
            const bool rete = p_.files.on_network(file.substr(0, file.find_last_of('\\')));
            const auto attributi = p_.files.attributes(file);
            if (attributi && (*attributi & file_attribute::directory) == 0 && (*attributi & file_attribute::readonly)) {
                return Rimedio::sola_lettura;
            }
            if ((rete || fatti_.elevated == false) && (!attributi || (*attributi & file_attribute::directory) == 0)) {
                return rete ? Rimedio::rete : Rimedio::amministratore;
            }
        }
        return Rimedio::nessuno;
    }
    std::string CopiaFallita(const std::string& consegnato, const std::string& cartella, const std::string& nome,
                             Rimedio rimedio) {
        return messaggi::CopiaFallita(prodotto_, consegnato, cartella, rimedio, p_.log.where(), nome);
    }

    // A file of the host's that the update must replace is held open: by the host (the in-use
    // message), or by other programs, which are named. Either way the run ends here.
    [[noreturn]] void Tenuto(const Error& e, const std::string& file) {
        if (e.holders().empty()) {
            diario_.Riga("held by the host: no program outside its folder named as holding it");
            gestore_.InUso();
        }
        diario_.Riga(std::string("held by ") + (e.holders_are_services() ? "services: " : "other programs: ") +
                     Elenco(e.holders()));
        Messaggio(AltriProgrammi(prodotto_, e.holders(), e.holders_are_services(), file), box_style::error);
        Fine(esito::kAltriProgrammi);
    }

    // One write into a host folder: `passo` puts what the user has as `consegnato` there as
    // `nome`. A host holding the destination open (75) stops the run, and so does another program
    // named as holding it; any other failure is reported and ends this version's update, so that
    // nothing claims or completes an update whose files did not arrive. The message names the
    // file the user has, not the name it takes in the host folder.
    template <class Passo>
    bool Scrivi(const std::string& cosa, Passo&& passo, const char* consegnato, const std::string& cartella,
                const char* nome, bool dalla_consegna = true) {
        const std::string file = cartella + "\\" + nome;
        try {
            Resoconto(cosa, passo());
            return true;
        } catch (const Error& e) {
            diario_.Riga(cosa + ": failed with code " + std::to_string(e.code()) + " (" + e.what() + ")");
            if (e.code() == code::path_file_access) Tenuto(e, file);
            // The delivered file changed or was emptied after it was checked: nothing was replaced.
            if (e.code() == code::invalid_file_format) {
                Messaggio(Danneggiati({consegnato}, origine_), box_style::error);
                Esito(esito::kConsegnaDanneggiata);
                return false;
            }
            Messaggio(CopiaFallita(consegnato, cartella, nome, RimedioPer(e, file, dalla_consegna)), box_style::error);
            Esito(esito::kCopiaFallita);
            return false;
        }
    }

    void Resoconto(const std::string& cosa, const CopyReport& resoconto) {
        if (!resoconto.landed.empty() || resoconto.bytes != 0) {
            std::string riga = cosa + ": " + std::to_string(resoconto.bytes) + " bytes";
            if (!resoconto.sha256.empty()) riga += ", SHA-256 " + resoconto.sha256;
            for (const std::string& dove : resoconto.landed) riga += ", written to " + Citato(dove);
            diario_.Riga(riga);
        } else {
            diario_.Riga(cosa + ": nothing to do");
        }
        for (const std::string& nota : resoconto.notes) diario_.Riga("  " + nota);
        if (resoconto.user_copy_unknown) {
            diario_.Riga("  the desktop user's folders could not be had: their virtual copy, if any, is not updated");
            copia_utente_ = true;
        }
    }

    bool Copia(const char* consegnato, const std::string& cartella, const char* nome) {
        const std::string da = origine_ + "\\" + consegnato;
        const std::string a = cartella + "\\" + nome;
        return Scrivi(
            "copy " + Citato(da) + " to " + Citato(a),
            [&] {
                // Without its own folder the program has no file of its own to install: a path
                // made from nothing could only name another file.
                if (origine_.empty()) throw Error(code::path_not_found, "the program's folder is unknown");
                // Nor is a folder that is not a full path the host's: Windows would take it from
                // wherever the program was started.
                if (!PercorsoAssoluto(cartella)) {
                    throw Error(code::path_not_found, "the host's folder is not a full path", Side::destination);
                }
                // The bytes installed must be those the check accepted.
                return p_.files.copy_file(da, a, somme_[consegnato]);
            },
            consegnato, cartella, nome);
    }

    // Nothing of version 4 is written unless all of it can be: the host running, another program
    // holding one of its files, or one that cannot be replaced (read-only, as installed from a
    // CD; a folder in its place) would leave it with a new bl.bin beside the old archive. The
    // message is the one the copy would give, naming the file that stands in the way.
    bool Sostituibili(const std::string& cartella) {
        for (const char* nome : {"Estr.bin", "bl.bin", "Estr.bi_"}) {
            const std::string file = cartella + "\\" + nome;
            try {
                p_.files.check_replaceable(file);
            } catch (const Error& e) {
                diario_.Riga("check of " + Citato(file) + ": cannot be replaced, code " + std::to_string(e.code()) +
                             " (" + e.what() + ")");
                if (e.code() == code::path_file_access) Tenuto(e, file);
                Messaggio(CopiaFallita(nome, cartella, nome, RimedioPer(e, file)), box_style::error);
                Esito(esito::kCopiaFallita);
                return false;
            }
        }
        diario_.Riga("check of version 4's files: all can be replaced");
        return true;
    }

    // Run as administrator with another account's password, the run could not look after the
    // copy that Windows keeps for the user at the desktop: that user is told, never shown success.
    bool CopiaUtente(const char* prodotto) {
        if (!std::exchange(copia_utente_, false)) return false;
        Messaggio(messaggi::CopiaUtente(prodotto), box_style::warning);
        Esito(esito::kCopiaUtente);
        return true;
    }

    // The confirmation of a version. A quiet run takes it as OK only after checking what it asks
    // the user to check, that no program runs from the host's folder; a running host is that
    // version's in-use ending, nothing of it written, and the other version is still updated.
    bool Confermato(const char* prodotto, const std::string& cartella) {
        // A folder that is no full path is never written to: the copy refuses it.
        if (opzioni_.silenzioso && PercorsoAssoluto(cartella)) {
            const std::vector<std::string> programmi = p_.process.programs_running_from(cartella);
            if (!programmi.empty()) {
                std::string riga = std::string(prodotto) + " is running from " + Citato(cartella) + ":";
                for (const std::string& programma : programmi) riga += " " + programma;
                diario_.Riga(riga);
                Messaggio(InUso(), box_style::error);
                Esito(esito::kInUso);
                return false;
            }
            diario_.Riga(std::string(prodotto) + ": no program running from " + Citato(cartella));
            silenziose_.Consenti();
        }
        return Messaggio(Conferma(prodotto), box_style::confirmation) == box_answer::ok;
    }

    void Versione4() {
        prodotto_ = kProdotto4;
        if (OspiteAmministratore(kProdotto4, cartella4_)) return;
        // Without its component the update cannot be completed: said now, before anything is
        // written that would stay half done.
        if (!componente_) {
            Messaggio(ComponenteMancante(), box_style::error);
            Esito(esito::kComponente);
            return;
        }
        if (!Confermato(kProdotto4, cartella4_)) return;
        if (PercorsoAssoluto(cartella4_) && !Sostituibili(cartella4_)) return;
        if (!Copia("Estr.bin", cartella4_, "Estr.bi_")) return;
        if (!Copia("bl.bin", cartella4_, "bl.bin")) return;
        // From here on the component tells the user how the update went, unless it fails: then
        // version 4 still has its old archive, and only the run can say so.
        const bool completato = gestore_.Esegui("CompletaAggiornamento", [&] {
            componente_->CompletaAggiornamento(cartella4_);
            diario_.Riga("CompletaAggiornamento(" + Citato(cartella4_) + "): completed");
        });
        // Released before anything else touches the archive: a component may keep it open until
        // it goes.
        Rilascia();
        if (!completato) {
            Messaggio(ComponenteFallito(), box_style::error);
            Esito(esito::kComponente);
            return;
        }
        // Run as administrator, the component completed the real archive; a host that runs
        // virtualized goes on reading its own copy unless that is replaced too. After the
        // component's own success box, a copy that could not follow is a warning about that copy.
        const std::string archivio = cartella4_ + "\\Estr.bin";
        const std::string cosa = "refresh of the user's virtual copy of " + Citato(archivio);
        try {
            Resoconto(cosa, p_.files.refresh_virtual_copy(archivio));
        } catch (const Error& e) {
            diario_.Riga(cosa + ": failed with code " + std::to_string(e.code()) + " (" + e.what() + ")");
            copia_utente_ = true;
        }
        CopiaUtente(kProdotto4);
    }

    void Versione30() {
        prodotto_ = kProdotto30;
        if (OspiteAmministratore(kProdotto30, cartella30_)) return;
        if (!Confermato(kProdotto30, cartella30_)) return;
        if (!Copia("Estr.bin", cartella30_, "Estr.bin")) return;
        if (CopiaUtente(kProdotto30)) return;
        Messaggio(Riuscito(), box_style::information);
    }

    Diario diario_;
    Opzioni opzioni_;
    Convenzione convenzione_;
    const std::vector<std::string>& argomenti_;
    ScatoleSilenziose silenziose_;
    ScatoleConDiario scatole_;
    ProcessoConDiario processo_;
    Platform p_;  // the platform, its boxes and its end of the process written to the log
    GestoreErrori gestore_;
    RunFacts fatti_;
    std::unique_ptr<ComponenteAggiornamento> componente_;
    std::string cartella4_;
    std::string cartella30_;
    std::string origine_;  // the program's own folder, where the new files are delivered
    const char* prodotto_ = kProdotto;  // the version being updated, as its messages name it
    std::map<std::string, std::string> somme_;  // delivered file -> the SHA-256 its check accepted
    int esito_ = esito::kRiuscito;
    bool copia_utente_ = false;  // a copy could not look after the desktop user's own copy
};

}  // namespace

void GestoreErrori::InUso() {
    piattaforma_.boxes.message_box(messaggi::InUso(), box_style::error, kTitoloAggiornamento);
    piattaforma_.process.end_process(esito::kInUso);
    std::abort();  // not reached: the platform ends the process
}

const char* esito::Significato(int codice) {
    switch (codice) {
        case kRiuscito: return "every host found updated, or left as the user chose";
        case kNessunaVersione: return "no host installed";
        case kConsegnaMancante: return "a delivered file missing";
        case kConsegnaDanneggiata: return "a delivered file empty or damaged";
        case kImpostazioni: return "the settings file missing or not valid";
        case kInUso: return "the host running";
        case kAltriProgrammi: return "a file held by another program";
        case kCopiaFallita: return "a copy failed";
        case kComponente: return "the update component missing or failed";
        case kOspiteAmministratore: return "a host set to run as administrator would not see the update";
        case kGiaInCorso: return "another run under way";
        case kCopiaUtente: return "the user's own copy not updated";
        case kImprevisto: return "an unexpected failure";
        case kArgomentoRifiutato: return "an argument refused";
        default: return "unknown";
    }
}

void EseguiAggiornamento(Platform& piattaforma) {
    EseguiAggiornamento(piattaforma, {}, Convenzione::windows);
}

void EseguiAggiornamento(Platform& piattaforma, const std::vector<std::string>& argomenti, Convenzione convenzione) {
    Aggiornamento(piattaforma, argomenti, convenzione).Esegui();
}

void FineImprevista(MessageBoxes& scatole, Process& processo, RunLog* log, const std::exception_ptr& fallito) {
    // Without a log, its lines are lost, and the message offers none.
    class NessunLog final : public RunLog {
    public:
        void write_line(std::string_view) override {}
        std::string where() override { return {}; }
        bool also_write_to(const std::string&) override { return false; }
    } nessuno;
    RunLog& scritto = log ? *log : nessuno;
    Diario diario(scritto);
    ScatoleConDiario scatole_con_diario(scatole, diario);
    ProcessoConDiario processo_con_diario(processo, diario);
    FineImprevista(diario, scatole_con_diario, processo_con_diario, scritto, fallito);
}

}  // namespace aggiorna
