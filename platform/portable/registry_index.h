// The section index of a Wine registry file: one pass over the file notes where the section of each
// key stands, under a hash of the key's path, so that lookups read just the sections asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/portable/wine_reg_parse.h"

namespace aggiorna::portable::registry_index {

// 4 MiB of notes for a file, as many for a subtree: in a file with more sections, the deepest
// keys are left out and noted when a lookup reaches them (Notes).
inline constexpr std::size_t kMaxEntries = std::size_t{1} << 19;

// A section noted under the hash of a key on its path, in one word: the offset of its '[' in the
// low bits, kBelow when the section is that of a key below that key, the key's depth (counted
// from 1; 63 stands for 63 and more), and the hash's top bits above. Eight bytes a note keep the
// pages a large file's notes touch few. A section that starts more than 1 TiB into a file is not
// found.
using Entry = std::uint64_t;
inline constexpr std::uint64_t kBelow = std::uint64_t{1} << 40, kOffset = kBelow - 1;
inline constexpr int kDepthShift = 41;
inline constexpr std::size_t kDeepest = 63;
inline constexpr std::uint64_t kHashBits = ~((std::uint64_t{1} << (kDepthShift + 6)) - 1);
constexpr bool same_hash(Entry e, std::uint64_t hash) { return ((e ^ hash) & kHashBits) == 0; }
constexpr std::size_t depth_of(Entry e) { return static_cast<std::size_t>(e >> kDepthShift) & kDeepest; }

// How many keys deep the canonical key path `path` is ("" is the root, 0).
std::size_t depth(std::string_view path);

// The notes of one reading of a file: each key on the paths of the sections within `root` (all
// of the file for ""), at the depth of `root` and below. When they do not all fit, the deepest
// are dropped, so that the keys down to `depth` are all noted: a lookup of a key deeper than that
// reads the file again, for the subtree of that key alone.
struct Notes {
    std::size_t bound = kMaxEntries;
    std::string root{};
    std::uint64_t root_hash = wine_reg::kHashStart;
    std::size_t root_depth = 0;
    std::size_t depth = kDeepest;  // kDeepest: every key is noted, however deep
    std::vector<Entry> entries{};

    void add(std::uint64_t hash, std::size_t key_depth, bool own, std::uint64_t at);
    // Whether the notes tell all that stands of the key `path`, `path_depth` deep (never with
    // `depth` 0: notes of nothing).
    bool cover(std::string_view path, std::size_t path_depth) const {
        const bool within = root.empty() || path == root ||
                            (path.size() > root.size() && path[root.size()] == '\\' && path.starts_with(root));
        return within && depth > 0 && (depth == kDeepest || path_depth <= depth);
    }
};

enum class Head { invalid, win32, win64 };

// The lines before the first section: the header Wine requires, and the architecture. Wine loads
// nothing from a file whose architecture line is unknown or contradicts an earlier one. Leaves the
// cursor at the first section line.
Head read_head(wine_reg::Cursor& c);

// Reads the file through and notes in `notes` each key on the path of each section within the key
// `within` (its hash and depth; depth 0: all of the file) at that depth or deeper. A key that the
// section name before had too is noted only for that one.
void note_sections(int fd, wine_reg::Cursor& c, std::uint64_t within_hash, std::size_t within_depth, Notes& notes);

// What note_sections hands each key it notes: the key's hash and depth, whether the section is the
// key's own, the offset of its '['; `context` is the caller's.
using NoteCall = void (*)(void* context, std::uint64_t hash, std::size_t key_depth, bool own, std::uint64_t at);

// The same, handing `note` each key instead: note(hash, key depth, whether the section is the
// key's own, offset of its '[').
void note_sections(int fd, wine_reg::Cursor& c, std::uint64_t within_hash, std::size_t within_depth, NoteCall note,
                   void* context);

template <typename Note>
void note_sections(int fd, wine_reg::Cursor& c, std::uint64_t within_hash, std::size_t within_depth, Note&& note) {
    note_sections(
        fd, c, within_hash, within_depth,
        [](void* context, std::uint64_t hash, std::size_t key_depth, bool own, std::uint64_t at) {
            (*static_cast<std::remove_reference_t<Note>*>(context))(hash, key_depth, own, at);
        },
        &note);
}

}  // namespace aggiorna::portable::registry_index
