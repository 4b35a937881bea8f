// A copy's temporary file beside its destination: its name, its life (removed unless it becomes
// the destination), its writer's lock, and the removal of those that cut-off runs left.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace aggiorna::portable {

// The program's own temporary files: ".~AggiornaArchivio-<pid>-<random>.tmp". They live only
// during one copy, under an exclusive flock of their writer; one that nobody holds locked belongs
// to a run that was cut off (the pid in the name is only part of a unique name).
std::string temporary_name(pid_t pid);
// The pid in a name of that pattern, or nullopt for any other name.
std::optional<pid_t> temporary_owner(const std::string& name);

// The temporary file of one copy, removed unless the copy kept it (by renaming it away).
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();
    const std::filesystem::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// A temporary file is in use while its writer holds an exclusive flock on it (a lock goes with
// its process, however that process ends). One that can be locked here belongs to a run that was
// cut off, whatever became of its pid, and is removed. A file system without flock keeps them all.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Takes the writer's lock on a new temporary file. False when a cleaner of another run had it
// for a moment and may have removed the name: the caller then starts again under a new name.
bool lock_temporary(int fd, const std::filesystem::path& path);

}  // namespace aggiorna::portable
