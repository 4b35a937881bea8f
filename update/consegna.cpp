// The delivered files checked before anything is asked.
#include "update/consegna.h"

#include <algorithm>
#include <cstdint>

namespace aggiorna {
namespace {

constexpr const char* kSomme = "SHA256SUMS";
// A sums file of the delivery names a few files; anything much larger is not one.
constexpr std::size_t kSommeAlMassimo = 64 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

char Minuscola(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Uguali(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Minuscola(x) == Minuscola(y); });
}

bool Spazio(char c) { return c == ' ' || c == '\t'; }

std::string_view SenzaSpazi(std::string_view testo) {
    while (!testo.empty() && Spazio(testo.front())) testo.remove_prefix(1);
    while (!testo.empty() && Spazio(testo.back())) testo.remove_suffix(1);
    return testo;
}

// 64 hex digits, in lower case; empty when `testo` is not that.
std::string Somma(std::string_view testo) {
    if (testo.size() != 64) return {};
    std::string somma;
    for (char c : testo) {
        c = Minuscola(c);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
        somma += c;
    }
    return somma;
}

// The name as a line gives it, with a leading "./" (or ".\") and the GNU escapes of a line that
// starts with a backslash undone.
std::string Nome(std::string_view nome, bool con_escape) {
    if (nome.starts_with("./") || nome.starts_with(".\\")) nome.remove_prefix(2);
    std::string testo;
    for (std::size_t i = 0; i < nome.size(); ++i) {
        if (con_escape && nome[i] == '\\' && i + 1 < nome.size()) {
            testo += nome[++i] == 'n' ? '\n' : nome[i];
        } else {
            testo += nome[i];
        }
    }
    return testo;
}

// One line: its sum and its name, or an empty sum when the line is no sum line.
std::pair<std::string, std::string> LeggiRiga(std::string_view riga) {
    riga = SenzaSpazi(riga);
    const bool con_escape = !riga.empty() && riga.front() == '\\';
    if (con_escape) riga.remove_prefix(1);
    // The tag form: "SHA256 (name) = sum".
    if (riga.starts_with("SHA256 (") || riga.starts_with("SHA256(")) {
        riga.remove_prefix(riga.find('(') + 1);
        const auto fine = riga.rfind(')');
        if (fine == std::string_view::npos) return {};
        std::string_view resto = SenzaSpazi(riga.substr(fine + 1));
        if (!resto.starts_with('=')) return {};
        return {Somma(SenzaSpazi(resto.substr(1))), Nome(riga.substr(0, fine), con_escape)};
    }
    // "sum  name", "sum *name".
    if (riga.size() < 66 || !Spazio(riga[64])) return {};
    std::string_view nome = riga.substr(64);
    while (!nome.empty() && Spazio(nome.front())) nome.remove_prefix(1);
    if (nome.starts_with('*')) nome.remove_prefix(1);
    return {Somma(riga.substr(0, 64)), Nome(nome, con_escape)};
}

// The sums file's text, of at most kSommeAlMassimo bytes; nullopt, with the reason in the log,
// when it cannot be read as one.
std::optional<std::string> LeggiSomme(FileSystem& files, Diario& diario, const std::string& percorso,
                                      const FileFacts& fatti) {
    if (!fatti.regular) {
        diario.Riga(std::string(kSomme) + ": " + (fatti.directory ? "a folder" : "not a plain file") + ", not a sums file");
        return std::nullopt;
    }
    try {
        const auto file = files.open_for_reading(percorso);
        // One byte more than a sums file may have: a file that grew past it since is not one either.
        std::string testo(kSommeAlMassimo + 1, '\0');
        std::size_t letti = 0;
        while (letti < testo.size()) {
            const std::size_t n = file->read_at(
                letti, {reinterpret_cast<std::uint8_t*>(testo.data()) + letti, testo.size() - letti});
            if (n == 0) break;
            letti += n;
        }
        if (letti > kSommeAlMassimo) {
            diario.Riga(std::string(kSomme) + ": larger than " + std::to_string(kSommeAlMassimo) +
                        " bytes, not a sums file");
            return std::nullopt;
        }
        testo.resize(letti);
        if (!TestoDiSomme(testo)) {
            diario.Riga(std::string(kSomme) + ": not text (a NUL, or UTF-16), not a sums file");
            return std::nullopt;
        }
        return testo;
    } catch (const Error& e) {
        diario.Riga(std::string(kSomme) + ": cannot be read (" + e.what() + ")");
        return std::nullopt;
    }
}

}  // namespace

