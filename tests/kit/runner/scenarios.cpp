// The table of end-to-end scenarios: the hosts, the boxes, the files, the COM calls and the exit
// status of each row.
#include "scenarios.h"

#include <stdexcept>

#include "platform/windows/win.h"
#include "share.h"
#include "system_state.h"
#include "texts.h"

namespace kit {
namespace {

// The confirmation texts are built once, from each product's name, when the program starts. Each
// row hands them to conferma(), so every confirmation a row expects carries that product's own
// wording.
const std::wstring CONFERMA_4 = conferma_di(PRODOTTO_4);
const std::wstring CONFERMA_30 = conferma_di(PRODOTTO_30);

// Joins with exactly one backslash, with no check of the folder's end. For example, in(L"C:\\X",
// L"bl.bin") gives C:\X\bl.bin. The rows pass in() only folders without a trailing backslash; the
// stored-with-backslash form goes only to install_path and completa().
std::wstring in(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

// Entries of the expected COM log: the update component created and released. A row lists its Call
// values in the order the run is expected to make them. A row that ends at an in-use box leaves
// the release out.
const Call CREA_AGG{L"create", L"ComponenteAggiornamento"};
const Call RILASCIA_AGG{L"release", L"ComponenteAggiornamento"};
// The settings read has no folder of its own, so its second field is empty. It appears only in
// rows with a version 4 install path, and it comes before any CompletaAggiornamento.
const Call LETTURA{L"lettura", L""};
// The folder is kept exactly as the row gives it. For a version 4 path stored as q4 + "\\", the
// expected call carries that trailing backslash too.
Call completa(const std::wstring& folder) { return {L"CompletaAggiornamento", folder}; }
// Used only by the row whose update component imports a DLL from its own folder, where that call
// follows CompletaAggiornamento.
Call aiuto(const std::wstring& folder) { return {L"aiuto", folder}; }

// SHA256SUMS as sha256sum writes it: "<hex>  <name>", one line a file.
Bytes somme(const std::string& estr, const std::string& bl) {
    // Each line is the hex sum, two spaces, then the name, and each ends in a newline; only
    // Estr.bin and bl.bin are listed, in that order. For example, somme("ab", "cd") gives "ab
    // Estr.bin\ncd  bl.bin\n". Passing Estr.bin's sum twice makes only the bl.bin line wrong.
    return estr + "  Estr.bin\n" + bl + "  bl.bin\n";
}

// Each scenario below names why only Windows can show it.
const char* kNoVirtualization =
    "Wine virtualizes no process (UAC file and registry virtualization): only Windows with UAC on can show it";

}  // namespace

// The result is the label, a newline, then `length` bytes where byte i is (i*7 + label.size()) %
// 256. For "BL-NUOVO" (8 characters) they start 8, 15, 22. The total size is label.size() + 1 +
// length. The bytes depend only on the arguments, so the sums below stay valid from run to run.
Bytes content(const std::string& label, std::size_t length) {
    Bytes bytes = label + "\n";
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 7 + label.size()) % 256));
    return bytes;
}

// The new archive and bl.bin of the delivery. Their labels and lengths differ from every old
// file's, so a file copied from the wrong source, or not copied, never compares equal.
const Bytes kNuovoEstr = content("ESTR-NUOVO", 4099);
const Bytes kNuovoBl = content("BL-NUOVO", 1531);
// The archives already in place before a run, one per kind and version, each with its own label so
// a leftover is told from a replacement. They sit outside the unnamed namespace, so other files of
// the kit can lay them out.
const Bytes kVecchioEstr4 = content("ESTR-V4-VECCHIO", 3001);
const Bytes kVecchioBl4 = content("BL-V4-VECCHIO", 977);
const Bytes kVecchioEstrBi4 = content("ESTR-BI_-V4-RESIDUO", 313);
const Bytes kVecchioEstr30 = content("ESTR-V3-VECCHIO", 2003);
// The virtual copy's old content differs from the real old archive's. A check can then tell
// whether the real file or the virtual one was replaced.
const Bytes kVecchioEstr30Virtuale = content("ESTR-V3-VIRTUALE", 1777);
// The host's program file is only these placeholder bytes: the label and a newline, then 64 filler
// bytes.
const Bytes kQuintrelExe = content("MZ quintrel.exe segnaposto", 64);
// Taken with sha256sum on the bytes content() makes: a change of those bytes shows as a damaged
// delivery in somme_giuste.
const char* const kSommaNuovoEstr = "e3bba09e88d536a1e5b100cded28a3d847b37a1ab64aeb9ff1ef98dc836088c9";
// This sum must be taken again if content() or kNuovoBl's label or length changes; otherwise
// somme_giuste fails as damaged.
const char* const kSommaNuovoBl = "539ea8c380717dc531bd81afb4afc2d81f56377318d7534df23f7f09dd66be4f";

// Expects a path whose first three characters are a drive root such as C:\. The rows pass only
// paths built on program_files.
std::wstring Places::virtual_copy(const std::wstring& path) const {
    // "C:\Program Files (x86)\..." lies under the store as "Program Files (x86)\...".
    return virtual_store + L"\\" + path.substr(3);
}

