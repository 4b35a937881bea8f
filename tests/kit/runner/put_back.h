// Putting the machine back: what a run ended halfway left (its journal, read at the next start),
// and what this run changed, at its end or as soon as Ctrl+C or a closed console stops it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "platform/windows/win.h"

namespace kit {

// The journal a run ended halfway left, read before anything is changed.
struct Earlier {
    bool found = false;              // there is one
    std::optional<Journal> journal;  // none: it is refused (`refusal` says why) and kept
    std::string refusal;
};
Earlier earlier_run(const std::wstring& file);

struct Undone {
    std::size_t keys = 0, folders = 0;  // what the journal listed
    std::vector<std::string> problems;  // what could not be put back: the journal stays
    std::vector<std::string> kept;      // what is no longer the kit's, left as it is
};
// Puts back what the journal of a run ended halfway noted (see Journal::put_back_halfway), then
// deletes it from `file` when all went back.
Undone undo_earlier_run(const Journal& journal, const std::wstring& file);

// Between two test programs or scenarios: the keys as they were, the kit's shares removed, and
// the run logs' folder as it was (the user's logs' copies kept). Returns what could not be put back.
std::vector<std::string> put_back_between(const Journal& journal);

// From now on Ctrl+C, Ctrl+Break or a closed console stop the kit: every process it started is
// ended at once; a closing console also has everything put back before the process ends.
// `code_page` is the console's, put back too.
void stop_on_console_events(UINT code_page);
// What this run will put back: `journal`, written in `file`. From now on, what the kit writes is
// noted in it as it appears, and the file written again, until everything is put back.
void put_back_on_stop(Journal& journal, const std::wstring& file);
// While one lives, what the kit writes is not looked at for the journal: the kit's own removal and
// making again of a folder never meets the journal's listing of it (Windows keeps a folder removed
// while a handle lists it, pending, until that handle closes, and it cannot be made again till then).
class NotesHeld {
public:
    NotesHeld();
    ~NotesHeld();
    NotesHeld(const NotesHeld&) = delete;
    NotesHeld& operator=(const NotesHeld&) = delete;
};

// Ends every process the kit started and puts back what the journal lists, once, whichever thread
// comes first. The journal is deleted only when all went back; else it stays for the next start.
std::vector<std::string> put_everything_back();

}  // namespace kit
