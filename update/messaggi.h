// The texts of the update run's message boxes, built from their parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace aggiorna::messaggi {

inline constexpr const char* kProdotto = "Quintrel! Professional";
inline constexpr const char* kProdotto4 = "Quintrel! Professional 4";
inline constexpr const char* kProdotto30 = "Quintrel! Professional 3.0";

// The host program's own texts, as they always were.
std::string NonTrovato();
std::string Conferma(const char* prodotto);
std::string Riuscito();
std::string InUso();

// A path as the user reads it: without the backslash a folder may be stored with at its end (a
// drive's root keeps it), and without the doubled separators that plain joining makes.
std::string Mostrato(const std::string& percorso);
// Control characters (a value that is no path, read as text) written visibly, "\x01"; all else as it is.
std::string Visibile(std::string_view testo);

// "a", "a e b", "a, b e c"; beyond five names, the first four and "e altri N programmi".
std::string Elenco(const std::vector<std::string>& nomi);

// The delivered files `nomi` are not in the program's folder (started from inside the zip), or
// are there but empty, not a file, or not what the delivery's sums say.
std::string Mancanti(const std::vector<std::string>& nomi, const std::string& cartella);
std::string Danneggiati(const std::vector<std::string>& nomi, const std::string& cartella);

std::string GiaInCorso();

// The command line's usage, for `programma` whose switches start with `prefisso` ("/", "--") and
// whose request for help is `aiuto` ("/?", "--help").
std::string Uso(const char* programma, const char* prefisso, const char* aiuto);
std::string ComponenteMancante();
// The component's CompletaAggiornamento failed: version 4 keeps its old archive.
std::string ComponenteFallito();
std::string OspiteAmministratore(const char* prodotto);
// The host is installed in a folder Windows protects and is never virtualized (it reads the real
// files), while this run's writes there would be redirected: only an elevated run reaches it.
std::string CartellaProtetta(const char* prodotto);

// Programs other than the host hold `file`: those the user can close, or only services and
// critical processes of the system, which the user can only wait for.
// `prodotto` is the version whose file it is.
std::string AltriProgrammi(const char* prodotto, const std::vector<std::string>& programmi, bool servizi,
                           const std::string& file);

// Why a copy into `prodotto`'s folder failed, as far as the user can do something about it: a
// step to take, or (nessuno: a cause the program cannot name) the log `log` to send to support.
// `sola_lettura` names the read-only file of the host's that the user must change.
// rete: the folder is on a network share, whose own permissions bind administrators too.
enum class Rimedio { nessuno, scaricamento, spazio, amministratore, sola_lettura, rete };
std::string CopiaFallita(const char* prodotto, const std::string& nome, const std::string& cartella, Rimedio rimedio,
                         const std::string& log, const std::string& sola_lettura = "Estr.bin");

// The copy of the archive that Windows keeps for the user at the desktop, which a host running
// for that user reads, could not be updated (the run was started as administrator with another
// account's password, or its refresh failed): a warning, not a success.
std::string CopiaUtente(const char* prodotto);

// Anything the run could not handle: what to do, and the log (`log`, left out when empty) for
// support.
std::string Imprevisto(const std::string& log);

// The portable build's stand-in for the update component could not put the new archive in place
// in `cartella`.
std::string SostituzioneFallita(const std::string& cartella);

}  // namespace aggiorna::messaggi