bool TestoDiSomme(std::string_view somme) {
    if (somme.starts_with("\xFF\xFE") || somme.starts_with("\xFE\xFF")) return false;
    return somme.find('\0') == std::string_view::npos;
}

std::string SommaDi(std::string_view somme, std::string_view nome) {
    if (!TestoDiSomme(somme)) return {};
    if (somme.starts_with(kBom)) somme.remove_prefix(kBom.size());
    std::string trovata;
    while (!somme.empty()) {
        const auto fine = somme.find_first_of("\r\n");
        const std::string_view riga = somme.substr(0, fine);
        somme = fine == std::string_view::npos ? std::string_view() : somme.substr(fine + 1);
        const auto [somma, nome_riga] = LeggiRiga(riga);
        if (somma.empty() || !Uguali(nome_riga, nome)) continue;
        // Two lines that disagree on one file leave nothing to trust.
        if (!trovata.empty() && trovata != somma) return {};
        trovata = somma;
    }
    return trovata;
}

Consegna ControllaConsegna(FileSystem& files, Diario& diario, const std::string& cartella,
                           const std::vector<std::string>& nomi) {
    Consegna esito;
    std::vector<std::string> interi;
    for (const std::string& nome : nomi) {
        const auto fatti = files.file_facts(cartella + "\\" + nome);
        if (!fatti || fatti->directory) {
            diario.Riga("delivered " + nome + ": " + (fatti ? "a folder, not a file" : "missing"));
            esito.mancanti.push_back(nome);
        } else if (!fatti->regular || fatti->size == 0) {
            diario.Riga("delivered " + nome + ": " + (fatti->regular ? "empty" : "not a plain file"));
            esito.danneggiati.push_back(nome);
        } else {
            interi.push_back(nome);
        }
    }
    // A missing file is what the user must see first: a check of the others' sums would only
    // read them for nothing.
    if (!esito.mancanti.empty()) return esito;

    // A sums file that is there speaks for the delivery, whatever state it is in: one that cannot
    // be read leaves every file unconfirmed, never unchecked.
    const std::string percorso_somme = cartella + "\\" + kSomme;
    const auto fatti_somme = files.file_facts(percorso_somme);
    std::optional<std::string> somme;
    if (fatti_somme) somme = LeggiSomme(files, diario, percorso_somme, *fatti_somme);

    for (const std::string& nome : interi) {
        std::string attesa;
        if (fatti_somme) {
            attesa = somme ? SommaDi(*somme, nome) : std::string();
            if (attesa.empty()) {
                diario.Riga("delivered " + nome + ": no usable line for it in " + kSomme);
                esito.danneggiati.push_back(nome);
                continue;
            }
        }
        // Read whole now, before anything is asked: a file that cannot be read is a damaged
        // delivery, not a copy that fails after the user confirmed.
        try {
            const std::string trovata = files.sha256(cartella + "\\" + nome);
            if (attesa.empty()) {
                diario.Riga("delivered " + nome + ": SHA-256 " + trovata + " (no " + kSomme + ")");
                esito.somme[nome] = trovata;
                continue;
            }
            if (trovata == attesa) {
                diario.Riga("delivered " + nome + ": SHA-256 " + trovata + ", as " + kSomme + " says");
                esito.somme[nome] = trovata;
                continue;
            }
            diario.Riga("delivered " + nome + ": SHA-256 " + trovata + ", " + kSomme + " says " + attesa);
        } catch (const Error& e) {
            diario.Riga("delivered " + nome + ": cannot be read (" + e.what() + ")");
        }
        esito.danneggiati.push_back(nome);
    }
    return esito;
}

}  // namespace aggiorna