// Builds the whole table from the Places given. Every path of every row depends on p.root,
// p.program_files, p.program or p.test, so a second call with other Places gives other paths.
std::vector<Scenario> all_scenarios(const Places& p) {
    // The hosts' folders under the test root. The accented and spaced ones check that non-ASCII
    // and space-holding paths reach the copy and the COM call intact. The _pf ones lie under
    // Program Files, where virtualization applies.
    const std::wstring q4 = p.root + L"\\Programmi\\Quintrel4";
    const std::wstring q4_accentata = p.root + L"\\Programmi\\Quintr\u00e8l 4";
    const std::wstring q30 = p.root + L"\\Programmi\\Quintrel";
    const std::wstring q30_spazio = p.root + L"\\Programmi\\Quintrel 3";
    const std::wstring q30_pf = p.program_files + L"\\Quintrel";
    const std::wstring q4_pf = p.program_files + L"\\Quintrel4";
    // The plain App Paths value most 3.0 rows store, without quotes.
    const std::wstring std30 = in(q30, L"quintrel.exe");
    // After a version 4 update the new archive lands as Estr.bi_ beside the new bl.bin; Estr.bin
    // itself is not listed. A 3.0 update writes only Estr.bin.
    const std::map<std::wstring, Bytes> v4_scritti = {{in(q4, L"Estr.bi_"), kNuovoEstr}, {in(q4, L"bl.bin"), kNuovoBl}};
    const std::map<std::wstring, Bytes> v30_scritti = {{in(q30, L"Estr.bin"), kNuovoEstr}};
    // One in-use box shared by every row that ends because a file is held.
    const Box in_uso_box = errore(in_uso());

    // Rows use designated initializers, which C++ requires in the order Scenario declares its
    // fields: a field moved out of that order does not compile. A field left out keeps Scenario's
    // default; rows without .exit_code expect that default.
    std::vector<Scenario> all;
    // Fills the folders every scenario has: both hosts' folders exist, so that an update of the
    // wrong one shows as a change.
    const auto add = [&](Scenario s) {
        // Only empty folders are filled, so a row that names its own folder4 or folder30 keeps it
        // and the default one is not laid out for it.
        if (s.folder4.empty()) s.folder4 = q4;
        if (s.folder30.empty()) s.folder30 = q30;
        all.push_back(std::move(s));
    };

    // With neither install path nor App Paths value, the run ends at the not-found box with exit
    // status 1.
    add({.name = "nessuna_versione", .what = "neither version: only the not-found box, nothing written",
         .boxes = {errore(non_trovato())}, .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 1});
    // A 3.0-only run never reads the settings, so its calls are only the component's creation and
    // release.
    add({.name = "solo_30_ok", .what = "only 3.0 (standard App Paths path), OK: archive replaced, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = std30,
         .written = v30_scritti, .calls = {CREA_AGG, RILASCIA_AGG}});
    // With no .written, the row expects no file changed anywhere.
    add({.name = "solo_30_annulla", .what = "only 3.0, Cancel: nothing written, no further box",
         .boxes = {conferma(CONFERMA_30, Answer::cancel)}, .app_path = std30, .calls = {CREA_AGG, RILASCIA_AGG}});
    // folder30 follows the quoted App Paths value, so the files are laid out in the spaced folder
    // and the check looks there.
    add({.name = "solo_30_app_path_tra_virgolette",
         .what = "only 3.0, App Paths value quoted, folder with a space: archive replaced in that folder",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .app_path = L"\"" + in(q30_spazio, L"quintrel.exe") + L"\"", .folder30 = q30_spazio,
         .written = {{in(q30_spazio, L"Estr.bin"), kNuovoEstr}}, .calls = {CREA_AGG, RILASCIA_AGG}});
    // leftover_estr_bi lays an old Estr.bi_ first, so the row shows that it is overwritten rather
    // than left beside the new one.
    add({.name = "solo_4_ok_barra_finale",
         .what = "only 4 stored with a trailing backslash, OK: Estr.bi_ (old one overwritten) and bl.bin written, "
                 "Estr.bin untouched, the folder passed as stored, decoding calls in order",
         .boxes = {conferma(CONFERMA_4, Answer::ok)}, .install_path = q4 + L"\\", .leftover_estr_bi = true,
         .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4 + L"\\"), RILASCIA_AGG}});
    // The settings are read before the question, so the read shows in the log even when the answer
    // is Cancel.
    add({.name = "solo_4_annulla", .what = "only 4, Cancel: settings still read, nothing written, no call",
         .boxes = {conferma(CONFERMA_4, Answer::cancel)}, .install_path = q4,
         .calls = {CREA_AGG, LETTURA, RILASCIA_AGG}});
    // Setting folder4 to the accented folder keeps add() from laying out the plain q4 for this
    // row.
    add({.name = "entrambe_ok_ok", .what = "both (version 4 folder with an accented letter), OK and OK",
         .boxes = {conferma(CONFERMA_4, Answer::ok), conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .install_path = q4_accentata, .folder4 = q4_accentata, .app_path = std30,
         .written = {{in(q4_accentata, L"Estr.bi_"), kNuovoEstr}, {in(q4_accentata, L"bl.bin"), kNuovoBl},
                     {in(q30, L"Estr.bin"), kNuovoEstr}},
         .calls = {CREA_AGG, LETTURA, completa(q4_accentata), RILASCIA_AGG}});
    // The 3.0 archive is listed nowhere, so it must stay as laid out after the second Cancel.
    add({.name = "entrambe_ok_annulla", .what = "both, OK then Cancel: only version 4 written",
         .boxes = {conferma(CONFERMA_4, Answer::ok), conferma(CONFERMA_30, Answer::cancel)}, .install_path = q4,
         .app_path = std30, .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG}});
    // Cancelling version 4 leaves the settings read in the log but no CompletaAggiornamento.
    add({.name = "entrambe_annulla_ok", .what = "both, Cancel then OK: the 3.0 box still comes, only 3.0 written",
         .boxes = {conferma(CONFERMA_4, Answer::cancel), conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .install_path = q4, .app_path = std30, .written = v30_scritti, .calls = {CREA_AGG, LETTURA, RILASCIA_AGG}});
    add({.name = "entrambe_annulla_annulla", .what = "both, Cancel and Cancel: nothing written, no message",
         .boxes = {conferma(CONFERMA_4, Answer::cancel), conferma(CONFERMA_30, Answer::cancel)}, .install_path = q4,
         .app_path = std30, .calls = {CREA_AGG, LETTURA, RILASCIA_AGG}});
    // Exit status 5 goes with the in-use box, and the held bl.bin keeps even Estr.bi_ from being
    // written.
    add({.name = "host_tiene_bl_bin",
         .what = "both, the host holds the version 4 bl.bin open: its files are checked before any is written, so "
                 "the in-use box comes and nothing is written (no Estr.bi_), no 3.0 box",
         .boxes = {conferma(CONFERMA_4, Answer::ok), in_uso_box}, .install_path = q4, .app_path = std30,
         .holder = Holder::host, .held = in(q4, L"bl.bin"),
         // The run ends at the in-use box: the update component is never released by a call.
         .calls = {CREA_AGG, LETTURA}, .exit_code = 5});
    // With 3.0 alone no settings are read, and the in-use end leaves the component unreleased, so
    // only its creation is logged.
    add({.name = "host_tiene_estr_bin_30", .what = "only 3.0, the host holds its Estr.bin open: in-use box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), in_uso_box}, .app_path = std30, .holder = Holder::host,
         .held = in(q30, L"Estr.bin"), .calls = {CREA_AGG}, .exit_code = 5});
    // Unlike host_tiene_bl_bin, the release is logged here, because it follows the completed
    // version 4 update and comes before the 3.0 file is found held.
    add({.name = "in_uso_30_dopo_il_4",
         .what = "both, version 4 completed, then the host holds the 3.0 Estr.bin: the update component was "
                 "released as soon as it completed, before the run ended at the in-use box",
         .boxes = {conferma(CONFERMA_4, Answer::ok), conferma(CONFERMA_30, Answer::ok), in_uso_box},
         .install_path = q4, .app_path = std30, .holder = Holder::host, .held = in(q30, L"Estr.bin"),
         .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG}, .exit_code = 5});
    // The /log= argument is quoted because its folder holds a space; the row expects that folder
    // to be made by the run.
    add({.name = "silenzioso_entrambe",
         .what = "both, /quiet and a log of the deployer's: no box at all, both versions written as after OK and OK",
         .install_path = q4, .app_path = std30,
         .written = {{in(q4, L"Estr.bi_"), kNuovoEstr}, {in(q4, L"bl.bin"), kNuovoBl}, {in(q30, L"Estr.bin"), kNuovoEstr}},
         .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG},
         .arguments = L"/quiet \"/log=" + p.test + L"\\log dir\\pc.log\"",
         .after = [](const Scenario&, const Places& places) {
             // Made with its folder where the command line said, and the whole run in it.
             const std::string log = read_file(places.test + L"\\log dir\\pc.log").value_or("");
             // A missing log reads as empty through value_or, so both searches fail and the row
             // gets a problem instead of an exception.
             std::vector<std::string> problems;
             // Both markers must appear: the first shows the log is the run's own, the second that
             // the run wrote it to the end with exit status 0.
             if (log.find("Aggiorna Archivio: the log of one run") == std::string::npos ||
                 log.find("end: exit code 0") == std::string::npos) {
                 // This is the row's only extra problem; it is added to those the common checks
                 // find.
                 problems.push_back("the log asked for with /log= is missing or lacks the run");
             }
             // The log is removed whether or not the check passed, so a later run never finds an
             // old log. The file goes first, since RemoveDirectoryW removes only an empty folder.
             DeleteFileW((places.test + L"\\log dir\\pc.log").c_str());
             RemoveDirectoryW((places.test + L"\\log dir").c_str());
             // An empty vector means the extra check found nothing.
             return problems;
         }});
    // No boxes are listed because /quiet shows none, yet the exit status still reports the held
    // version 4 file.
    add({.name = "silenzioso_host_in_esecuzione",
         .what = "both, /quiet, the version 4 host running from its folder (holding its bl.bin): no box, nothing of "
                 "version 4 written, version 3.0 still updated, the in-use exit status",
         .install_path = q4, .app_path = std30, .holder = Holder::host, .held = in(q4, L"bl.bin"),
         .written = v30_scritti, .calls = {CREA_AGG, LETTURA, RILASCIA_AGG}, .exit_code = 5, .arguments = L"/quiet"});
    // Only the creation is logged: the run stops before the settings read, so no decoding object
    // is made. Exit status 4 covers every Dati.lib failure.
    add({.name = "dati_mancante", .what = "both, no Dati.lib: its message and nothing else, no decoding object",
         .boxes = {errore(dati_mancante(), TITOLO_IMPOSTAZIONI)}, .install_path = q4, .app_path = std30,
         .dati = Dati::missing, .calls = {CREA_AGG}, .exit_code = 4});
    // Same end as a missing Dati.lib, but with the invalid-file message.
    add({.name = "dati_non_valido", .what = "both, Dati.lib with a wrong identifying number: its message only",
         .boxes = {errore(dati_non_valido(), TITOLO_IMPOSTAZIONI)}, .install_path = q4, .app_path = std30,
         .dati = Dati::invalid, .calls = {CREA_AGG}, .exit_code = 4});
    // A hidden Dati.lib gets the missing-file message, not a message of its own.
    add({.name = "dati_nascosto", .what = "both, Dati.lib hidden: the missing-file message only",
         .boxes = {errore(dati_mancante(), TITOLO_IMPOSTAZIONI)}, .install_path = q4, .app_path = std30,
         .dati = Dati::hidden, .calls = {CREA_AGG}, .exit_code = 4});
    // Only the decoding server is registered. The log holds the settings read but no creation,
    // since the update component cannot be created, and the run ends with exit status 8.
    add({.name = "componente_non_registrato",
         .what = "only 4, update component not registered: the settings are read, then the missing-component "
                 "box instead of the confirmation, nothing written",
         .boxes = {errore(componente_mancante())}, .install_path = q4, .servers = {Server::decoding},
         .calls = {LETTURA}, .exit_code = 8});
    // completa_hresult is the HRESULT as hex text without 0x, here E_FAIL. The files were written
    // before the call, so v4_scritti is still expected. Exit status 8 stands although 3.0 is then
    // cancelled.
    add({.name = "completa_fallisce",
         .what = "both, CompletaAggiornamento fails (E_FAIL): the run says version 4 was not completed, before the "
                 "3.0 box",
         .boxes = {conferma(CONFERMA_4, Answer::ok), errore(componente_fallito()), conferma(CONFERMA_30, Answer::cancel)},
         .install_path = q4, .app_path = std30, .completa_hresult = L"80004005", .written = v4_scritti,
         .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG}, .exit_code = 8});
    // A VB-style run-time error HRESULT from the component gets the same box and status as E_FAIL.
    add({.name = "completa_errore_componente",
         .what = "only 4, CompletaAggiornamento raises run-time error 53 (0x800A0035): the run says version 4 was "
                 "not completed, never a silent end",
         .boxes = {conferma(CONFERMA_4, Answer::ok), errore(componente_fallito())}, .install_path = q4,
         .completa_hresult = L"800A0035", .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG},
         .exit_code = 8});
    // An RPC failure of COM itself is handled like a failure the component returns.
    add({.name = "completa_errore_com",
         .what = "only 4, CompletaAggiornamento fails in COM itself (RPC_E_DISCONNECTED, 0x80010108): the run says "
                 "version 4 was not completed",
         .boxes = {conferma(CONFERMA_4, Answer::ok), errore(componente_fallito())}, .install_path = q4,
         .completa_hresult = L"80010108", .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG},
         .exit_code = 8});
    // This HRESULT maps to the in-use box and status 5, not the component-failure one. The release
    // is not logged and no 3.0 box follows.
    add({.name = "completa_in_uso",
         .what = "both, CompletaAggiornamento fails with run-time error 75 (0x800A004B): the in-use box, no 3.0 box",
         .boxes = {conferma(CONFERMA_4, Answer::ok), in_uso_box}, .install_path = q4, .app_path = std30,
         .completa_hresult = L"800A004B", .written = v4_scritti, .calls = {CREA_AGG, LETTURA, completa(q4)},
         .exit_code = 5});
    // estr_beside = false leaves the delivered Estr.bin out of the program's folder. The box names
    // p.program, and exit status 2 covers missing delivered files.
    add({.name = "estr_mancante_30",
         .what = "only 3.0, no Estr.bin beside the program (started from inside the zip): one box naming it and "
                 "the folder, no confirmation, nothing written",
         .boxes = {errore(mancanti({L"Estr.bin"}, p.program))}, .app_path = std30, .estr_beside = false,
         .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 2});
    // Neither the settings read nor the release is cut short by the check: the log holds creation
    // and release but no LETTURA, so the files are checked before the settings.
    add({.name = "estr_mancante_4", .what = "only 4, no Estr.bin beside the program: one box naming it, no settings "
                                            "read, no copy",
         .boxes = {errore(mancanti({L"Estr.bin"}, p.program))}, .install_path = q4, .estr_beside = false,
         .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 2});
    // Both names go in one box, in the order Estr.bin, bl.bin.
    add({.name = "avviato_dallo_zip",
         .what = "both, the program alone in its folder as Explorer starts it from inside the zip: one box naming "
                 "both files, no Estr.bi_ left",
         .boxes = {errore(mancanti({L"Estr.bin", L"bl.bin"}, p.program))}, .install_path = q4, .app_path = std30,
         .estr_beside = false, .bl_beside = false, .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 2});
    // bl.bin is needed only for version 4, so its absence changes nothing for a 3.0-only run.
    add({.name = "solo_30_senza_bl", .what = "only 3.0 and no bl.bin beside the program: updated as usual",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = std30,
         .bl_beside = false, .written = v30_scritti, .calls = {CREA_AGG, RILASCIA_AGG}});
    // `beside` replaces the delivered Estr.bin with an empty file. Exit status 3 covers every
    // damaged delivery.
    add({.name = "consegna_vuota",
         .what = "only 3.0, the delivered Estr.bin empty (an extraction cut short): one box naming it and the "
                 "program's folder, before any question, nothing written",
         .boxes = {errore(danneggiato(L"Estr.bin", p.program))}, .app_path = std30, .beside = {{L"Estr.bin", ""}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 3});
    // Estr.bin's sum is given twice, so the Estr.bin line is right and only the bl.bin line is
    // wrong; the message must name bl.bin alone.
    add({.name = "somme_sbagliate",
         .what = "both, SHA256SUMS beside the program whose line for bl.bin is not bl.bin's sum: the damaged "
                 "message names bl.bin, no settings read, nothing written",
         .boxes = {errore(danneggiato(L"bl.bin", p.program))}, .install_path = q4, .app_path = std30,
         .beside = {{L"SHA256SUMS", somme(kSommaNuovoEstr, kSommaNuovoEstr)}}, .calls = {CREA_AGG, RILASCIA_AGG},
         .exit_code = 3});
    // Passes only if the program's own SHA-256 of each file matches the sums taken beforehand with
    // sha256sum.
    add({.name = "somme_giuste",
         .what = "both, SHA256SUMS beside the program with the right sums (sha256sum's own): both versions updated "
                 "as usual, which the program's SHA-256 of Windows' CNG must have agreed with",
         .boxes = {conferma(CONFERMA_4, Answer::ok), conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .install_path = q4, .app_path = std30, .beside = {{L"SHA256SUMS", somme(kSommaNuovoEstr, kSommaNuovoBl)}},
         .written = {{in(q4, L"Estr.bi_"), kNuovoEstr}, {in(q4, L"bl.bin"), kNuovoBl}, {in(q30, L"Estr.bin"), kNuovoEstr}},
         .calls = {CREA_AGG, LETTURA, completa(q4), RILASCIA_AGG}});
    // `hidden` marks the old archive hidden and system before the run; the check expects both
    // attributes on the new file too.
    add({.name = "archivio_nascosto_30",
         .what = "only 3.0 whose Estr.bin is hidden and system: replaced, and still hidden and system",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = std30,
         .written = v30_scritti, .calls = {CREA_AGG, RILASCIA_AGG}, .hidden = {in(q30, L"Estr.bin")}});
    // The held file is the delivered one in p.program, not the host's, so it is reported as
    // damaged with status 3 instead of in use with status 5.
    add({.name = "sorgente_trattenuta",
         .what = "both (version 4 stored with a trailing backslash), the delivered Estr.bin held without sharing (an "
                 "unzip tool): the delivery's check reads it before any question, waits as the copy would, and names "
                 "it damaged with the program's folder; no in-use box, no settings read, nothing written",
         .boxes = {errore(danneggiato(L"Estr.bin", p.program))}, .install_path = q4 + L"\\", .app_path = std30,
         .holder = Holder::other_program, .held = in(p.program, L"Estr.bin"), .calls = {CREA_AGG, RILASCIA_AGG},
         .exit_code = 3});
    // A writer sharing everything still makes the delivery count as damaged, before any question.
    add({.name = "consegna_in_scrittura",
         .what = "both, the delivered Estr.bin still open for writing, sharing everything (a download or an "
                 "extraction not done): the delivery's check names it damaged before any question, nothing written",
         .boxes = {errore(danneggiato(L"Estr.bin", p.program))}, .install_path = q4, .app_path = std30,
         .holder = Holder::writer, .held = in(p.program, L"Estr.bin"), .calls = {CREA_AGG, RILASCIA_AGG},
         .exit_code = 3});
    // The copy-failure status 7 stays the run's exit status although 3.0 then succeeds with its
    // own success box.
    add({.name = "copia_4_fallita_poi_30",
         .what = "both, version 4's Estr.bin read-only (installed from a CD): the copy-failed box names version 4 and "
                 "says how to clear the attribute, nothing of version 4 is written, then 3.0 is updated with its "
                 "success box, and the exit status is the failure's",
         .boxes = {conferma(CONFERMA_4, Answer::ok),
                   errore(copia_fallita(PRODOTTO_4, L"Estr.bin", q4, Rimedio::sola_lettura)),
                   conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .install_path = q4, .app_path = std30, .written = v30_scritti, .calls = {CREA_AGG, LETTURA, RILASCIA_AGG},
         .exit_code = 7,
         .before = [](Scenario& self, const Places&) {
             // By the time this runs, add() has already filled folder4 with q4, so self.folder4
             // names the laid-out folder.
             const std::wstring archivio = self.folder4 + L"\\Estr.bin";
             // SetFileAttributesW sets the whole attribute set, so the file ends up with read-only
             // alone.
             if (!SetFileAttributesW(archivio.c_str(), FILE_ATTRIBUTE_READONLY)) {
                 // The row throws rather than go on with a writable archive that could not show
                 // the copy failure.
                 throw std::runtime_error("cannot make version 4's Estr.bin read-only");
             }
         }});
    // virtual_copies lays the user's old virtual Estr.bin before the run. Both it and the real
    // archive must then hold the new content.
    add({.name = "virtualstore_30",
         .what = "only 3.0 under Program Files, with this user's virtual copy of its Estr.bin (the host runs "
                 "virtualized, this run does not): both replaced, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .virtual_copies = {{p.virtual_copy(in(q30_pf, L"Estr.bin")), kVecchioEstr30Virtuale}},
         .written = {{in(q30_pf, L"Estr.bin"), kNuovoEstr}, {p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}});
    // The virtual copy starts with content unlike the real old archive's. Expecting kVecchioEstr4
    // there shows it was overwritten from the real archive, not merely left as it was.
    add({.name = "virtualstore_4",
         .what = "only 4 under Program Files with this user's virtual Estr.bin, run not virtualized: once the "
                 "component has completed the update, the virtual Estr.bin is the real one; the component keeps "
                 "the archive open until it is released, so the run released it before reading it",
         .boxes = {conferma(CONFERMA_4, Answer::ok)}, .install_path = q4_pf, .folder4 = q4_pf,
         .virtual_copies = {{p.virtual_copy(in(q4_pf, L"Estr.bin")), kVecchioEstr30Virtuale}},
         .component_holds_archive = true,
         .written = {{in(q4_pf, L"Estr.bi_"), kNuovoEstr}, {in(q4_pf, L"bl.bin"), kNuovoBl},
                     // The test component leaves the real archive as it was: the virtual one follows it.
                     {p.virtual_copy(in(q4_pf, L"Estr.bin")), kVecchioEstr4}},
         .calls = {CREA_AGG, LETTURA, completa(q4_pf), RILASCIA_AGG}});

    // --- What only Windows can show. -----------------------------------------------------------
    add({.name = "componente_con_dll_propria",
         .what = "only 4, the update component's server imports a DLL from its own folder (neither the "
                 "program's nor System32), under the loader's restricted search: created and called",
         .boxes = {conferma(CONFERMA_4, Answer::ok)}, .install_path = q4,
         .servers = {Server::update_own_folder, Server::decoding}, .written = v4_scritti,
         .calls = {CREA_AGG, LETTURA, completa(q4), aiuto(q4), RILASCIA_AGG},
         .only_windows_proves = "Wine's loader finds the DLLs that a DLL imports in any folder, also after "
                                "SetDefaultDllDirectories: only Windows shows that the component's folder is "
                                "needed"});
    // Only the virtual copy is listed as written, so the real archive must stay as laid out.
    add({.name = "utente_standard_virtualizzato",
         .what = "a standard user's run (UAC virtualizes it) updating 3.0 under Program Files: the user's virtual "
                 "Estr.bin is written, the real one is left, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .written = {{p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .launch = Launch::standard_user, .windows_only = kNoVirtualization});
    // No .launch is given, so the run keeps Scenario's default launch, unlike the standard-user
    // rows around it.
    add({.name = "amministratore_dopo_virtualizzato",
         .what = "a run as administrator after a virtualized host wrote its own Estr.bin: both the real and the "
                 "virtual archive replaced",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf,
         .written = {{in(q30_pf, L"Estr.bin"), kNuovoEstr}, {p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .windows_only = kNoVirtualization});
    // run_as_admin marks the host's program to run as administrator; exit status 9 goes with the
    // refusal.
    add({.name = "host_come_amministratore",
         .what = "a standard user's virtualized run, the 3.0 host set to run as administrator: the message to "
                 "start the update as administrator, nothing written",
         .boxes = {errore(ospite_amministratore(PRODOTTO_30))}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 9,
         .run_as_admin = {in(q30_pf, L"quintrel.exe")}, .launch = Launch::standard_user,
         .windows_only = kNoVirtualization});
    // This row has the same run_as_admin setting as host_come_amministratore, yet it expects
    // success; the only difference in the row is what it says about the folder's rights.
    add({.name = "runasadmin_cartella_modificabile",
         .what = "a standard user's virtualized run, the 3.0 host under Program Files set to run as administrator "
                 "but its folder open to the Users (Modify, inherited): the real Estr.bin replaced, no refusal, "
                 "success box, and the log says it was written there",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .written = {{in(q30_pf, L"Estr.bin"), kNuovoEstr}}, .calls = {CREA_AGG, RILASCIA_AGG},
         .run_as_admin = {in(q30_pf, L"quintrel.exe")}, .launch = Launch::standard_user,
         .windows_only = kNoVirtualization});
    // No run_as_admin entry is given: here the administrator request comes from the shortcut, not
    // the program.
    add({.name = "collegamento_come_amministratore",
         .what = "a standard user's virtualized run, the 3.0 host under Program Files started by a Start menu "
                 "shortcut set to run as administrator: the message to start the update as administrator, nothing "
                 "written",
         .boxes = {errore(ospite_amministratore(PRODOTTO_30))}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 9, .launch = Launch::standard_user,
         .windows_only = kNoVirtualization});
    // No virtual_copies are laid out, so the virtual Estr.bin the row expects is the first one
    // made.
    add({.name = "primo_aggiornamento_virtuale",
         .what = "a standard user's virtualized run, the 3.0 host under Program Files whose Estr.bin lets the Users "
                 "only read it (inheritance removed), no virtual copy yet: the virtual copy is written, success "
                 "box, and the user at the desktop can then open that copy for writing",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .written = {{p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .launch = Launch::standard_user, .windows_only = kNoVirtualization});
    // The row needs the runner's window in front; Options.check_foreground may turn the foreground
    // check off where the desktop takes no input.
    add({.name = "primo_box_davanti",
         .what = "started by the program whose window is in front (the runner's own window, as a browser's is when "
                 "a download is opened): the first box comes in front of that window, which Windows allows only to a "
                 "box that asks for the foreground (MB_SETFOREGROUND) in a program the foreground program started",
         .boxes = {conferma(CONFERMA_30, Answer::cancel)}, .app_path = std30, .calls = {CREA_AGG, RILASCIA_AGG},
         .launch = Launch::behind_a_window,
         .windows_only = "without a window manager Wine gives the foreground to any window that asks: only "
                         "Windows' foreground rules show it"});
    // The old archive's own entry has to be carried over to the new one; that is checked beyond
    // the file content.
    add({.name = "permessi_conservati",
         .what = "only 3.0 whose Estr.bin grants Everyone write access itself: the new archive keeps that entry, "
                 "inherits its folder's entries as the old one did, and the Users can still read it",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = std30,
         .written = v30_scritti, .calls = {CREA_AGG, RILASCIA_AGG},
         .windows_only = "Wine keeps no DACL that a program sets on a file"});
    // Exit status 6 is the held-by-another-program status, unlike the host's 5. The run ends
    // before the release is logged.
    add({.name = "tenuto_da_altro_programma",
         .what = "only 3.0, its Estr.bin held by a program outside the host's folder: the message names it as the "
                 "Restart Manager's own entry for that process names it, and asks to close it",
         .boxes = {conferma(CONFERMA_30, Answer::ok)}, .app_path = std30, .holder = Holder::other_program,
         .held = in(q30, L"Estr.bin"), .calls = {CREA_AGG}, .exit_code = 6,
         .windows_only = "Wine's Restart Manager names nobody"});
    // The same folder on the system drive, reached through its administrative share.
    const std::wstring q30_rete = p.root + L"\\Rete\\Quintrel";
    // Keeps the drive letter, adds $ and drops the colon. For example, a root of C:\K gives
    // \\localhost\C$\K\Rete\Quintrel. This needs p.root to start with a drive letter and a colon.
    const std::wstring q30_condivisa = L"\\\\localhost\\" + q30_rete.substr(0, 1) + L"$" + q30_rete.substr(2);
    // folder30 is the local path, so the layout and the `written` check use it. `landed` lists the
    // same file as the share path names it.
    add({.name = "cartella_di_rete",
         .what = "only 3.0 in a folder reached through the system drive's administrative share "
                 "(\\\\localhost\\C$): replaced without the delete-on-close mark, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .app_path = in(q30_condivisa, L"quintrel.exe"), .folder30 = q30_rete,
         .written = {{in(q30_rete, L"Estr.bin"), kNuovoEstr}}, .landed = {in(q30_condivisa, L"Estr.bin")},
         .calls = {CREA_AGG, RILASCIA_AGG},
         .windows_only = "Wine reaches no \\\\server\\share path (tests/windows/network_drive.sh shows a network "
                         "drive under Wine)"});
    // A folder shared by the kit itself, its share granting Change and not Full Control.
    const std::wstring q30_share = p.root + L"\\Condivisa\\Quintrel";
    // The share root stands for q30_share: the row expects a file reached through it to land in
    // that local folder.
    const std::wstring q30_via_share = L"\\\\localhost\\" + std::wstring(kShareName);
    // Same layout as cartella_di_rete, but run as a standard user through the kit's own share.
    add({.name = "condivisione_modifica",
         .what = "a standard user's run, 3.0 in a folder shared by the kit (share: Everyone Change, not Full "
                 "Control; the folder: Users Modify) reached as \\\\localhost\\AggiornaKit$: replaced, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .app_path = in(q30_via_share, L"quintrel.exe"), .folder30 = q30_share,
         .written = {{in(q30_share, L"Estr.bin"), kNuovoEstr}}, .landed = {in(q30_via_share, L"Estr.bin")},
         .calls = {CREA_AGG, RILASCIA_AGG}, .launch = Launch::standard_user,
         .windows_only = "Wine shares no folder (its NetShareAdd is a stub) and reaches no \\\\server\\share path"});
    // by_hand marks a row with no boxes, files or calls: it only records a check a person does.
    add({.name = "altro_account",
         .what = "started by a standard user with an administrator's password: the VirtualStore and the Desktop "
                 "are those of the user at the desktop",
         .windows_only = "needs a standard user at the desktop and an administrator's password that a person types "
                         "at the UAC prompt: the kit README's manual check on Windows",
         .by_hand = true});

    // --- Which program of the host decides, short names, shares and links. ----------------------
    add({.name = "disinstallatore_come_amministratore",
         .what = "a standard user's virtualized run, 3.0 under Program Files with an uninstaller beside quintrel.exe "
                 "whose manifest asks for requireAdministrator: the host itself runs virtualized, so its virtual "
                 "Estr.bin is written, no refusal, success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .written = {{p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .launch = Launch::standard_user, .windows_only = kNoVirtualization,
         .wine_differs = "Wine virtualizes no process: the real Estr.bin is written there"});
    // wine_differs records what Wine does instead; Windows shows the protected-folder box with
    // status 9.
    add({.name = "host_asinvoker",
         .what = "a standard user's virtualized run, 3.0 under Program Files whose quintrel.exe has a manifest asking "
                 "asInvoker (Windows never virtualizes it: it reads the real archive): the protected-folder message "
                 "instead of the confirmation, nothing written, no success box",
         .boxes = {errore(cartella_protetta(PRODOTTO_30))}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 9, .launch = Launch::standard_user,
         .windows_only = kNoVirtualization,
         .wine_differs = "Wine virtualizes no process: the run writes the real Estr.bin and shows success"});
    // The App Paths value in the row is the long path; the other fields match virtualstore_30, so
    // the outcome must not depend on the form of the stored path.
    add({.name = "nome_corto_30",
         .what = "only 3.0 under Program Files, its App Paths value stored with short names (C:\\PROGRA~1\\...), "
                 "with this user's virtual copy of its Estr.bin: the folder counts as protected, both replaced, "
                 "success box",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())}, .app_path = in(q30_pf, L"quintrel.exe"),
         .folder30 = q30_pf, .virtual_copies = {{p.virtual_copy(in(q30_pf, L"Estr.bin")), kVecchioEstr30Virtuale}},
         .written = {{in(q30_pf, L"Estr.bin"), kNuovoEstr}, {p.virtual_copy(in(q30_pf, L"Estr.bin")), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}});
    // A folder shared by the kit, its share granting Change and not Full Control, the old archive
    // with an entry of its own.
    add({.name = "condivisione_modifica_permessi_propri",
         .what = "a standard user's run, 3.0 in the kit's share granting Change (not Full Control), its Estr.bin "
                 "granting Everyone write access itself: copied without the right to set permissions, success box, "
                 "and the log says the permissions were not handed over",
         .boxes = {conferma(CONFERMA_30, Answer::ok), informazione(riuscito())},
         .app_path = in(q30_via_share, L"quintrel.exe"), .folder30 = q30_share,
         .written = {{in(q30_share, L"Estr.bin"), kNuovoEstr}}, .landed = {in(q30_via_share, L"Estr.bin")},
         .calls = {CREA_AGG, RILASCIA_AGG}, .launch = Launch::standard_user,
         .windows_only = "Wine shares no folder (its NetShareAdd is a stub) and reaches no \\\\server\\share path"});
    // A junction the user planted where the run follows their virtual copy: the elevated run must
    // not write through it (the target stands for any file of the machine).
    add({.name = "giunzione_nel_virtualstore",
         .what = "a run as administrator, 3.0 under Program Files, the user's VirtualStore folder for it a junction to "
                 "another folder holding an Estr.bin: the real archive replaced, nothing written through the "
                 "junction, the message that the user's own copy was not updated (exit 11), the refusal in the log",
         .boxes = {conferma(CONFERMA_30, Answer::ok), avviso(copia_utente(PRODOTTO_30))},
         .app_path = in(q30_pf, L"quintrel.exe"), .folder30 = q30_pf, .written = {{in(q30_pf, L"Estr.bin"), kNuovoEstr}},
         .calls = {CREA_AGG, RILASCIA_AGG}, .exit_code = 11,
         .windows_only = "Wine makes no junction (no reparse points)"});
    // The rows come back in table order.
    return all;
}

}  // namespace kit
