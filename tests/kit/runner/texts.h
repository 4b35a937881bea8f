// The texts of the program's message boxes, written out here apart from the program's own code, and
// the boxes the scenarios expect built from them.
#pragma once

#include <string>
#include <vector>

#include "scenarios.h"

namespace kit {

inline const std::wstring TITOLO = L"Aggiornamento Archivio";
inline const std::wstring TITOLO_IMPOSTAZIONI = L"Quintrel! Professional";
inline const std::wstring PRODOTTO_4 = L"Quintrel! Professional 4";
inline const std::wstring PRODOTTO_30 = L"Quintrel! Professional 3.0";

// The host program's own texts, as they always were.
std::wstring non_trovato();
std::wstring conferma_di(const std::wstring& prodotto);
std::wstring riuscito();
std::wstring in_uso();
std::wstring dati_mancante();
std::wstring dati_non_valido();

// The delivered files `nomi` (one or two) missing beside the program in `cartella`.
std::wstring mancanti(const std::vector<std::wstring>& nomi, const std::wstring& cartella);
// The delivered file `nome` empty or damaged.
std::wstring danneggiato(const std::wstring& nome, const std::wstring& cartella);
std::wstring componente_mancante();
// CompletaAggiornamento failed with a code other than 75.
std::wstring componente_fallito();
std::wstring ospite_amministratore(const std::wstring& prodotto);
// The host is never virtualized and installed in a protected folder: only an elevated run reaches it.
std::wstring cartella_protetta(const std::wstring& prodotto);

// What the copy-failed message tells the user to do: a step where the cause is known (the
// read-only file is `nome`), else the run's log `log` to send to support.
enum class Rimedio { nessuno, scaricamento, spazio, amministratore, sola_lettura, rete };
std::wstring copia_fallita(const std::wstring& prodotto, const std::wstring& nome, const std::wstring& cartella,
                           Rimedio rimedio, const std::wstring& log = L"");

// Programs other than the host hold `file` of `prodotto`: programs the user can close, or only services.
std::wstring altri_programmi(const std::wstring& prodotto, const std::wstring& file,
                             const std::vector<std::wstring>& programmi, bool servizi = false);
// The desktop user's own copy of `prodotto`'s archive not updated: a warning.
std::wstring copia_utente(const std::wstring& prodotto);

Box conferma(const std::wstring& text, Answer answer);
Box informazione(const std::wstring& text);
Box avviso(const std::wstring& text);
Box errore(const std::wstring& text, const std::wstring& caption = TITOLO);

}  // namespace kit
