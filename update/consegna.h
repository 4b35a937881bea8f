// The files delivered beside the program: there, whole, and as the delivery's sums say.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "update/diario.h"

namespace aggiorna {

struct Consegna {
    std::vector<std::string> mancanti;     // not there, or a folder in their place
    std::vector<std::string> danneggiati;  // empty, not a plain file, unreadable, or not matching their sum
    // The SHA-256 each file that passed was accepted with: its line in "SHA256SUMS" where the
    // delivery has one, else the sum of the file as the check read it. The copy must install
    // exactly these bytes.
    std::map<std::string, std::string> somme;
};

// Looks at the delivered files `nomi` in `cartella` (the program's folder), reads each of them
// whole and, where the delivery holds "SHA256SUMS", checks each against its line: a sums file that
// is there but cannot be read as one (not a plain file, too large, not text, unreadable) or that
// has no line for a file makes that file damaged. Writes what it finds to the log. Never throws.
Consegna ControllaConsegna(FileSystem& files, Diario& diario, const std::string& cartella,
                           const std::vector<std::string>& nomi);

// Whether `somme` can be a sums file's text at all: no NUL, no UTF-16.
bool TestoDiSomme(std::string_view somme);

// The sum of `nome` in a "SHA256SUMS" text, in lower case, or empty when no line names it (or two
// lines name it with different sums). Read are the forms sum tools write: "<64 hex digits>  <name>"
// and " *" before a name read in binary mode (GNU), the tag form "SHA256 (<name>) = <64 hex
// digits>" (BSD, and GNU with --tag), a UTF-8 byte-order mark, and lines ended by LF, CRLF or CR.
// Tabs count as spaces between the sum and the name, a name may start with "./" or ".\", and
// blanks at a line's end are not part of the name (Windows drops them from a file name). Names
// compare without regard to case, as Windows compares them.
std::string SommaDi(std::string_view somme, std::string_view nome);

}  // namespace aggiorna
